#include "syncsvc/site_check.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "base/seconds.hpp"
#include "base/visible_text.hpp"
#include "common/command_line.hpp"
#include "common/file_owner.hpp"
#include "common/https.hpp"
#include "common/service_url.hpp"
#include "common/settings.hpp"
#include "common/time_text.hpp"
#include "deadline_thread.hpp"
#include "syncsvc/forward.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/settings.hpp"
#include "syncsvc/signs.hpp"
#include "syncsvc/state_files.hpp"
#include "syncsvc/workers.hpp"
#include "zk/client.hpp"

namespace syncsvc {

namespace {

const char* sign(Mark mark) {
    switch (mark) {
        case Mark::ok:
            return sign_ok;
        case Mark::warn:
            return sign_warning;
        case Mark::fail:
            return sign_failed;
        case Mark::info:
            break;
    }
    return sign_info;
}

std::string time_text_or(const std::optional<zk::DateTime>& t, const std::string& fallback) {
    if (!t) return fallback;
    try {
        return common::format_time_text(*t);
    } catch (const std::exception&) {
        return fallback;
    }
}

std::string count_text(const std::optional<std::uint32_t>& n) { return n ? std::to_string(*n) : "?"; }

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
    bool loaded = false;
    bool unreadable = false;
    try {
        loaded = common::load_env_file(
            env_path, [&](const common::Warning& warning) { env_warnings.push_back(warning.line()); });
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
        if (split_device_ips(raw_ips).empty()) {
            section.fail("DEVICE_IP is empty or not set",
                         "write DEVICE_IP=<the terminals' addresses> into .env");
        } else if (settings.device_ips.empty()) {
            // Its entries are named among the failures; none of them is good.
            section.info("DEVICE_IP: " + raw_ips);
        } else {
            section.ok("DEVICE_IP: " + raw_ips);
        }
        section.ok("DEVICE_PORT: " + std::to_string(settings.device_port));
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

// The form the records were decoded in, by their width.
std::string record_form(std::size_t width) { return zk::describe_attendance_width(width); }

void check_records(zk::Connection& connection, CheckSection& section, const zk::DateTime& pc_now) {
    zk::AttendanceLog records;
    try {
        records = connection.read_attendance();
    } catch (const zk::UnsupportedError& e) {
        // A log this protocol cannot read: the other checks still tell something.
        section.fail(e.what(), "sync forwards this terminal's punches only as they happen (live capture)");
        return;
    }
    const auto widths = connection.record_widths();
    const std::string differs = zk::count_difference(records);
    const std::string read = "attendance log read: " + std::to_string(records.size()) + " records" +
                             (differs.empty() ? "" : " (" + differs + ")") +
                             (widths.attendance ? ", " + record_form(widths.attendance) : "");
    if (differs.empty()) {
        section.ok(read);
    } else {
        section.warn(
            read,
            "the terminal's count of its records and its log disagree (a punch during the check adds "
            "one); sync uploads the records it read");
    }
    for (const std::string& text : connection.take_notices())
        section.warn(text, "sync logs the same notice on every backfill pass");
    const std::size_t first = records.size() > check_records_shown ? records.size() - check_records_shown : 0;

    for (std::size_t i = first; i < records.size(); ++i) {
        const zk::AttendanceRecord r = records[i];
        // The person sync uploads it under.
        const std::string who = record_person(r).value_or("?");
        const std::string what = "record " + std::to_string(i + 1) + ": user " + who + ", " +
                                 time_text_or(r.timestamp, "no real date") + ", punch " +
                                 (r.punch ? std::to_string(*r.punch) : "-") + ", verify " +
                                 (r.status ? std::to_string(*r.status) : "-");
        if (!r.timestamp) {
            section.warn(what, "the terminal stored an impossible date; check its clock and firmware");
        } else if (r.timestamp->year < 2000 || common::seconds_between(pc_now, *r.timestamp) > 86400) {
            section.warn(what + " (a date that cannot be right)", "check the terminal's clock");
        } else {
            section.info(what);
        }
    }
}

void check_clock(zk::Connection& connection, CheckSection& section) {
    const auto terminal_time = connection.read_time();
    const zk::DateTime pc = common::now_local();
    if (!terminal_time) {
        section.fail("the terminal's clock holds no real date",
                     "set the terminal's date and time in its menu");
        return;
    }
    const long long ahead = common::seconds_between(pc, *terminal_time);
    const std::string text =
        "clock: " + common::format_time_text(*terminal_time) + ", this PC " + common::format_time_text(pc) +
        (ahead == 0 ? " (the same)"
                    : " (" + common::duration_text(ahead) + (ahead > 0 ? " ahead)" : " behind)"));
    const long long off = ahead < 0 ? -ahead : ahead;
    if (off > clock_fail_seconds) {
        section.fail(text,
                     "set the terminal's date and time (its menu, or the vendor's software): punches are "
                     "uploaded with the terminal's time");
    } else if (off > clock_warn_seconds) {
        section.warn(text, "set the terminal's clock; punches are uploaded with the terminal's time");
    } else {
        section.ok(text);
    }
}

}  // namespace

CheckSection check_terminal(const std::string& ip, int port) {
    CheckSection section{"Terminal " + ip, {}};
    zk::ClientOptions options;
    options.address = ip;
    options.port = port;
    options.timeout_seconds = terminal_time_limit_seconds;
    options.read_only = true;
    const std::string where = "TCP port " + std::to_string(port) + " of " + ip;
    try {
        switch (zk::probe_tcp(options)) {
            case zk::Reachability::reachable:
                section.ok(where + " accepts connections");
                break;
            case zk::Reachability::refused:
                section.fail(
                    where + " refuses connections: the host answers, but nothing listens there",
                    "check DEVICE_PORT (the terminal's menu shows its port, usually 4370) and that this "
                    "address is the terminal's");
                return section;
            case zk::Reachability::timed_out:
            case zk::Reachability::unreachable:
                section.fail(
                    where + " does not answer within " +
                        std::to_string(static_cast<int>(terminal_time_limit_seconds)) + " s",
                    "check that the terminal is on and on this network, its address in its menu, and "
                    "firewalls between this PC and it (a ping alone does not prove port " +
                        std::to_string(port) + " is open)");
                return section;
        }
    } catch (const std::exception& e) {
        section.fail(e.what(), "correct the address in DEVICE_IP");
        return section;
    }

    std::optional<zk::Connection> connection;
    try {
        connection.emplace(zk::Client(options).connect());
        section.ok("protocol session opened");
    } catch (const zk::UnsupportedError& e) {
        section.fail(e.what(), "set the terminal's communication key (comm key) to 0 in its menu");
        return section;
    } catch (const std::exception& e) {
        section.fail(std::string("protocol session not opened: ") + e.what(),
                     "check that this is an attendance terminal speaking this protocol on this port");
        return section;
    }
    try {
        const zk::TerminalIdentity identity = connection->read_identity();
        std::string text;
        auto add = [&text](const char* label, const std::optional<std::string>& value) {
            if (value) text += std::string(text.empty() ? "" : ", ") + label + " " + *value;
        };
        add("model", identity.model);
        add("firmware", identity.firmware);
        add("serial", identity.serial);
        add("platform", identity.platform);
        section.info(text.empty() ? "the terminal reports no model, firmware or serial number" : text);

        const zk::StorageCounts counts = connection->read_counts();
        section.info("stored: " + count_text(counts.users) + " users of " + count_text(counts.user_capacity) +
                     ", " + count_text(counts.records) + " records of " + count_text(counts.record_capacity));
        if (counts.records && counts.record_capacity && *counts.record_capacity > 0 &&
            *counts.records > *counts.record_capacity / 10 * 9) {
            section.warn(
                "the attendance log is over 90% full",
                "clear old records on the terminal once they are uploaded, or it stops storing punches");
        }

        const auto users = connection->read_users();
        const auto widths = connection->record_widths();
        section.ok("users read: " + std::to_string(users.size()) +
                   (widths.users ? ", " + std::to_string(widths.users) + "-byte records" : ""));
        check_records(*connection, section, common::now_local());
        check_clock(*connection, section);
        // Registration lasts as long as the connection; closing it unregisters.
        connection->start_live_capture();
        section.ok("live capture registered (and unregistered by closing the session)");
    } catch (const std::exception& e) {
        section.fail(e.what(), "look at the terminal, then run the check again; sync retries on its own");
    }
    try {
        connection->close();
    } catch (const std::exception&) {
        // Nothing was changed; a failed goodbye leaves nothing behind.
    }
    return section;
}

namespace {

CheckSection check_service() {
    CheckSection section{std::string("Service ") + common::service_base_url, {}};
    const std::string url = std::string(common::service_base_url) + "/";
    const common::ServiceProbe probe = common::https_probe(url, 10.0);
    using Stage = common::ServiceProbe::Stage;
    const Stage reached = probe.answered ? Stage::answer : probe.failed_stage;
    const std::string at = probe.address.empty() ? "" : " (" + probe.address + ")";
    if (reached == Stage::name_lookup) {
        section.fail(
            "name lookup failed: " + probe.error,
            "check this PC's DNS settings, or the proxy; the address is fixed when the program is built");
        return section;
    }
    section.ok("name lookup" + at);
    if (reached == Stage::connect) {
        section.fail("TCP connection failed: " + probe.error,
                     "check the firewall and the proxy settings of this PC");
        return section;
    }
    section.ok("TCP connection" + at);
    if (reached == Stage::tls) {
        section.fail(
            "TLS handshake or certificate check failed: " +
                (probe.tls_problem.empty() ? probe.error : probe.tls_problem + " (" + probe.error + ")"),
            "a site that inspects TLS needs its CA in the trust store (CURL_CA_BUNDLE on Linux, the "
            "Windows certificate store on Windows); check this PC's date");
        return section;
    }
    section.ok("TLS handshake and certificate check");
    if (!probe.answered) {
        section.fail("no HTTP answer: " + probe.error, "check the proxy; the service may be down");
        return section;
    }
    section.ok("HEAD " + url + " answered with HTTP " + std::to_string(probe.status) +
               " (the service is reachable)");
    return section;
}

// Each terminal on its own thread, so one dead terminal does not hold up
// the rest; the report keeps the configured order.
std::vector<CheckSection> check_terminals(const std::vector<std::string>& ips, int port) {
    // A late check's thread is given up on, so what it writes is shared.
    std::vector<std::shared_ptr<std::optional<CheckSection>>> results;
    std::vector<std::optional<DeadlineThread>> checks;
    for (const std::string& ip : ips) {
        auto result = std::make_shared<std::optional<CheckSection>>();
        results.push_back(result);
        auto check = [result, ip, port] { *result = check_terminal(ip, port); };
        try {
            checks.emplace_back(std::in_place, check);
        } catch (const std::system_error&) {
            // The system refuses more threads (a process or container
            // limit): this terminal is checked here, after the others started.
            checks.emplace_back();
            check();
        }
    }
    const auto deadline = base::steady_after(terminal_check_limit_seconds);
    std::vector<CheckSection> sections;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!checks[i] || checks[i]->finish_by(deadline)) {
            sections.push_back(std::move(**results[i]));
            continue;
        }
        CheckSection late{"Terminal " + ips[i], {}};
        late.fail("no result within " + std::to_string(static_cast<int>(terminal_check_limit_seconds)) + " s",
                  "the terminal answers very slowly; look at it and its network");
        sections.push_back(late);
    }
    return sections;
}

}  // namespace

