/*
 * Builds the command-line help as one string, filling in the paths of this run, the service
 * address and the pieces supplied by the helper functions. It prints nothing itself. Folders that
 * cannot be determined become plain words in the text, so a failed lookup does not stop the help
 * from being shown.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "common/command_line.hpp"
#include "common/service_url.hpp"
#include "common/settings.hpp"
#include "syncsvc/program.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/state_files.hpp"

namespace syncsvc {

std::string help_text() {
    // This wording stays in the text if executable_dir() throws below.
    std::string env_path = "(the program's folder cannot be found)";
    try {
        env_path = (common::executable_dir() / ".env").string();
    } catch (const std::exception&) {
    }
    // The overload with an error code is used because the working folder may have been deleted or
    // be unreadable, and the other one would throw out of the help.
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // On failure cwd is no usable path, so the text gives the bare file name and says in words
    // where it lies.
    const std::string log_path =
        ec ? std::string(log_file_name) + " in the working folder" : (cwd / log_file_name).string();
    // The defaults, intervals and exit codes below are plain text, not taken from the constants
    // the code uses. A change to status_write_interval_seconds, for example, leaves "every 5 s" as
    // it is, so both must be edited together. service_usage() is inserted inside the brackets
    // right after "--status" and must bring its own separator or be empty. service_help() must end
    // its last line itself, since the "\n" after it is meant as the blank line before the
    // settings.
    return "Usage: sync [--check | --status" + service_usage() +
           " | --help | --version]\n"
           "\n"
           "Uploads every punch of the site's attendance terminals to the attendance service.\n"
           "For each terminal in DEVICE_IP a live listener uploads each punch as it happens,\n"
           "and a backfill worker reads the terminal's whole attendance log about every 300 s\n"
           "and uploads every record again. With PUSH_PORT set, it also takes the punches that\n"
           "the terminals in PUSH_DEVICES push to it over HTTP, and uploads them the same way.\n"
           "Runs until " +
           stop_help() +
           ".\n"
           "\n"
           "  --check    check the settings, every terminal and the service, read-only:\n"
           "             nothing is written to a terminal, nothing is uploaded; with PUSH_PORT,\n"
           "             also its port and what to enter in each pushing terminal's menu\n"
           "  --status   show status.json of the sync running in this folder as a table\n" +
           service_help() +
           "\n"
           "Settings come from .env beside the program (" +
           env_path +
           ");\n"
           "variables already set in the environment win over the file.\n"
           "  DEVICE_IP       the terminals' addresses, comma separated\n"
           "  DEVICE_PORT     the terminals' port (default 4370)\n"
           "  INSPATH         the account path on the attendance service\n"
           "  API_KEY         the key sent with every upload\n"
           "  PUSH_PORT       the TCP port to listen on for terminals that push (default: none,\n"
           "                  no receiver); then DEVICE_IP may be empty\n"
           "  PUSH_DEVICES    the terminals allowed to push, comma separated (needed with PUSH_PORT)\n"
           "  PUSH_BIND       the address of this PC to listen on (default 0.0.0.0: all IPv4 addresses)\n"
           "  STATUS_PORT     the TCP port of the site page, a browser's view of every terminal\n"
           "                  (default: none, no page); open http://127.0.0.1:<port>/\n"
           "  STATUS_BIND     the address of this PC the page listens on (default 127.0.0.1: this PC\n"
           "                  alone); another address needs STATUS_ALLOW\n"
           "  STATUS_ALLOW    the addresses that may look, comma separated (others get 403)\n"
           "  LOG_MAX_MB      size at which log.txt is rotated (default 10)\n"
           "  LOG_FILES       rotated logs kept, log.txt.1 to log.txt.N (default 5)\n" +
           common::trust_settings_help() +
           "\n"
           "Service: " +
           common::service_base_url +
           " (fixed when the program was built)\n"
           "Log: every line goes to the console and is appended to " +
           log_path +
           "\n"
           "(log.txt in the folder the program is started from).\n"
           "Health: status.json beside log.txt, rewritten every 5 s and at stop; with STATUS_PORT\n"
           "also a page for a browser, and the same JSON at /status.json.\n"
           "\n"
           "Exit status:\n"
           "  0  stopped by " +
           stop_help() +
           "\n"
           "  1  could not start: a setting is unusable, or no DEVICE_IP is set (nor PUSH_PORT)\n"
           "  2  usage error; nothing was read or contacted\n"
           "  --check: 0 when no check failed, 1 otherwise\n"
           "  --status: 0 running and working, 1 running but failing (also a pushing terminal silent\n"
           "            for three poll delays, or whose last batch was not acknowledged), 2 not running\n"
           "            (also without a status.json, or one it cannot read)\n";
}

}  // namespace syncsvc
