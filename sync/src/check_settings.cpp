#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "check_parts.hpp"
#include "common/file_owner.hpp"
#include "common/service_url.hpp"
#include "common/setting_names.hpp"
#include "common/settings.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/state_files.hpp"

namespace syncsvc {
namespace {

// The proxy the uploads use, as libcurl reads it; credentials are left out.
std::string proxy_in_use() {
#ifdef _WIN32
    // WinHTTP's automatic proxy: a user's Internet options first, then the
    // machine's WinHTTP proxy. The service's account has no such options.
    return "this user's Internet options or the machine's WinHTTP proxy (WinHTTP); the service uses "
           "only the machine's WinHTTP proxy: see netsh winhttp show proxy, and netsh winhttp import "
           "proxy source=ie (as administrator) to give it this user's";
#else
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const auto value = common::get_env(name);
        if (!value || value->empty()) continue;
        std::string shown = *value;
        const auto scheme = shown.find("://");
        const auto at = shown.rfind('@');
        if (at != std::string::npos) {
            const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
            if (at >= start) shown.replace(start, at - start + 1, "");
        }
        std::string text = shown + " (" + name + ")";
        for (const char* bypass : {"no_proxy", "NO_PROXY"}) {
            const auto list = common::get_env(bypass);
            if (list && !list->empty()) text += ", not for " + *list + " (" + bypass + ")";
        }
        return text;
    }
    return "none: the service is reached directly";
#endif
}

std::string trust_store_in_use() {
#ifdef _WIN32
    // A certificate added for the current user only passes this check but
    // not the service, which sees only the machine's store.
    return "the Windows certificate store: for this check the current user's and the machine's "
           "trusted roots, for the service only Local Computer > Trusted Root Certification "
           "Authorities (add a site's CA there as administrator: certutil -addstore Root ca.cer)";
#else
    const std::string bundle = common::ca_bundle_path();
    if (!bundle.empty()) return bundle + " (CURL_CA_BUNDLE)";
    return "the system's trust store";
#endif
}

// Opening log.txt for appending writes nothing; without one, a scratch file
// shows whether the folder takes a new file.
// A file sync appends to or replaces that it may not write: the reason, and
// its owner (a log.txt left by a run as root is the usual case).
std::optional<std::string> unwritable_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    errno = 0;
    std::ofstream probe(file, std::ios::app);
    if (probe) return std::nullopt;
    std::string problem = file.string() + " cannot be written";
    if (errno != 0) problem += std::string(": ") + std::strerror(errno);
    if (const auto owner = common::file_owner(file)) problem += " (it belongs to " + *owner + ")";
    return problem;
}

// Where log.txt and status.json go: the working folder.
std::optional<std::string> log_folder_problem(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // First, as the probe below would wait on a FIFO for a reader.
    if (auto problem = state_file_problem(folder, log_limits().files)) return problem;
    for (const char* name : {log_file_name, status_file_name}) {
        if (auto problem = unwritable_file(folder / name)) return problem;
    }
    const fs::path scratch = folder / (std::string(log_file_name) + ".check");
    {
        std::ofstream probe(scratch);
        if (!probe) return "no file can be created in " + folder.string();
    }
    fs::remove(scratch, ec);
    return std::nullopt;
}

// Nothing when PUSH_PORT is not set: a site without pushing terminals sees
// the check it always saw (PUSH_DEVICES alone is named among the warnings).
void push_setting_lines(const PushSettings& push, CheckSection& section) {
    if (!push.enabled()) return;
    section.ok("PUSH_PORT: " + std::to_string(*push.port));
    std::string devices;
    for (const auto& d : push.devices) devices += (devices.empty() ? "" : ", ") + d;
    section.ok("PUSH_DEVICES: " + devices);
    if (push.bind == default_push_bind) {
        section.info("PUSH_BIND: not set: listening on all IPv4 addresses");
    } else {
        section.ok("PUSH_BIND: " + push.bind);
    }
}

}  // namespace

