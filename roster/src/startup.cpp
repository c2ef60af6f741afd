/*
 * Gathers the settings of a run from the environment and an optional .env file, and stops with a
 * SettingsError on those a run could not work with. start_up looks for the file, loads it, and
 * only then reads the variables, since they are all read through the environment; the checks
 * follow, and doubts about the account path are only warned about. client_options then turns the
 * finished settings into the options of the terminal connection.
 */
#include "roster/startup.hpp"

#include <system_error>

#include "base/text.hpp"
#include "common/service_url.hpp"
#include "roster/tool.hpp"

namespace roster {
namespace {

std::string missing_env_file_text(const std::filesystem::path& working_dir,
                                  const std::filesystem::path& executable_dir) {
    // A path is empty here when start_up could not determine that folder.
    auto folder = [](const std::filesystem::path& dir) {
        return dir.empty() ? std::string("(unknown)") : dir.string();
    };
    return "no .env file in the working folder " + folder(working_dir) + " nor beside the program in " +
           folder(executable_dir) +
           ", and DEVICE_IP is not set in the environment: put a .env holding DEVICE_IP=<the terminal's "
           "address> "
           "into one of these folders";
}

}  // namespace

// The three parts are joined with nothing between them, so an empty inspath gives a URL that ends
// with the roster path itself.
std::string roster_url(RosterType type, const std::string& base_url, const std::string& inspath) {
    // The account path goes in as the operator wrote it: the service expects it unescaped.
    switch (type) {
        case RosterType::full:
            return base_url + common::full_roster_path + inspath;
        case RosterType::teachers_and_staff:
            return base_url + common::staff_roster_path + inspath;
    }
    // Reached only by a value outside the two enumerators.
    return {};
}

// The first folder that has the file wins: with a .env in both, the one beside the program is not
// read at all, and the two are never merged.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& working_dir,
                                                   const std::filesystem::path& executable_dir) {
    for (const auto& dir : {working_dir, executable_dir}) {
        // An empty folder would turn the candidate into a plain relative ".env", which is looked
        // up in the working folder and not where the caller meant.
        if (dir.empty()) continue;
        std::error_code ec;
        const auto candidate = dir / ".env";
        // With the error code, a folder that cannot be examined counts as having no file instead
        // of ending the search with an exception. A directory named .env is passed over as well.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

Settings start_up(RosterType type, const common::WarningSink& warn) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // The current folder can fail to resolve, for instance after it was deleted; left empty, it is
    // skipped by the search and named "(unknown)" in the message.
    if (ec) cwd.clear();
    std::filesystem::path exe_dir;
    try {
        exe_dir = common::executable_dir();
    } catch (const std::exception&) {
        // Without the executable's folder only the working folder is searched.
    }
    const auto env_file = find_env_file(cwd, exe_dir);
    // A missing file is no error by itself: with DEVICE_IP set in the environment the run goes on
    // without one.
    if (env_file) {
        common::load_env_file(*env_file, warn);
    } else if (!common::get_env("DEVICE_IP")) {
        // Without a terminal to work on the run could only fail later, after a long wait.
        throw common::SettingsError(missing_env_file_text(cwd, exe_dir));
    }

    Settings settings;
    settings.device_ip = common::get_env_or("DEVICE_IP", "");
    settings.device_port =
        common::parse_port("DEVICE_PORT", common::get_env_or("DEVICE_PORT", default_device_port));
    settings.inspath = common::get_env_or("INSPATH", "");
    settings.roster_url = roster_url(type, common::service_base_url, settings.inspath);

    // Names the file that was loaded, so that the messages below send the operator to the right
    // one of the two folders; without one it is just ".env".
    const std::string where = env_file ? env_file->string() : std::string(".env");
    // Still needed after the check above, which looks at DEVICE_IP only when there is no file: a
    // .env that leaves it out or empty ends up here.
    if (settings.device_ip.empty()) {
        throw common::SettingsError(
            "DEVICE_IP is empty or not set: write DEVICE_IP=<the terminal's address> into " + where);
    }
    if (settings.device_ip.find(',') != std::string::npos) {
        // The site's .env for sync lists every terminal; a roster run changes one.
        const std::string first = base::trim(settings.device_ip.substr(0, settings.device_ip.find(',')));
        const std::string tool = program_name(type);
        throw common::SettingsError(
            "DEVICE_IP lists several terminals ('" + settings.device_ip + "'), but " + tool +
            " changes one terminal per run: name it for this run, which wins over .env: DEVICE_IP=" + first +
            " " + tool + " (Linux shell), set DEVICE_IP=" + first + " and then " + tool +
            " (Windows cmd), or $env:DEVICE_IP='" + first + "'; " + tool + " (PowerShell)");
    }
    if (const auto problem = common::device_address_problem(settings.device_ip, false)) {
        throw common::SettingsError("DEVICE_IP '" + settings.device_ip + "' " + problem->line());
    }
    // Every roster download would fail on it, after the terminal has been disabled.
    if (const auto problem = common::ca_bundle_problem()) throw common::SettingsError(problem->line());
    // Not an error: the run goes on with the URL that has no account path.
    if (settings.inspath.empty() && warn) {
        warn(
            {"INSPATH is empty or not set",
             "the roster is asked for without an account path; set INSPATH=<your account path> in " + where});
    }
    // The roster of another account, or of none, would be mirrored onto the terminal.
    if (const auto problem = common::account_path_problem(settings.inspath); problem && warn) warn(*problem);
    return settings;
}

// Expects settings that start_up returned, as nothing is checked again here; options not named
// keep their defaults.
zk::ClientOptions client_options(const Settings& settings) {
    zk::ClientOptions options;
    options.address = settings.device_ip;
    options.port = settings.device_port;
    options.timeout_seconds = terminal_timeout_seconds;
    options.transport = zk::Transport::tcp;
    options.reachability_test = true;
    return options;
}

}  // namespace roster
