// The site page as HTML: the verdict of sync --status, a row for each
// terminal and its punches per hour, made from the state status.json is
// written from. No I/O: the server hands it the state.
#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "syncsvc/health.hpp"

namespace syncsvc::status_page {

// How often the page asks for the board again, in seconds.
inline constexpr int refresh_seconds = 5;

struct PageState {
    nlohmann::json status;  // as status.json holds it (HealthBoard::snapshot)
    std::vector<std::pair<std::string, HealthBoard::HourCounts>> hours;  // by terminal
    std::time_t now = 0;
    base::DateTime now_local;  // the same moment as this PC's wall clock
};

// The part the page replaces at each refresh: verdict and terminals.
std::string board_html(const PageState& state);
// The whole document: the board inside its frame, the style sheet and the
// script by address (the Content-Security-Policy allows no inline ones).
std::string page_html(const PageState& state);

}  // namespace syncsvc::status_page