CheckSection check_settings(Settings& settings, bool& settings_usable) {
    CheckSection section{"Settings", {}};
    std::filesystem::path base_dir;
    try {
        base_dir = common::executable_dir();
    } catch (const std::exception& e) {
        section.fail(std::string("the program's folder cannot be found: ") + e.what(),
                     "start sync by its full path");
    }
    const std::filesystem::path env_path = base_dir / ".env";
    std::vector<std::string> env_warnings;
    // Set before .env is read: these win over it, and a service started
    // with another environment would not have them.
    std::vector<std::string> from_environment;
    for (const std::string& name : common::known_setting_names()) {
        if (common::get_env(name)) from_environment.push_back(name);
    }
    bool loaded = false;
    bool unreadable = false;
    try {
        loaded = common::load_env_file(
            env_path, [&](const common::Warning& warning) { env_warnings.push_back(warning.line()); });
    } catch (const common::SettingsEncodingError& e) {
        unreadable = true;
        section.fail(e.what(), "save .env again as UTF-8, as said above; nothing else needs to change");
    } catch (const common::SettingsError& e) {
        unreadable = true;
        section.fail(e.what(),
                     "give the account that runs sync read access to .env, and no one else: it "
                     "holds the API key");
    }
    if (loaded) {
        section.ok(".env loaded from " + env_path.string());
    } else if (const auto meant = common::misnamed_env_file(env_path); !unreadable && meant) {
        section.fail(".env not found: " + env_path.string() + "; " + meant->string() + misnamed_env_fix, "");
    } else if (!unreadable) {
        section.warn(
            ".env not found: " + env_path.string(),
            "put the site's .env beside the program (see .env.example), unless the settings come from "
            "the environment");
    }
    // Shown whole, as logged: the fix below is for the line as a whole.
    for (const auto& w : env_warnings) section.warn(w, "correct or remove that line of .env");
    for (const auto& name : from_environment) {
        section.info(name +
                     " is taken from the environment this check runs in, which wins over .env; the "
                     "service has its own environment, which may lack it");
    }

    std::vector<common::Warning> warnings;
    settings_usable = true;
    try {
        settings = read_settings(base_dir, [&](const common::Warning& w) { warnings.push_back(w); });
    } catch (const std::exception& e) {
        section.fail(e.what(), "correct the setting in .env");
        settings_usable = false;
    }
    const auto raw_ips = common::get_env_or("DEVICE_IP", "");
    if (settings_usable) {
        if (split_device_ips(raw_ips).empty() && settings.push.enabled()) {
            section.info("DEVICE_IP: not set: no terminal is read on its port, every terminal pushes");
        } else if (split_device_ips(raw_ips).empty()) {
            section.fail("DEVICE_IP is empty or not set",
                         "write DEVICE_IP=<the terminals' addresses> into .env");
        } else if (settings.device_ips.empty()) {
            // Its entries are named among the failures; none of them is good.
            section.info("DEVICE_IP: " + raw_ips);
        } else {
            section.ok("DEVICE_IP: " + raw_ips);
        }
        section.ok("DEVICE_PORT: " + std::to_string(settings.device_port));
        push_setting_lines(settings.push, section);
        // One that is an example value or too long is named among the failures instead.
        if (!settings.inspath.empty() && settings.inspath.size() <= max_setting_bytes &&
            settings.inspath != example_inspath)
            section.ok("INSPATH: " + settings.inspath);
        // The key is a secret: only whether it is there.
        if (!settings.api_key.empty() && settings.api_key.size() <= max_setting_bytes &&
            settings.api_key != example_api_key) {
            section.ok("API_KEY: set (" + std::to_string(settings.api_key.size()) + " characters)");
        }
    }
    // The service runs with all of them; those that spoil uploads fail the check.
    for (const auto& w : warnings) {
        if (w.effect == common::Warning::Effect::spoils_uploads) {
            section.fail(w.text, w.fix);
        } else {
            section.warn(w.text, w.fix);
        }
    }
    section.info(std::string("service address: ") + common::service_base_url +
                 " (fixed when the program was built)");
    section.info("trust store: " + trust_store_in_use());
    section.info("proxy: " + proxy_in_use());
    for (const std::string& line : service_check_lines()) section.info(line);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec) {
        section.fail("the working folder cannot be read: " + ec.message(),
                     "start sync from a folder it may write to (log.txt and status.json go there)");
    } else if (const auto problem = log_folder_problem(folder)) {
        section.fail(
            "log.txt cannot be written here: " + *problem,
            "make the account that runs sync the owner of that file or remove it, or start sync from "
            "a folder it may write to (log.txt and status.json go there)");
    } else {
        section.ok("log.txt can be written in the working folder " + folder.string());
    }
    return section;
}

}  // namespace syncsvc
