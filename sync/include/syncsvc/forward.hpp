// Forwarding of attendance records: normalise, log, upload.
#pragma once

#include <optional>
#include <string>

#include "syncsvc/settings.hpp"
#include "zk/types.hpp"

namespace syncsvc {

// Upper bound for connecting to the service and waiting for its answer.
inline constexpr double upload_time_limit_seconds = 10.0;

struct NormalisedEvent {
    std::string person;  // user_id, uid or user, as text
    zk::DateTime time;
    std::optional<std::string> event;  // punch or status in decimal
};

// The outcome of one upload: an HTTP status, or why there was none.
struct UploadResult {
    std::optional<long> status;
    std::string error;
    std::string person;  // whose punch it was
    std::string answer;  // the start of the service's answer, for the site page

    bool accepted() const { return status && *status >= 200 && *status < 300; }
};

// Who a record is uploaded under: its enrolment number, else its user slot,
// else its further identifier (an empty or zero one counts as none);
// nullopt when it has none of them.
std::optional<std::string> record_person(const zk::AttendanceRecord& record);

// The event to upload, or nullopt when the record has no person or no time.
std::optional<NormalisedEvent> normalise(const zk::AttendanceRecord& record);

// The upload body: uid, timestamp, event, device_ip, in this order.
std::string event_body(const std::string& uid, const std::string& ts_str,
                       const std::optional<std::string>& event, const std::optional<std::string>& device_ip);

// Uploads one event and logs the answer or the failure; never throws.
UploadResult post_event(const Settings& settings, const std::string& uid, const std::string& ts_str,
                        const std::optional<std::string>& event = std::nullopt,
                        const std::optional<std::string>& device_ip = std::nullopt) noexcept;

// Normalises, logs "[ip] {tag} -> ..." and uploads; drops records without a
// person or time silently (nullopt). Throws when the time cannot be written
// as text.
std::optional<UploadResult> forward_record(const Settings& settings, const zk::AttendanceRecord& record,
                                           const std::string& ip, const std::string& tag);

}  // namespace syncsvc
