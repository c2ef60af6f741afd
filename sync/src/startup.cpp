#include <cmath>
#include <optional>
#include <set>

#include "base/text.hpp"
#include "common/service_url.hpp"
#include "common/settings.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/settings.hpp"

namespace syncsvc {
namespace {

using base::trim;
using common::Warning;
using Effect = common::Warning::Effect;

// Decimal digits with at most one '.', blanks around allowed. Read by hand:
// strtod would follow the locale's decimal sign.
std::optional<double> decimal_number(const std::string& text) {
    const std::string t = trim(text);
    if (t.size() > 20) return std::nullopt;
    double value = 0;
    double scale = 1;
    bool dot = false;
    int digits = 0;
    for (char c : t) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            ++digits;
            if (dot) {
                scale /= 10;
                value += (c - '0') * scale;
            } else {
                value = value * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    return value;
}

void warn_if(const common::WarningSink& warn, const Warning& warning) {
    if (warn) warn(warning);
}

LogLimits read_log_limits(const common::WarningSink& warn) {
    LogLimits limits;
    if (const auto text = common::get_env("LOG_MAX_MB")) {
        const auto mb = decimal_number(*text);
        const double bytes = mb ? std::round(*mb * bytes_per_mb) : 0;
        if (mb && bytes >= 1 && *mb <= max_log_max_mb) {
            limits.max_bytes = static_cast<std::uint64_t>(bytes);
        } else {
            warn_if(warn,
                    {"LOG_MAX_MB must be a number of megabytes above 0 and at most " +
                         std::to_string(static_cast<long>(max_log_max_mb)) + ", such as 10 or 0.5; got '" +
                         *text + "'; using " + std::to_string(static_cast<int>(default_log_max_mb)),
                     ""});
        }
    }
    if (const auto text = common::get_env("LOG_FILES")) {
        const std::string digits = trim(*text);
        bool ok = !digits.empty() && digits.size() <= 3;
        for (char c : digits) ok = ok && c >= '0' && c <= '9';
        const int files = ok ? std::stoi(digits) : 0;
        if (files >= 1 && files <= max_log_files) {
            limits.files = files;
        } else {
            warn_if(warn, {"LOG_FILES must be a whole number from 1 to " + std::to_string(max_log_files) +
                               "; got '" + *text + "'; using " + std::to_string(default_log_files),
                           ""});
        }
    }
    return limits;
}

// A malformed entry could never be reached, so no workers would do anything
// for it but log a failure on every reconnect: it is named once and left out.
//
// A terminal listed twice would get two pairs of workers: every punch
// uploaded twice, and a terminal may send its live events to one
// connection only. It is watched once.
std::vector<std::string> usable_device_ips(const std::vector<std::string>& entries,
                                           const common::WarningSink& warn) {
    std::vector<std::string> usable;
    std::set<std::string> seen;  // host names are compared without case
    for (const std::string& entry : entries) {
        if (const auto problem = common::device_address_problem(entry, true)) {
            warn_if(warn, {"DEVICE_IP entry '" + entry + "' " + problem->text,
                           problem->fix + "; no workers are started for it", Effect::spoils_uploads});
        } else if (!seen.insert(base::ascii_lower(entry)).second) {
            warn_if(warn,
                    {"DEVICE_IP lists '" + entry + "' more than once",
                     "it is watched once; remove the repeat from DEVICE_IP (two watchers of one terminal "
                     "upload every punch twice)",
                     Effect::spoils_uploads});
        } else {
            usable.push_back(entry);
        }
    }
    if (usable.empty() && !entries.empty()) {
        // What the entries named above come to; they already spoil uploads each.
        warn_if(warn, {"no DEVICE_IP entry is usable (" + std::to_string(entries.size()) + " given)",
                       "sync has no terminal to watch until they are fixed in .env"});
    }
    return usable;
}

// The values .env.example ships with: a .env copied and not filled in
// would upload to the service under an account and key that do not exist.
void warn_if_example_value(const common::WarningSink& warn, const std::string& key, const std::string& value,
                           const std::string& example, const std::string& what_to_set) {
    if (value != example) return;
    warn_if(warn, {key + " is still the example value '" + example + "' of .env.example",
                   "set " + key + "=<" + what_to_set + "> in .env", Effect::spoils_uploads});
}

// A value of megabytes is no account path or key: most likely a quote
// closed many lines later took those lines in. Named at start-up, since
// otherwise every upload fails with the HTTPS library's own words.
void warn_if_too_long(const common::WarningSink& warn, const std::string& key, const std::string& value,
                      const std::string& what_it_is, const std::string& consequence) {
    if (value.size() <= max_setting_bytes) return;
    warn_if(warn, {key + " is too long (" + std::to_string(value.size()) + " bytes; " + what_it_is +
                       " is a few dozen characters)",
                   consequence + "; correct " + key +
                       " in .env (a quote closed many lines later takes those lines into the value)",
                   Effect::spoils_uploads});
}

}  // namespace

std::vector<std::string> split_device_ips(const std::string& text) {
    std::vector<std::string> ips;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = trim(text.substr(start, comma - start));
        if (!piece.empty()) ips.push_back(std::move(piece));
        start = comma + 1;
    }
    return ips;
}

std::vector<std::string> usable_addresses(const std::vector<std::string>& entries,
                                          const AddressListWords& words, const common::WarningSink& warn) {
    std::vector<std::string> usable;
    std::set<std::string> seen;  // host names are compared without case
    for (const std::string& entry : entries) {
        if (auto problem = common::device_address_problem(entry, true)) {
            // A peer connects from a port of its own choosing: only its address names it.
            if (entry.find(':') != std::string::npos && entry.find("://") == std::string::npos)
                problem->fix = words.port_fix;
            if (warn)
                warn({std::string(words.setting) + " entry '" + entry + "' " + problem->text,
                      problem->fix + words.left_out, words.effect});
        } else if (!seen.insert(base::ascii_lower(entry)).second) {
            if (warn)
                warn(
                    {std::string(words.setting) + " lists '" + entry + "' more than once", words.repeat_fix});
        } else {
            usable.push_back(entry);
        }
    }
    return usable;
}

std::string compose_api_url(const std::string& base_url, const std::string& inspath) {
    return base_url + common::upload_path + inspath;
}

Settings read_settings(const std::filesystem::path& base_dir, const common::WarningSink& warn) {
    Settings s;
    s.base_dir = base_dir;
    s.env_path = base_dir / ".env";
    const std::vector<std::string> entries = split_device_ips(common::get_env_or("DEVICE_IP", ""));
    s.device_port = common::parse_port("DEVICE_PORT", common::get_env_or("DEVICE_PORT", "4370"));
    s.device_ips = usable_device_ips(entries, warn);
    s.device_ip_entries = entries.size();
    s.push = read_push_settings(warn);
    s.status_page = read_status_page_settings(warn);
    // One port cannot serve both: the page would lose it to the receiver
    // and be reported as held by another program.
    if (s.push.port && s.status_page.port && *s.push.port == *s.status_page.port) {
        throw common::SettingsError("STATUS_PORT and PUSH_PORT are both " + std::to_string(*s.push.port) +
                                    ": give the site page a port of its own, such as " +
                                    std::to_string(*s.push.port == 8080 ? 8090 : 8080));
    }
    s.inspath = common::get_env_or("INSPATH", "");
    s.api_key = common::get_env_or("API_KEY", "");
    s.api_url = compose_api_url(common::service_base_url, s.inspath);
    if (s.inspath.empty()) {
        warn_if(warn, {"INSPATH is empty or not set",
                       "uploads name no account on the service; set INSPATH=<your account path> in .env"});
    }
    if (s.api_key.empty()) {
        warn_if(warn, {"API_KEY is empty or not set",
                       "uploads carry an empty key, which the service may refuse; set API_KEY=<your key> in "
                       ".env"});
    }
    if (const auto problem = common::account_path_problem(s.inspath)) warn_if(warn, *problem);
    if (const auto problem = common::api_key_problem(s.api_key)) warn_if(warn, *problem);
    warn_if_example_value(warn, "INSPATH", s.inspath, example_inspath, "your account path");
    warn_if_example_value(warn, "API_KEY", s.api_key, example_api_key, "your key");
    warn_if_too_long(warn, "INSPATH", s.inspath, "an account path",
                     "no service takes an upload address that long, so every upload would fail");
    warn_if_too_long(warn, "API_KEY", s.api_key, "a key",
                     "no service takes a request header that long, so every upload would fail");
    s.log_limits = read_log_limits(warn);
    if (auto problem = common::ca_bundle_problem()) {
        problem->fix += "; until then every upload fails";
        problem->effect = Effect::spoils_uploads;
        warn_if(warn, *problem);
    }
    return s;
}

Settings startup() {
    const std::filesystem::path base_dir = common::executable_dir();
    const std::filesystem::path env_path = base_dir / ".env";
    log_message("Loading ENV from: " + env_path.string());
    if (!common::load_env_file(env_path, [](const Warning& warning) { log_message(warning.line()); })) {
        log_message(Severity::warning, ".env file not found in same folder as exe/script");
        if (const auto meant = common::misnamed_env_file(env_path)) {
            log_message(Severity::warning, meant->string() + misnamed_env_fix);
        }
    }
    Settings settings = read_settings(
        base_dir, [](const Warning& warning) { log_message(Severity::warning, warning.line()); });
    set_log_limits(settings.log_limits);
    return settings;
}

}  // namespace syncsvc
