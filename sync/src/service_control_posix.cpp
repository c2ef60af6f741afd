/*
 * Offers no service options on this platform; only the stop hint has text.
 */
#include "syncsvc/service_control.hpp"

namespace syncsvc {

std::string service_help() { return {}; }

std::string service_usage() { return {}; }

std::string stop_help() { return "Ctrl+C or SIGTERM"; }

std::vector<std::string> service_check_lines() { return {}; }

const std::vector<std::string>& service_options() {
    // Static, so the returned reference outlives the call.
    static const std::vector<std::string> none;
    return none;
}

std::optional<int> run_service_option(const std::vector<std::string>&, std::ostream&, std::ostream&) {
    // Not 0, which would count as an exit status.
    return std::nullopt;
}

}  // namespace syncsvc
