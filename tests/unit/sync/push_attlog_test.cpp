/*
 * Turns the text body of an attendance upload into punches and checks what becomes of each kind of
 * line. parse_attlog returns either a batch or AttlogTooLong; most tests reach it through parsed,
 * which insists on the batch. Within a batch a line that isn't blank ends up as a punch or as an
 * unreadable line with a reason, and lines() counts the two together. Line numbers start at 1 and
 * count the blank lines too, so that they fit the body as it was sent.
 */
#include <gtest/gtest.h>

#include <variant>

#include "syncsvc/push/attlog.hpp"

namespace {

using syncsvc::push::AttlogBatch;
using syncsvc::push::parse_attlog;

// The expectation prints the body when the result is the other alternative. std::get then throws,
// which ends the calling test, so callers can use the batch without checking again.
AttlogBatch parsed(const std::string& body) {
    auto result = parse_attlog(body);
    EXPECT_TRUE(std::holds_alternative<AttlogBatch>(result)) << body;
    return std::get<AttlogBatch>(result);
}

// Tabs part the fields: PIN, time, state, verify. The third becomes punch and the fourth status,
// so "1\t15" gives punch 1 and status 15. Further fields leave these values as they are, and uid
// stays unset in all cases.
TEST(PushAttlog, FieldsBecomeTheRecordTheWorkersForward) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<int> punch;
        std::optional<int> status;
    };
    const std::vector<Case> cases = {
        {"four fields", "1001\t2026-03-04 12:00:09\t1\t15", 1, 15},
        {"a face terminal's ten", "1001\t2026-03-04 12:00:09\t1\t15\t\t0\t0\t\t\t43", 1, 15},
        {"twelve, with offset and data", "1001\t2026-03-04 12:00:09\t0\t4\t\t0\t0\t0\t36.5\t\t+28800\teyJ9",
         0, 4},
        {"empty state and verify are absent", "1001\t2026-03-04 12:00:09\t\t", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const AttlogBatch batch = parsed(c.line + "\n");
        ASSERT_EQ(batch.punches.size(), 1u) << c.what;
        const zk::AttendanceRecord& r = batch.punches[0].record;
        EXPECT_EQ(r.user_id, "1001") << c.what;
        // Fatal, because the next line dereferences the timestamp.
        ASSERT_TRUE(r.timestamp) << c.what;
        EXPECT_EQ(*r.timestamp, (zk::DateTime{2026, 3, 4, 12, 0, 9})) << c.what;
        EXPECT_EQ(r.punch, c.punch) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_FALSE(r.uid) << c.what;
    }
}

// Both LF and CR LF end a line, and the last line needs neither. A line that holds just a CR
// counts as blank, so it gives no punch and no unreadable entry.
TEST(PushAttlog, LineEndsAndBlankLines) {
    const std::string a = "1\t2026-03-04 12:00:09\t0\t1";
    const std::string b = "2\t2026-03-04 12:00:10\t1\t1";
    struct Case {
        const char* what;
        std::string body;
        std::size_t punches;
        std::size_t second_line;  // line number of the second punch, 0: none
    };
    const std::vector<Case> cases = {
        {"empty body", "", 0, 0},
        {"only line ends", "\n\r\n\n", 0, 0},
        {"LF", a + "\n" + b + "\n", 2, 2},
        {"CR LF", a + "\r\n" + b + "\r\n", 2, 2},
        {"last line without LF", a + "\n" + b, 2, 2},
        {"blank line between keeps numbers", a + "\n\n" + b + "\n", 2, 3},
    };
    for (const Case& c : cases) {
        const AttlogBatch batch = parsed(c.body);
        EXPECT_EQ(batch.punches.size(), c.punches) << c.what;
        EXPECT_TRUE(batch.unreadable.empty()) << c.what;
        EXPECT_EQ(batch.lines(), c.punches) << c.what;
        if (c.second_line) {
            ASSERT_EQ(batch.punches.size(), 2u) << c.what;
            EXPECT_EQ(batch.punches[1].line, c.second_line) << c.what;
            EXPECT_EQ(batch.punches[1].record.user_id, "2") << c.what;
        }
    }
}

// What makes a line unreadable: fewer than four fields, a blank or overlong PIN, a time in another
// form or one that doesn't exist, or a state or verify that is no plain number. "garbage" has no
// tab and so counts as 1 field.
TEST(PushAttlog, UnreadableLinesAreNamedWithTheirNumbers) {
    struct Case {
        const char* what;
        std::string line;
        const char* reason_has;
    };
    const std::vector<Case> cases = {
        {"no PIN", "\t2026-03-04 12:00:09\t0\t1", "no PIN"},
        {"blank PIN", "  \t2026-03-04 12:00:09\t0\t1", "no PIN"},
        {"too few fields", "1001\t2026-03-04 12:00:09\t0", "3 fields"},
        {"no tabs at all", "garbage", "1 fields"},
        {"impossible date", "1001\t2026-02-30 12:00:09\t0\t1", "'2026-02-30 12:00:09' is no date"},
        {"impossible hour", "1001\t2026-03-04 24:00:00\t0\t1", "is no date"},
        {"year zero", "1001\t0000-03-04 12:00:00\t0\t1", "is no date"},
        {"other time form", "1001\t2026/03/04 12:00:09\t0\t1", "is no date"},
        {"state not a number", "1001\t2026-03-04 12:00:09\tin\t1", "state 'in'"},
        {"negative verify", "1001\t2026-03-04 12:00:09\t0\t-1", "verify '-1'"},
        {"PIN too long", std::string(65, '7') + "\t2026-03-04 12:00:09\t0\t1", "longer than a PIN"},
    };
    for (const Case& c : cases) {
        const AttlogBatch batch = parsed("1\t2026-03-04 12:00:09\t0\t1\n" + c.line + "\n");
        EXPECT_EQ(batch.punches.size(), 1u) << c.what;
        ASSERT_EQ(batch.unreadable.size(), 1u) << c.what;
        EXPECT_EQ(batch.unreadable[0].line, 2u) << c.what;
        EXPECT_NE(batch.unreadable[0].reason.find(c.reason_has), std::string::npos)
            << c.what << ": " << batch.unreadable[0].reason;
        EXPECT_EQ(batch.lines(), 2u) << c.what;
    }
}

// A body with exactly max_attlog_lines lines is still read; one more line turns the whole body
// into AttlogTooLong, and no part of it comes back as a batch. The extra "x" is no punch, so
// unreadable lines count towards the bound as well.
TEST(PushAttlog, ABatchPastTheLineBoundIsRefusedWhole) {
    std::string body;
    for (std::size_t i = 0; i < syncsvc::push::max_attlog_lines; ++i)
        body += "1\t2026-03-04 12:00:09\t0\t1\n";
    EXPECT_TRUE(
        std::holds_alternative<AttlogBatch>(parse_attlog(body + "\n\n")));  // blank lines do not count
    EXPECT_TRUE(std::holds_alternative<syncsvc::push::AttlogTooLong>(parse_attlog(body + "x\n")));
}

}  // namespace
