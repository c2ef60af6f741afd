// The options answer, the acknowledgement rule and the routing of requests.
#include <gtest/gtest.h>

#include "syncsvc/push/batch.hpp"
#include "syncsvc/push/options_answer.hpp"
#include "syncsvc/push/query.hpp"
#include "syncsvc/push/routes.hpp"

namespace {

using namespace syncsvc::push;

// An offset that divides by 60 goes out in hours, and one that doesn't goes out in minutes, with
// the sign kept either way. So 480 becomes "8" (480 / 60) and -300 becomes "-5", while 330 and
// -570 stay as they are, since 330 / 60 leaves 30 over.
TEST(PushOptions, TimeZoneInHoursOrElseMinutes) {
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "0"},     {480, "8"},   {-300, "-5"},   {60, "1"},    {840, "14"},
        {330, "330"}, {345, "345"}, {-210, "-210"}, {570, "570"}, {-570, "-570"},
    };
    for (const auto& [minutes, text] : cases) EXPECT_EQ(time_zone_value(minutes), text) << minutes;
}

// The expected text is fixed down to the padding: a two-digit day ("06"), English day and month
// names and a literal GMT, whatever zone or locale the machine has. The samples take in the epoch
// itself, the leap day of 2000 (a century year that has one because it divides by 400) and the
// last second of a year.
TEST(PushOptions, DateHeaderIsGmt) {
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(http_date(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
}

// The body is compared whole, so a change in the order of the lines, a value or the final line end
// fails here. The second argument is the zone offset in minutes and comes out by the rule of
// time_zone_value: 330 is no whole number of hours and stays 330.
TEST(PushOptions, BodyNamesTheSerialAndAsksForAttendanceOnly) {
    const std::string body = options_body("0316144680030", 330);
    EXPECT_EQ(body,
              "GET OPTION FROM: 0316144680030\n"
              "ATTLOGStamp=None\n"
              "OPERLOGStamp=9999\n"
              "ATTPHOTOStamp=None\n"
              "ErrorDelay=30\n"
              "Delay=30\n"
              "TransTimes=00:00;12:00\n"
              "TransInterval=1\n"
              "TransFlag=TransData AttLog\n"
              "TimeZone=330\n"
              "Realtime=1\n"
              "Encrypt=None\n");
}

// The offset depends on the machine that runs the test, so a range is checked and not a value:
// from -720 to 840 minutes.
TEST(PushOptions, LocalZoneIsWithinTheWorldsZones) {
    const int minutes = local_zone_offset_minutes();
    EXPECT_GE(minutes, -12 * 60);
    EXPECT_LE(minutes, 14 * 60);
}

// A result that carries an HTTP status and no texts, for the cases where the status alone decides.
syncsvc::UploadResult answered(long status) { return {status, "", "", ""}; }

// A 2xx settles the punch as taken. A 4xx settles it as refused, except 401, 403, 408 and 429,
// which leave it unsettled just as a 302, a 5xx or no answer at all do. Moving a status between
// the groups changes which batches get acknowledged, because a punch that counts as failed holds
// its whole batch back.
TEST(PushAcknowledgement, WhichOutcomesSettleAPunch) {
    struct Case {
        std::optional<long> status;
        Settlement expected;
    };
    const std::vector<Case> cases = {
        {200, Settlement::taken},     {201, Settlement::taken},     {204, Settlement::taken},
        {400, Settlement::refused},   {404, Settlement::refused},   {409, Settlement::refused},
        {422, Settlement::refused},   {401, Settlement::unsettled}, {403, Settlement::unsettled},
        {408, Settlement::unsettled}, {429, Settlement::unsettled}, {500, Settlement::unsettled},
        {503, Settlement::unsettled}, {302, Settlement::unsettled}, {std::nullopt, Settlement::unsettled},
    };
    for (const Case& c : cases) {
        // No status means that no answer came; the second member then holds the error text.
        const syncsvc::UploadResult r =
            c.status ? answered(*c.status) : syncsvc::UploadResult{std::nullopt, "down", "", ""};
        EXPECT_EQ(settle(r), c.expected) << (c.status ? std::to_string(*c.status) : "no answer");
    }
}

// decide returns the answer for the terminal and also writes acknowledged and reason into the
// batch it is given. batch_lines is called after it here, with the batch as decide left it.
TEST(PushAcknowledgement, AnswerAndLines) {
    syncsvc::PushBatch all;
    all.records = 128, all.uploaded = 128, all.unreadable = 2;
    // The second argument is the number of lines processed: 128 punches and 2 unreadable lines
    // make the 130 of the answer.
    const BatchAnswer ok = decide(all, 130);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "OK:130");  // unreadable lines count as processed
    EXPECT_TRUE(all.acknowledged);
    const std::vector<UnreadableLine> bad = {{3, "no PIN"}, {9, "3 fields, at least 4 expected"}};
    const auto lines = batch_lines("10.0.0.5", all, bad);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 looks at the start of the text alone, so this is a test for a prefix.
    EXPECT_EQ(lines[0].rfind("[10.0.0.5] PUSH 2 lines are no punch", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("line 3: no PIN; line 9: 3 fields"), std::string::npos) << lines[0];
    // all.unreadable is still 2 here, so without the list of bad lines an acknowledged batch gives
    // nothing to log.
    EXPECT_TRUE(batch_lines("10.0.0.5", all, {}).empty());

    syncsvc::PushBatch some;
    // 125 uploaded and 3 failed make up the 128. Three failures are enough to turn the whole batch
    // down with a 503.
    some.records = 128, some.uploaded = 125, some.failed = 3;
    const BatchAnswer refused = decide(some, 128);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "ERROR: 3 of 128 uploads failed");
    EXPECT_FALSE(some.acknowledged);
    EXPECT_EQ(some.reason, "3 of 128 uploads failed");
    EXPECT_EQ(
        batch_lines("10.0.0.5", some, {}),
        std::vector<std::string>{"[10.0.0.5] PUSH batch of 128 records not acknowledged: 3 of 128 uploads "
                                 "failed; the terminal will send the batch again"});
}

// The first ten bad lines are spelled out and the rest are counted: 40 - 10 = 30 more. However
// many lines are bad, the log gets one entry.
TEST(PushAcknowledgement, ManyUnreadableLinesMakeOneShortLine) {
    std::vector<UnreadableLine> bad;
    for (std::size_t i = 1; i <= 40; ++i) bad.push_back({i, "no PIN"});
    syncsvc::PushBatch b;
    b.unreadable = 40;
    decide(b, 40);
    const auto lines = batch_lines("t", b, bad);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("line 10: no PIN; and 30 more"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("line 11:"), std::string::npos);
}

// Both %20 and '+' decode to a blank and %2C to a comma. When a name comes twice the first value
// stands, so SN stays "AB C" and not "second". A name without '=' has an empty value, which
// differs from a name that is absent (nullopt).
TEST(PushQuery, PercentEscapesAndBounds) {
    const auto q = std::get<Query>(parse_query("SN=AB%20C&INFO=Ver+8.0%2C1&flag&SN=second&e="));
    EXPECT_EQ(query_value(q, "SN"), "AB C");
    EXPECT_EQ(query_value(q, "INFO"), "Ver 8.0,1");
    EXPECT_EQ(query_value(q, "flag"), "");
    EXPECT_EQ(query_value(q, "e"), "");
    EXPECT_EQ(query_value(q, "none"), std::nullopt);
    // An escape needs two hex digits after the '%', in a name as well as in a value; otherwise the
    // whole query is an error.
    for (const char* bad : {"SN=%", "SN=%4", "SN=%zz", "S%N=1"})
        EXPECT_TRUE(std::holds_alternative<QueryError>(parse_query(bad))) << bad;
    std::string many;
    // The loop runs up to and including the bound, which makes one pair too many. The names a0, a1
    // and so on differ, so the pairs can't be taken for repeats of one another.
    for (std::size_t i = 0; i <= max_query_values; ++i) many += "a" + std::to_string(i) + "=1&";
    EXPECT_TRUE(std::holds_alternative<QueryError>(parse_query(many)));
}

TEST(PushRoutes, EachRequestOfTheProtocol) {
    struct Case {
        const char* method;
        const char* target;
        RouteKind kind;
    };
    // The table name matches in either case (ATTLOG, attlog). On the cdata path a missing SN, a
    // POST without a table and a broken escape are bad requests, while "/" without an SN is
    // unknown: there the path decides first.
    const std::vector<Case> cases = {
        {"GET", "/iclock/cdata?SN=A1&options=all&pushver=2.4.1&language=69", RouteKind::options},
        {"POST", "/iclock/cdata?SN=A1&table=ATTLOG&Stamp=9999", RouteKind::attendance},
        {"POST", "/iclock/cdata?SN=A1&table=attlog", RouteKind::attendance},
        {"POST", "/iclock/cdata?SN=A1&table=OPERLOG&Stamp=1", RouteKind::other_table},
        {"POST", "/iclock/cdata?SN=A1&table=ATTPHOTO", RouteKind::other_table},
        {"GET", "/iclock/getrequest?SN=A1", RouteKind::command_poll},
        {"POST", "/iclock/devicecmd?SN=A1", RouteKind::command_result},
        {"GET", "/iclock/ping?SN=A1", RouteKind::ping},
        {"POST", "/iclock/registry?SN=A1", RouteKind::access_control},
        {"POST", "/iclock/push?SN=A1", RouteKind::access_control},
        {"POST", "/iclock/cdata?SN=A1&table=rtlog", RouteKind::access_control},
        {"POST", "/iclock/cdata?SN=A1&table=tabledata", RouteKind::access_control},
        {"GET", "/iclock/cdata?options=all", RouteKind::bad_request},
        {"POST", "/iclock/cdata?SN=A1", RouteKind::bad_request},
        {"GET", "/iclock/cdata?SN=%G1", RouteKind::bad_request},
        {"GET", "/", RouteKind::unknown},
        {"GET", "/iclock/exchange?SN=A1", RouteKind::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(route(c.method, c.target).kind, c.kind) << c.method << " " << c.target;

    const Route poll = route("GET", "/iclock/getrequest?SN=A1&INFO=Ver%208.0.4.3,12,4,1003,192.168.1.20");
    EXPECT_EQ(poll.serial, "A1");
    EXPECT_EQ(poll.firmware, "Ver 8.0.4.3");
    EXPECT_EQ(route("GET", "/iclock/getrequest?SN=A1").firmware, std::nullopt);
    EXPECT_EQ(route("POST", "/iclock/cdata?SN=A1&table=OPERLOG").table, "OPERLOG");
}

}  // namespace
