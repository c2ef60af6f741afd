#include "roster/startup.hpp"

#include <system_error>

#include "common/service_url.hpp"

namespace roster {

std::string roster_url(RosterType type, const std::string& base_url, const std::string& inspath) {
    // The account path goes in as the operator wrote it: the service expects it unescaped.
    switch (type) {
        case RosterType::full:
            return base_url + "/fetchdata.php?insPath=" + inspath;
        case RosterType::teachers_and_staff:
            return base_url + "/fetchdata.php?type=TS&insPath=" + inspath;
    }
    return {};
}

std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& working_dir,
                                                   const std::filesystem::path& executable_dir) {
    for (const auto& dir : {working_dir, executable_dir}) {
        if (dir.empty()) continue;
        std::error_code ec;
        const auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

Settings start_up(RosterType type, const common::WarningSink& warn) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    std::filesystem::path exe_dir;
    try {
        exe_dir = common::executable_dir();
    } catch (const std::exception&) {
        // Without the executable's folder only the working folder is searched.
    }
    if (const auto env_file = find_env_file(ec ? std::filesystem::path{} : cwd, exe_dir)) {
        common::load_env_file(*env_file, warn);
    }

    Settings settings;
    settings.device_ip = common::get_env_or("DEVICE_IP", "");
    settings.device_port = common::parse_port("DEVICE_PORT", common::get_env_or("DEVICE_PORT", default_device_port));
    settings.inspath = common::get_env_or("INSPATH", "");
    settings.roster_url = roster_url(type, common::service_base_url, settings.inspath);
    return settings;
}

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
