/*
 * Pins down how an attendance record becomes an outgoing event and how that event is written as
 * JSON. A table of records goes through normalise to check who the person is, which code is the
 * event and which records are dropped. Separate tests then compare event_body and json_string with
 * their exact output text, so a change in spacing, key order or escaping shows up here.
 */
#include "syncsvc/forward.hpp"

#include <gtest/gtest.h>

#include "syncsvc/json_text.hpp"

namespace {

using std::nullopt;
using zk::AttendanceRecord;

zk::DateTime noon() {
    zk::DateTime t;
    t.year = 2026, t.month = 3, t.day = 4, t.hour = 12, t.minute = 0, t.second = 9;
    return t;
}

struct Case {
    const char* what;
    AttendanceRecord record;
    std::optional<std::string> person;  // nullopt: dropped
    // nullopt beside a person means that the event is still produced, without a code; for a
    // dropped record it is not compared.
    std::optional<std::string> event;
};

AttendanceRecord rec(std::optional<std::string> user_id, std::optional<int> uid,
                     std::optional<std::string> user, bool timed, std::optional<int> punch,
                     std::optional<int> status) {
    AttendanceRecord r;
    r.user_id = std::move(user_id), r.uid = uid, r.user = std::move(user);
    if (timed) r.timestamp = noon();
    r.punch = punch, r.status = status;
    return r;
}

TEST(Normalise, PersonTimeAndEventRules) {
    // The person is the first usable one of user_id, uid and user, where an empty string and a uid
    // of 0 count as absent but the text "0" does not. The event code is punch, then status, with 0
    // as absent: punch 0 and status 1 give "1", while punch -1 stays "-1".
    const std::vector<Case> cases = {
        {"user_id first", rec("1001", 7, "u", true, 1, 2), "1001", "1"},
        {"empty user_id falls to uid", rec("", 7, nullopt, true, 2, 1), "7", "2"},
        {"uid zero falls to user", rec("", 0, "x9", true, nullopt, nullopt), "x9", nullopt},
        {"text zero is a person", rec("0", nullopt, nullopt, true, nullopt, nullopt), "0", nullopt},
        {"no person at all", rec("", 0, nullopt, true, 1, 1), nullopt, nullopt},
        {"empty user is no person", rec(nullopt, nullopt, "", true, 1, 1), nullopt, nullopt},
        {"no time", rec("1001", 7, nullopt, false, 1, 1), nullopt, nullopt},
        {"punch zero falls to status", rec("5", nullopt, nullopt, true, 0, 1), "5", "1"},
        {"both zero give no event", rec("5", nullopt, nullopt, true, 0, 0), "5", nullopt},
        {"status alone", rec("5", nullopt, nullopt, true, nullopt, 15), "5", "15"},
        {"negative codes are codes", rec("5", nullopt, nullopt, true, -1, 3), "5", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto e = syncsvc::normalise(c.record);
        // Comparing presence first makes both dereferences below valid.
        ASSERT_EQ(e.has_value(), c.person.has_value());
        if (!e) continue;
        EXPECT_EQ(e->person, *c.person);
        EXPECT_EQ(e->event, c.event);
        EXPECT_EQ(e->time, noon());
    }
}

TEST(EventBody, ExactText) {
    EXPECT_EQ(syncsvc::event_body("7", "2026-03-04 12:00:09", std::string("1"), std::string("127.0.0.1")),
              R"({"uid": "7", "timestamp": "2026-03-04 12:00:09", "event": "1", "device_ip": "127.0.0.1"})");
    EXPECT_EQ(syncsvc::event_body("7", "t", nullopt, nullopt),
              R"({"uid": "7", "timestamp": "t", "event": null, "device_ip": null})");
}

TEST(JsonString, EscapesLikeAnAsciiOnlyWriter) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ~ text", R"("plain ~ text")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"Zo\xC3\xAB", R"("Zo\u00eb")"},                    // 2-byte UTF-8
        {"\xE2\x9A\xA0\xEF\xB8\x8F", R"("\u26a0\ufe0f")"},  // 3-byte, two characters
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},          // outside the BMP: a surrogate pair
        {"\xFF"
         "a\xC3",
         R"("\ufffda\ufffd")"},                       // not UTF-8
        {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(syncsvc::json_string(in), out) << out;
}

}  // namespace
