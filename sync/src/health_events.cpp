#include "syncsvc/health_events.hpp"

namespace syncsvc {

std::optional<HealthEvent> TerminalEventRule::failure(const std::string& ip, const std::string& text,
                                                      Clock::time_point now) {
    const bool first = !failing_;
    failing_ = true;
    if (failure_reported_) return std::nullopt;
    // A failure held back by the spacing is reported by a later failure of
    // the same outage once the spacing has passed, so an outage that goes
    // on is never left without an event.
    if (last_failure_event_ && now - *last_failure_event_ < failure_event_spacing) return std::nullopt;
    failure_reported_ = true;
    last_failure_event_ = now;
    return HealthEvent{Severity::warning,
                       "Terminal " + ip + (first ? " fails: " : " still fails: ") + text +
                           ". sync keeps trying; log.txt and status.json (sync --status) show each attempt."};
}

std::optional<HealthEvent> TerminalEventRule::success(const std::string& ip) {
    const bool reported = failure_reported_;
    failing_ = false;
    failure_reported_ = false;
    if (!reported) return std::nullopt;
    return HealthEvent{Severity::information, "Terminal " + ip + " works again."};
}

}  // namespace syncsvc
