// Time text "%Y-%m-%d %H:%M:%S", used in log lines and uploads.
#pragma once

#include <string>

#include "base/date_time.hpp"

namespace common {

// Throws std::invalid_argument for a date-time outside the representable range.
std::string format_time_text(const base::DateTime& time);
// The local wall-clock time now.
std::string now_time_text();
base::DateTime now_local();
// Seconds from `from` to `to`, both wall-clock times of the same zone
// (negative when `to` is earlier); any date, even one a calendar lacks.
long long seconds_between(const base::DateTime& from, const base::DateTime& to);
// A span of time as a person reads it, whichever its sign: "95 s", "12 min",
// "5 h", "3 days" (each unit from twice the next smaller one, rounded down).
std::string duration_text(long long seconds);

}  // namespace common
