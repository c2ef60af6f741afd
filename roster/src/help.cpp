/*
 * Builds the --help text as one string. The two folders in which .env is looked for are found
 * while the text is built, so the user sees the real paths on this machine. A folder that cannot
 * be found becomes an empty path and is shown as "(unknown)", so help is still printed.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "common/command_line.hpp"
#include "common/service_url.hpp"
#include "common/settings.hpp"
#include "roster/tool.hpp"

namespace roster {

namespace {

// The empty path needs its own case: joined with ".env" it would give the bare name, which reads
// like a file in the working folder.
std::string env_path_in(const std::filesystem::path& dir) {
    return dir.empty() ? "(unknown)" : (dir / ".env").string();
}

}  // namespace

std::string help_text(RosterType type) {
    const std::string program = program_name(type);
    const bool teachers = type == RosterType::teachers_and_staff;
    std::error_code ec;
    // The error_code form reports a failure, such as a working folder that was deleted, without
    // throwing.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd.clear();
    std::filesystem::path exe_dir;
    try {
        // When this throws, exe_dir stays empty, which env_path_in shows as unknown.
        exe_dir = common::executable_dir();
    } catch (const std::exception&) {
    }
    // The default port and the exit statuses are plain text here, so a change to
    // default_device_port or to the exit_ constants has to be repeated in this text.
    return "Usage: " + program +
           " [--dry-run | --help | --version]\n"
           "\n"
           "Downloads the " +
           std::string(teachers ? "roster of teachers and staff" : "full roster") +
           " from the attendance service and mirrors it onto one\n"
           "terminal's user list: users not in the roster are deleted, the others rewritten,\n"
           "the missing ones added. The terminal is disabled (nobody can punch) while the\n"
           "users change, and enabled again on every path, also after an error or Ctrl+C.\n"
           "\n"
           "  --dry-run   show what a run would delete, rewrite and add; the terminal stays\n"
           "              enabled and nothing on it is changed\n"
           "\n"
           "Settings come from .env in the working folder (" +
           env_path_in(cwd) +
           "),\n"
           "or, when there is none, from .env beside the program (" +
           env_path_in(exe_dir) +
           ").\n"
           "Variables already set in the environment win over the file.\n"
           "  DEVICE_IP       the terminal's address, e.g. 192.168.1.201\n"
           "  DEVICE_PORT     the terminal's port (default 4370)\n"
           "  INSPATH         the account path on the attendance service\n" +
           common::trust_settings_help() +
           "\n"
           "Service: " +
           common::service_base_url +
           " (fixed when the program was built)\n"
           "Output: progress lines on the console only; no log file.\n"
           "\n"
           "Exit status:\n"
           "  0    completed, every roster entry written (or the preview shown)\n"
           "  1    stopped at an error line; the terminal was enabled again\n"
           "  2    usage or settings error; nothing was contacted\n"
           "  3    completed, but some entries could not be written\n"
           "  130  interrupted (Ctrl+C, SIGTERM, console closed); the terminal was enabled again\n";
}

}  // namespace roster