int print_report(const std::vector<CheckSection>& sections, std::ostream& out) {
    int failures = 0;
    int warnings = 0;
    for (const auto& section : sections) {
        out << "\n" << section.title << "\n";
        for (const auto& line : section.lines) {
            // Firmware strings and failures come from the terminals and the service.
            out << "  " << sign(line.mark) << " " << base::visible_text(line.text) << "\n";
            if (!line.fix.empty() && (line.mark == Mark::warn || line.mark == Mark::fail)) {
                out << "     -> " << base::visible_text(line.fix) << "\n";
            }
            failures += line.mark == Mark::fail ? 1 : 0;
            warnings += line.mark == Mark::warn ? 1 : 0;
        }
    }
    out << "\n";
    if (failures == 0) {
        out << sign(warnings == 0 ? Mark::ok : Mark::warn) << " no errors, " << warnings << " warning"
            << (warnings == 1 ? "" : "s") << "\n";
    } else {
        out << sign(Mark::fail) << " " << failures << " error" << (failures == 1 ? "" : "s") << ", "
            << warnings << " warning" << (warnings == 1 ? "" : "s") << "\n";
    }
    out << std::flush;
    return failures == 0 ? 0 : 1;
}

int site_check(std::ostream& out) {
    out << "sync " << common::program_version
        << " site check: read-only, nothing is written to a terminal and nothing is uploaded\n"
        << std::flush;
    Settings settings;
    bool usable = false;
    std::vector<CheckSection> sections = {check_settings(settings, usable)};
    if (usable) {
        for (auto& section : check_terminals(settings.device_ips, settings.device_port)) {
            sections.push_back(std::move(section));
        }
    }
    sections.push_back(check_service());
    return print_report(sections, out);
}

}  // namespace syncsvc
