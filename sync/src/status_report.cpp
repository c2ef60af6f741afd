#include "syncsvc/status_report.hpp"

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "base/visible_text.hpp"
#include "common/settings.hpp"

namespace syncsvc {

namespace {

std::string text_at(const nlohmann::json& object, const char* key, const std::string& fallback = "-") {
    if (!object.is_object()) return fallback;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    if (found->is_string()) return found->get<std::string>();
    return found->dump();
}

// "2026-12-18 09:41:07" is shown as "09:41:07" on the day the file was written.
std::string short_time(const std::string& time, const std::string& written) {
    if (time.size() == 19 && written.size() >= 10 && time.compare(0, 10, written, 0, 10) == 0)
        return time.substr(11);
    return time;
}

std::string age_text(long long seconds) {
    if (seconds < 0) return "in the future: check this PC's clock";
    if (seconds < 120) return std::to_string(seconds) + " s ago";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min ago";
    return std::to_string(seconds / 3600) + " h ago";
}

std::string listener_text(const nlohmann::json& listener, const std::string& written) {
    const std::string state = text_at(listener, "state", "unknown");
    if (state == "reconnecting")
        return "reconnecting in " + text_at(listener, "next_delay_seconds", "?") + " s";
    const std::string since = text_at(listener, "since", "");
    return since.empty() ? state : state + " " + short_time(since, written);
}

std::string pass_text(const nlohmann::json& pass, const std::string& written) {
    if (!pass.is_object()) return "none yet";
    std::string text;
    if (text_at(pass, "finished", "").empty()) {
        text = "running since " + short_time(text_at(pass, "started"), written);
        if (pass.contains("done") && pass.contains("total")) {
            return text + ", " + text_at(pass, "done", "0") + " of " + text_at(pass, "total", "0") + " rec";
        }
        if (!pass.contains("records")) return text;
        text += ", before: ";
    } else {
        text = short_time(text_at(pass, "finished"), written) + " ";
        if (pass.contains("error")) return text + "failed";
    }
    return text + text_at(pass, "records", "0") + " rec " + text_at(pass, "uploaded", "0") + " ok " +
           text_at(pass, "failed", "0") + " failed";
}

std::string upload_text(const nlohmann::json& upload, const std::string& written) {
    if (!upload.is_object()) return "none yet";
    const std::string when = short_time(text_at(upload, "time"), written);
    if (upload.contains("status") && !upload["status"].is_null())
        return when + " HTTP " + text_at(upload, "status");
    return when + " failed";
}

std::string clock_text(const nlohmann::json& terminal) {
    const auto found = terminal.find("clock_offset_seconds");
    if (found == terminal.end() || !found->is_number_integer()) return "-";
    const long long offset = found->get<long long>();
    return (offset > 0 ? "+" : "") + std::to_string(offset) + " s";
}

}  // namespace

std::string status_table(const nlohmann::json& status, std::time_t now) {
    std::ostringstream out;
    const std::string written = text_at(status, "written", "?");
    // Like every text of the file, shown as escapes where it holds control characters.
    out << "status written " << base::visible_text(written) << " by sync "
        << base::visible_text(text_at(status, "version", "?"));
    long long age = 0;
    const bool has_epoch = status.contains("written_epoch") && status["written_epoch"].is_number_integer();
    if (has_epoch) {
        age = static_cast<long long>(now) - status["written_epoch"].get<long long>();
        out << " (" << age_text(age) << ")";
    }
    out << "\n";

    const std::vector<std::string> heads = {
        "TERMINAL", "LISTENER", "LAST LIVE PUNCH", "LAST PASS", "LAST UPLOAD", "FAILURES", "CLOCK"};
    std::vector<std::vector<std::string>> rows = {heads};
    std::vector<std::string> errors;
    const auto terminals = status.value("terminals", nlohmann::json::object());
    for (auto it = terminals.begin(); it != terminals.end(); ++it) {
        const nlohmann::json& t = it.value();
        rows.push_back({it.key(), listener_text(t.value("listener", nlohmann::json()), written),
                        short_time(text_at(t, "last_live_punch"), written),
                        pass_text(t.value("last_pass", nlohmann::json()), written),
                        upload_text(t.value("last_upload", nlohmann::json()), written),
                        text_at(t, "consecutive_failures", "0"), clock_text(t)});
        const auto error = t.value("last_error", nlohmann::json());
        if (error.is_object()) {
            errors.push_back(it.key() + " last error " + short_time(text_at(error, "time"), written) + ": " +
                             text_at(error, "text"));
        }
        const auto upload = t.value("last_upload", nlohmann::json());
        if (upload.is_object() && upload.contains("error")) {
            errors.push_back(it.key() + " last upload failed " +
                             short_time(text_at(upload, "time"), written) + ": " + text_at(upload, "error"));
        }
    }
    // Errors and addresses in the file came from terminals and the service.
    for (auto& row : rows) {
        for (auto& cell : row) cell = base::visible_text(cell);
    }
    std::vector<std::size_t> widths(heads.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
    if (rows.size() == 1) out << "(no terminals)\n";
    for (const auto& e : errors) out << base::visible_text(e) << "\n";
    const StatusVerdict verdict = status_verdict(status, now);
    const char* sign = verdict.status == status_healthy   ? u8"\u2705 "
                       : verdict.status == status_failing ? u8"\u26A0\uFE0F "
                                                          : u8"\u274C ";
    out << sign << base::visible_text(verdict.reason) << "\n";
    return out.str();
}

StatusVerdict status_verdict(const nlohmann::json& status, std::time_t now) {
    const nlohmann::json run = status.value("service", nlohmann::json());
    const std::string state = text_at(run, "state", "");
    if (state == "start failed") {
        return {status_not_running, "not running: the start at " + text_at(run, "since") +
                                        " failed: " + text_at(run, "reason", "reason unknown")};
    }
    if (state == "stopped")
        return {status_not_running, "not running: sync stopped at " + text_at(run, "since")};
    if (status.contains("written_epoch") && status["written_epoch"].is_number_integer()) {
        const long long age = static_cast<long long>(now) - status["written_epoch"].get<long long>();
        if (age > status_stale_seconds) {
            return {status_not_running, "not running: the file was last written " + age_text(age) +
                                            " (sync ended without a stop, or cannot write here)"};
        }
    }
    std::vector<std::string> failing;
    std::size_t count = 0;
    const auto terminals = status.value("terminals", nlohmann::json::object());
    for (auto it = terminals.begin(); it != terminals.end(); ++it) {
        ++count;
        const nlohmann::json& t = it.value();
        const auto failures = t.find("consecutive_failures");
        const bool connection_failing = failures != t.end() && failures->is_number_integer() && *failures > 0;
        const auto upload = t.value("last_upload", nlohmann::json());
        const bool upload_failing =
            upload.is_object() &&
            (upload.contains("error") ||
             (upload.contains("status") && upload["status"].is_number_integer() &&
              (upload["status"].get<long long>() < 200 || upload["status"].get<long long>() > 299)));
        if (connection_failing) failing.push_back(it.key() + " (the terminal)");
        if (upload_failing) failing.push_back(it.key() + " (its uploads)");
    }
    if (count == 0) return {status_not_running, "not running: no terminal is watched"};
    if (!failing.empty()) {
        std::string list;
        for (const auto& f : failing) list += (list.empty() ? "" : ", ") + f;
        return {status_failing, "running, but failing: " + list};
    }
    return {status_healthy, "running: every terminal and its uploads work"};
}

int print_status(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
    std::filesystem::path file = path;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && file.is_relative()) {
        // The Windows service writes beside the program; an admin console starts in system32.
        try {
            const std::filesystem::path beside = common::executable_dir() / path;
            if (std::filesystem::exists(beside, ec)) file = beside;
        } catch (const std::exception&) {
        }
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err << u8"\u274C no " << path.string()
            << " here or beside the program: sync is not running, or runs in another folder; run sync "
               "--status in the folder sync runs in (where its log.txt is)"
            << std::endl;
        return status_not_running;
    }
    nlohmann::json status;
    try {
        status = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        err << u8"\u274C " << file.string() << " is not a status file (" << e.what() << ")" << std::endl;
        return status_not_running;
    }
    if (!status.is_object() || !status.contains("terminals")) {
        err << u8"\u274C " << file.string() << " is not a status file (no terminals in it)" << std::endl;
        return status_not_running;
    }
    if (file != path) out << "reading " << file.string() << "\n";
    out << status_table(status, std::time(nullptr)) << std::flush;
    return status_verdict(status, std::time(nullptr)).status;
}

}  // namespace syncsvc
