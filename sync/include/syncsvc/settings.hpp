// The service's process-wide settings, read once at start-up.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace syncsvc {

struct Settings {
    std::filesystem::path base_dir;  // folder of the running executable
    std::filesystem::path env_path;  // base_dir / ".env"
    std::vector<std::string> device_ips;
    int device_port = 4370;
    std::string inspath;
    std::string api_key;
    std::string api_url;  // service base address + "/?insPath=" + inspath
};

// Splits DEVICE_IP at every ",", trims each piece, drops empty pieces; order
// and repeats are kept.
std::vector<std::string> split_device_ips(const std::string& text);

// The event endpoint for `inspath` (appended unchanged).
std::string compose_api_url(const std::string& base_url, const std::string& inspath);

// Reads DEVICE_IP, DEVICE_PORT, INSPATH and API_KEY from the environment.
// Throws common::SettingsError when DEVICE_PORT is not a port number.
Settings read_settings(const std::filesystem::path& base_dir);

// Finds and loads .env beside the executable (logging where it looks, and
// the warnings of the settings reader), then reads the settings.
Settings startup();

}  // namespace syncsvc
