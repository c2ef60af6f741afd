// The service's process-wide settings, read once at start-up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/push_settings.hpp"
#include "syncsvc/status_page_settings.hpp"

namespace syncsvc {

struct Settings {
    std::filesystem::path base_dir;  // folder of the running executable
    std::filesystem::path env_path;  // base_dir / ".env"
    std::vector<std::string> device_ips;
    std::size_t device_ip_entries = 0;  // entries DEVICE_IP gave, usable or not
    int device_port = 4370;
    std::string inspath;
    std::string api_key;
    std::string api_url;             // service base address + "/?insPath=" + inspath
    LogLimits log_limits;            // from LOG_MAX_MB and LOG_FILES
    PushSettings push;               // the receiver for pushing terminals: PUSH_PORT, PUSH_DEVICES, PUSH_BIND
    StatusPageSettings status_page;  // the site page: STATUS_PORT, STATUS_BIND, STATUS_ALLOW
};

// Splits DEVICE_IP at every ",", trims each piece, drops empty pieces; order
// and repeats are kept.
std::vector<std::string> split_device_ips(const std::string& text);

// How a list of addresses that let others in (PUSH_DEVICES, STATUS_ALLOW)
// names its faults.
struct AddressListWords {
    const char* setting;     // "PUSH_DEVICES"
    std::string port_fix;    // for an entry with a port: "write the address alone, without a port"
    std::string left_out;    // after an unusable entry's fix: "; that terminal is not let in"
    std::string repeat_fix;  // "it is let in once; remove the repeat from PUSH_DEVICES"
    common::Warning::Effect effect = common::Warning::Effect::none;  // of an unusable entry
};
// The usable entries of such a list (IPv4 addresses or host names, as
// DEVICE_IP's), each once (host names compared without case), in order; an
// unusable entry and a repeat are passed to `warn`.
std::vector<std::string> usable_addresses(const std::vector<std::string>& entries,
                                          const AddressListWords& words, const common::WarningSink& warn);

// The event endpoint for `inspath` (appended unchanged).
std::string compose_api_url(const std::string& base_url, const std::string& inspath);

// LOG_MAX_MB: megabytes (of 1024 * 1024 bytes) above 0, a decimal fraction
// allowed (0.5); LOG_FILES: 1 to max_log_files. Unset means the default.
inline constexpr double max_log_max_mb = 1000000;
inline constexpr int max_log_files = 100;

// After the name of a .env.txt found where .env was looked for.
inline constexpr char misnamed_env_fix[] =
    " is there instead: Windows hides known extensions, so the editor saved .env as .env.txt; rename it to "
    ".env (in cmd: ren .env.txt .env)";

// The placeholders of .env.example, named at start-up when left in .env.
inline constexpr char example_inspath[] = "your-account-path";
inline constexpr char example_api_key[] = "your-key";

// INSPATH and API_KEY longer than this are named at start-up: far beyond a
// real account path or key, and past what servers take in a request line
// or header (commonly 8 KiB for all of it).
inline constexpr std::size_t max_setting_bytes = 4096;

// Reads DEVICE_IP, DEVICE_PORT, INSPATH, API_KEY, LOG_MAX_MB, LOG_FILES, the
// push settings (read_push_settings) and the site page's
// (read_status_page_settings) from the environment. Throws
// common::SettingsError when DEVICE_PORT is not a port number, and for the
// push settings' errors. Everything else the service can run with is passed to
// `warn`, one warning each, naming the setting and the fix: a DEVICE_IP entry
// that is neither an IPv4 address nor a host name (left out, so no workers
// start for it) or one listed again (watched once), INSPATH or API_KEY
// empty, still the example value or longer than max_setting_bytes,
// a LOG_* value that is no number in range (the default is used), a
// CURL_CA_BUNDLE that holds no certificates. Those that spoil uploads (an
// entry left out or listed again, an example or overlong INSPATH or API_KEY,
// the CURL_CA_BUNDLE) say so in their effect.
Settings read_settings(const std::filesystem::path& base_dir, const common::WarningSink& warn = {});

// Finds and loads .env beside the executable (logging where it looks, and
// the warnings of the settings reader), reads the settings (logging their
// warnings) and applies the log limits.
Settings startup();

}  // namespace syncsvc
