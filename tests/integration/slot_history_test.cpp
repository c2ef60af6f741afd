// 8-byte records read pass after pass while slots change hands: a punch is
// named by the holder of its slot when it was made, as far as the reads
// before show it, and one whose holder cannot be told is left unnamed.
#include "zk/slot_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim_fixture.hpp"

namespace zk::test {
namespace {

struct Punch {
    std::uint16_t slot;
    int minute;  // of 2026-12-19 09:00
};

struct Read {
    std::vector<std::pair<std::uint16_t, const char*>> users;  // slot, enrolment number
    std::vector<Punch> log;                                    // the whole log at this read
    std::vector<const char*> named;    // per record: its enrolment number, "?" for no person
    std::vector<const char*> notices;  // each a part of one notice, in order
};

struct Case {
    const char* what;
    std::vector<Read> reads;
};

zksim::SimPunch sim_punch_of(const Punch& p) {
    zksim::SimPunch s;
    s.uid = p.slot;
    s.time = {2026, 12, 19, 9 + p.minute / 60, p.minute % 60, 0};
    return s;
}

void expect_read(Connection& conn, SlotHistory& history, const Read& r) {
    const AttendanceLog log = conn.read_attendance(history);
    ASSERT_EQ(log.size(), r.named.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        const AttendanceRecord record = log[i];
        SCOPED_TRACE("record " + std::to_string(i));
        if (std::string(r.named[i]) == "?") {
            EXPECT_FALSE(record.user_id);
            EXPECT_FALSE(record.uid);  // nothing sync could upload it under
        } else {
            EXPECT_EQ(record.user_id, std::optional<std::string>(r.named[i]));
        }
    }
    const std::vector<std::string> notices = conn.take_notices();
    ASSERT_EQ(notices.size(), r.notices.size()) << ::testing::PrintToString(notices);
    for (std::size_t i = 0; i < notices.size(); ++i)
        EXPECT_NE(notices[i].find(r.notices[i]), std::string::npos) << notices[i];
}

TEST(SlotHistory, PunchesStayWithTheHolderOfTheirSlotAtTheTime) {
    const char* b_to_c =
        "user slot 2 changed hands (1002 → 2002): its punches up to 2026-12-19 09:01:00 stay with 1002";
    const Case cases[] = {
        {"a slot moved to another person (slot 1 unchanged)",
         {{{{1, "1001"}, {2, "1002"}}, {{2, 0}, {1, 0}, {2, 1}}, {"1002", "1001", "1002"}, {}},
          {{{1, "1001"}, {2, "2002"}},
           {{2, 0}, {1, 0}, {2, 1}, {2, 10}},
           {"1002", "1001", "1002", "?"},
           {b_to_c}},
          {{{1, "1001"}, {2, "2002"}},
           {{2, 0}, {1, 0}, {2, 1}, {2, 10}, {2, 20}},
           {"1002", "1001", "1002", "?", "2002"},
           {}}}},
        {"the stored punches between two reads are told with their span",
         {{{{2, "1002"}}, {{2, 1}}, {"1002"}, {}},
          {{{2, "2002"}},
           {{2, 1}, {2, 4}, {2, 9}},
           {"1002", "?", "?"},
           {"user slot 2 changed hands (1002 → 2002): its punches up to 2026-12-19 09:01:00 stay with 1002; "
            "its 2 punches from 2026-12-19 09:04:00 to 2026-12-19 09:09:00 are not uploaded"}}}},
        {"three holders in turn",
         {{{{2, "1002"}}, {{2, 1}}, {"1002"}, {}},
          {{{2, "2002"}}, {{2, 1}, {2, 5}}, {"1002", "?"}, {b_to_c}},
          {{{2, "2002"}}, {{2, 1}, {2, 5}, {2, 15}}, {"1002", "?", "2002"}, {}},
          {{{2, "3002"}},
           {{2, 1}, {2, 5}, {2, 15}, {2, 25}},
           {"1002", "?", "2002", "?"},
           {"user slot 2 changed hands (2002 → 3002): its punches up to 2026-12-19 09:15:00 stay with 2002"}},
          {{{2, "3002"}},
           {{2, 1}, {2, 5}, {2, 15}, {2, 25}, {2, 35}},
           {"1002", "?", "2002", "?", "3002"},
           {}}}},
        {"a deleted user keeps the old punches, without a missing-slot notice",
         {{{{1, "1001"}, {2, "1002"}}, {{2, 1}}, {"1002"}, {}},
          {{{1, "1001"}},
           {{2, 1}},
           {"1002"},
           {"user slot 2 changed hands (1002 → no one): its punches up to"}},
          {{{1, "1001"}}, {{2, 1}}, {"1002"}, {}}}},
        {"the clock set back: order in the log, not the time, ends the earlier holder's punches",
         {{{{2, "1002"}}, {{2, 1}}, {"1002"}, {}},
          {{{2, "2002"}}, {{2, 1}, {2, 5}}, {"1002", "?"}, {b_to_c}},
          {{{2, "2002"}}, {{2, 1}, {2, 5}, {2, 0}}, {"1002", "?", "2002"}, {}}}},
        {"a log that drops its oldest records, then is cleared with the clock set back",
         {{{{2, "1002"}}, {{2, 0}, {2, 1}}, {"1002", "1002"}, {}},
          {{{2, "2002"}}, {{2, 0}, {2, 1}, {2, 5}}, {"1002", "1002", "?"}, {b_to_c}},
          {{{2, "2002"}}, {{2, 1}, {2, 5}, {2, 9}}, {"1002", "?", "2002"}, {}},
          {{{2, "2002"}}, {{2, 5}, {2, 9}, {2, 12}}, {"?", "2002", "2002"}, {}},
          {{{2, "2002"}}, {}, {}, {}},
          {{{2, "2002"}}, {{2, 0}}, {"2002"}, {}}}},
        {"a change seen while the log is empty leaves the later punches unnamed once",
         {{{{2, "1002"}}, {{2, 1}}, {"1002"}, {}},
          {{{2, "1002"}}, {}, {}, {}},
          {{{2, "2002"}},
           {{2, 7}},
           {"?"},
           {"user slot 2 changed hands (1002 → 2002); its 1 punch from 2026-12-19 09:07:00 to 2026-12-19 "
            "09:07:00 are not uploaded"}},
          {{{2, "2002"}}, {{2, 7}, {2, 8}}, {"?", "2002"}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zksim::SimulatorConfig config;
        config.attendance_width = 8;
        SimFixture f(config);
        SlotHistory history;
        for (std::size_t n = 0; n < c.reads.size(); ++n) {
            SCOPED_TRACE("read " + std::to_string(n + 1));
            const Read& r = c.reads[n];
            std::vector<zksim::SimUser> users;
            for (const auto& [slot, id] : r.users) users.push_back(sim_user(slot, id, "P" + std::string(id)));
            f.sim().set_users(users);
            std::vector<zksim::SimPunch> log;
            for (const Punch& p : r.log) log.push_back(sim_punch_of(p));
            f.sim().set_attendance(log);
            // A connection per read, as the backfill opens one per pass.
            Connection conn = f.connect();
            expect_read(conn, history, r);
            conn.close();
        }
    }
}

}  // namespace
}  // namespace zk::test
