// Start-up of the roster tool: settings, the roster URL and the terminal
// client's options. Nothing here talks to the terminal or the service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/settings.hpp"
#include "roster/roster_type.hpp"
#include "zk/types.hpp"

namespace roster {

struct Settings {
    std::string device_ip;  // DEVICE_IP unchanged; empty when unset
    int device_port = 4370;
    std::string inspath;  // INSPATH unchanged; empty when unset
    std::string roster_url;
};

inline constexpr const char* default_device_port = "4370";
inline constexpr double terminal_timeout_seconds = 5.0;

std::string roster_url(RosterType type, const std::string& base_url, const std::string& inspath);

// The .env to load: the one in the working folder, else the one beside the
// executable, else none.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& working_dir,
                                                   const std::filesystem::path& executable_dir);

// Loads .env (see find_env_file) and reads the settings from the process
// environment. Throws common::SettingsError, before anything is contacted,
// when no .env is found and DEVICE_IP is not in the environment, when
// DEVICE_PORT is not a port, when DEVICE_IP is empty or neither an IPv4
// address nor a host name, and when CURL_CA_BUNDLE names no file of PEM
// certificates. An empty INSPATH goes to `warn`.
Settings start_up(RosterType type, const common::WarningSink& warn);

zk::ClientOptions client_options(const Settings& settings);

}  // namespace roster
