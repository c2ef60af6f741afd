/*
 * Formats date-times, reads the local clock and measures the span between two date-times. Spans
 * are differences of calendar seconds with 86400 to the day, so a clock change between the two is
 * not allowed for.
 */
#include "common/time_text.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "local_time.hpp"

namespace common {
namespace {

std::string describe(const base::DateTime& t) {
    return std::to_string(t.year) + "/" + std::to_string(t.month) + "/" + std::to_string(t.day) + " " +
           std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second);
}

}  // namespace

// The year limits keep the text at 19 characters, so texts sort in time order; anything else
// throws with the values found.
std::string format_time_text(const base::DateTime& t) {
    if (t.year < 1 || t.year > 9999 || !base::is_real_date_time(t)) {
        throw std::invalid_argument("expected a date-time from year 1 to 9999, got " + describe(t));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

base::DateTime now_local() {
    const std::tm tm = detail::local_tm(std::time(nullptr));
    base::DateTime t;
    // tm counts years from 1900 and months from 0.
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second shows as :59
    return t;
}

std::string now_time_text() { return format_time_text(now_local()); }

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years start in March here, which puts the leap day last; January and February count to the
    // year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, so yoe stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long seconds_of(const base::DateTime& t) {
    return days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
           t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

// Negative when to is earlier than from.
long long seconds_between(const base::DateTime& from, const base::DateTime& to) {
    return seconds_of(to) - seconds_of(from);
}

// Drops the sign and the remainder. Units change at two of the next: 119 gives "119 s", 120 "2
// min", 172800 "2 days".
std::string duration_text(long long seconds) {
    const long long a = seconds < 0 ? -seconds : seconds;
    if (a < 120) return std::to_string(a) + " s";
    if (a < 7200) return std::to_string(a / 60) + " min";
    if (a < 172800) return std::to_string(a / 3600) + " h";
    return std::to_string(a / 86400) + " days";
}

}  // namespace common
