#include "syncsvc/forward.hpp"

#include <cstddef>
#include <utility>

#include "base/utf8.hpp"
#include "common/https.hpp"
#include "common/time_text.hpp"
#include "syncsvc/json_text.hpp"
#include "syncsvc/log.hpp"

namespace syncsvc {
namespace {

// The most of an upload's answer that is read and logged: the service
// answers one event with a few words, and every worker may upload at once,
// so a larger answer fails the upload instead of filling memory and log.
constexpr std::size_t upload_answer_max_bytes = 1024 * 1024;

bool filled(const std::optional<std::string>& v) { return v && !v->empty(); }
bool filled(const std::optional<int>& v) { return v && *v != 0; }

// Enough of an answer to tell a person what the service said.
constexpr std::size_t upload_answer_shown_bytes = 200;

// "{prefix}API {status} {body}", grown once: the body is copied into the
// line and nowhere else.
std::string answer_line(const std::string& prefix, const common::HttpsResponse& answer) {
    const std::string head = prefix + "API " + std::to_string(answer.status) + " ";
    std::string line;
    line.reserve(head.size() + answer.body.size());
    line.append(head).append(answer.body);
    return line;
}

}  // namespace

std::optional<std::string> record_person(const zk::AttendanceRecord& record) {
    if (filled(record.user_id)) return *record.user_id;
    if (filled(record.uid)) return std::to_string(*record.uid);
    if (filled(record.user)) return *record.user;
    return std::nullopt;
}

std::optional<NormalisedEvent> normalise(const zk::AttendanceRecord& record) {
    NormalisedEvent event;
    auto person = record_person(record);
    if (!person) return std::nullopt;
    event.person = std::move(*person);
    if (!record.timestamp) return std::nullopt;
    event.time = *record.timestamp;
    if (filled(record.punch)) {
        event.event = std::to_string(*record.punch);
    } else if (filled(record.status)) {
        event.event = std::to_string(*record.status);
    }
    return event;
}

std::string event_body(const std::string& uid, const std::string& ts_str,
                       const std::optional<std::string>& event, const std::optional<std::string>& device_ip) {
    return json_object({{"uid", uid}, {"timestamp", ts_str}, {"event", event}, {"device_ip", device_ip}});
}

UploadResult post_event(const Settings& settings, const std::string& uid, const std::string& ts_str,
                        const std::optional<std::string>& event,
                        const std::optional<std::string>& device_ip) noexcept {
    const std::string prefix = "[" + device_ip.value_or("None") + "] ";
    UploadResult result;
    try {
        const common::HttpHeaders headers = {{"X-API-KEY", settings.api_key},
                                             {"Content-Type", "application/json"}};
        std::string line;
        {
            const auto answer =
                common::https_post(settings.api_url, event_body(uid, ts_str, event, device_ip), headers,
                                   upload_time_limit_seconds, upload_answer_max_bytes);
            result.status = answer.status;
            result.answer = base::utf8_prefix(answer.body, upload_answer_shown_bytes);
            line = answer_line(prefix, answer);
        }  // the answer is let go before the log writer makes its own copy
        log_message(line);
    } catch (const std::exception& e) {
        result.error = e.what();
        log_message(prefix + "post_event error: " + e.what());
    } catch (...) {
        result.error = "unknown failure";
        log_message(prefix + "post_event error: unknown failure");
    }
    return result;
}

std::optional<UploadResult> forward_record(const Settings& settings, const zk::AttendanceRecord& record,
                                           const std::string& ip, const std::string& tag) {
    const auto event = normalise(record);
    if (!event) return std::nullopt;
    const std::string ts_str = common::format_time_text(event->time);
    log_message("[" + ip + "] " + tag + " -> uid:" + event->person + " time:" + ts_str +
                " event:" + event->event.value_or("None"));
    UploadResult result = post_event(settings, event->person, ts_str, event->event, ip);
    result.person = event->person;
    return result;
}

}  // namespace syncsvc
