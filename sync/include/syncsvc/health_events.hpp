// Which changes of a terminal's health are worth an entry in the Windows
// Event Log: the first failure after a good state and the recovery that
// follows it, never one per upload or per reconnect.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "syncsvc/severity.hpp"

namespace syncsvc {

// A terminal that keeps connecting and failing at once would otherwise
// raise two events per reconnect: after a failure event, the next one for
// that terminal waits this long (its failures still reach log.txt and
// status.json). At most two events per terminal in this time, then.
inline constexpr std::chrono::minutes failure_event_spacing{10};

struct HealthEvent {
    Severity severity = Severity::information;
    std::string text;
};

// The event state of one terminal. Not thread-safe: the health board calls
// it under its own lock.
class TerminalEventRule {
public:
    using Clock = std::chrono::steady_clock;

    // A connection or pass that failed (`text` says why).
    std::optional<HealthEvent> failure(const std::string& ip, const std::string& text, Clock::time_point now);
    // A connection or pass that worked.
    std::optional<HealthEvent> success(const std::string& ip);

private:
    bool failing_ = false;
    // The current failure has had its event, so its recovery gets one too.
    bool failure_reported_ = false;
    std::optional<Clock::time_point> last_failure_event_;
};

}  // namespace syncsvc
