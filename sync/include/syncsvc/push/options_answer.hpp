// The answer to a terminal's options request (GET /iclock/cdata?options=all):
// what it uploads, how often it calls, and the time zone it sets its clock
// by. Pure: the serial number, the moment and this PC's zone come in.
#pragma once

#include <ctime>
#include <string>

namespace syncsvc::push {

// Seconds between a terminal's command polls. 30 s is what terminals were
// seen using; sync queues no commands, so a poll only says the terminal is
// alive, and --status calls a terminal silent after three of them.
inline constexpr int poll_delay_seconds = 30;
// Seconds before a terminal calls again after a failure, an unacknowledged
// batch included: the shortest of the range the protocol suggests (30-300),
// so punches flow again soon after the service is back.
inline constexpr int error_delay_seconds = 30;

// The value of TimeZone for a zone `offset_minutes` east of UTC: whole
// hours as hours ("8", "-5"), any other zone in minutes ("330", "-210").
std::string time_zone_value(int offset_minutes);

// `now` as an HTTP date in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t now);

// This PC's zone now, in minutes east of UTC (daylight saving time
// included while it is in force).
int local_zone_offset_minutes();

// The body: "GET OPTION FROM: <serial>" and one Key=Value per line (LF).
std::string options_body(const std::string& serial, int zone_offset_minutes);

}  // namespace syncsvc::push
