#include "syncsvc/push/options_answer.hpp"

#include <cmath>
#include <cstdio>

#include "base/date_time.hpp"
#include "common/time_text.hpp"

namespace syncsvc::push {
namespace {

// The civil date and time in UTC of `t`, computed rather than asked of the
// platform (gmtime_r and gmtime_s differ, and this is plain arithmetic).
base::DateTime utc_of(std::time_t t) {
    long long seconds = static_cast<long long>(t);
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) rest += 86400, --days;
    // Days since 1970-01-01 to a proleptic Gregorian date.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    base::DateTime out;
    out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    out.year = static_cast<int>(yoe + era * 400 + (out.month <= 2 ? 1 : 0));
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest % 3600 / 60);
    out.second = static_cast<int>(rest % 60);
    return out;
}

int weekday_of(std::time_t t) {  // 0 = Sunday; 1970-01-01 was a Thursday
    long long days = static_cast<long long>(t) / 86400;
    if (static_cast<long long>(t) % 86400 < 0) --days;
    return static_cast<int>(((days % 7) + 11) % 7);
}

}  // namespace

std::string time_zone_value(int offset_minutes) {
    if (offset_minutes % 60 == 0) return std::to_string(offset_minutes / 60);
    return std::to_string(offset_minutes);
}

std::string http_date(std::time_t now) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const base::DateTime t = utc_of(now);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[weekday_of(now)], t.day,
                  months[t.month - 1], t.year, t.hour, t.minute, t.second);
    return text;
}

int local_zone_offset_minutes() {
    // A second that ticks between the two readings is rounded away: no zone
    // is seconds off a whole minute.
    const std::time_t now = std::time(nullptr);
    const base::DateTime local = common::now_local();
    const long long seconds = common::seconds_between(utc_of(now), local);
    return static_cast<int>(std::lround(static_cast<double>(seconds) / 60.0));
}

std::string options_body(const std::string& serial, int zone_offset_minutes) {
    // Each option is chosen for a service that forwards attendance only:
    // - the stamps: "None" for attendance leaves the terminal's own upload
    //   mark in charge, so after sync restarts the terminal goes on where it
    //   was; "0" would make it send its whole log again, thousands of
    //   uploads for punches the service already has. Nothing is lost: a
    //   batch is acknowledged only once the service took it. 9999 for the
    //   operation log, as servers answer, asks for none of the old one.
    // - TransFlag names attendance alone (the names form: the bit-string
    //   form's digit order differs between families and switched uploads
    //   off on a real terminal), so no users, templates or photos come.
    // - Realtime=1: each punch comes as it happens, as the live listener
    //   uploads it; TransInterval and TransTimes are only what a terminal
    //   that ignores Realtime falls back to (check every minute).
    // - Encrypt=None: plain bodies; sync does no key exchange.
    // - TimeZone: this PC's zone now, so a terminal that sets its clock from
    //   Date and TimeZone keeps this PC's local time.
    std::string body = "GET OPTION FROM: " + serial + "\n";
    body += "ATTLOGStamp=None\n";
    body += "OPERLOGStamp=9999\n";
    body += "ATTPHOTOStamp=None\n";
    body += "ErrorDelay=" + std::to_string(error_delay_seconds) + "\n";
    body += "Delay=" + std::to_string(poll_delay_seconds) + "\n";
    body += "TransTimes=00:00;12:00\n";
    body += "TransInterval=1\n";
    body += "TransFlag=TransData AttLog\n";
    body += "TimeZone=" + time_zone_value(zone_offset_minutes) + "\n";
    body += "Realtime=1\n";
    body += "Encrypt=None\n";
    return body;
}

}  // namespace syncsvc::push
