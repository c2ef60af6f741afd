// Live capture: events, acknowledgements, keep-alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "poll_until.hpp"
#include "sim_fixture.hpp"

namespace zk::test {
namespace {

// Polls next_live_record until a record comes or the bound passes.
std::optional<AttendanceRecord> wait_record(Connection& c, int tries = 8) {
    // With the default tuning a quiet call returns after about a second, so 8 tries wait some 8 s.
    // Exceptions are not caught: a broken connection fails the test at once and is not taken for
    // silence.
    for (int i = 0; i < tries; ++i) {
        if (std::optional<AttendanceRecord> r = c.next_live_record()) return r;
    }
    return std::nullopt;
}

TEST(LiveCapture, PunchesArriveAndEveryEventIsAcknowledged) {
    // The two widths are the two event forms: the 32-byte one carries the enrolment number, the
    // 10-byte one only the user slot.
    for (std::size_t width : {32u, 10u}) {
        SCOPED_TRACE(width);
        zksim::SimulatorConfig config;
        config.live_width = width;
        SimFixture f(config);
        Connection c = f.connect();
        c.enable();
        c.start_live_capture();
        EXPECT_FALSE(c.next_live_record());  // nothing yet: an empty item after about a second

        zksim::SimPunch p = sim_punch(7);
        f.sim().inject_punch(p);
        std::optional<AttendanceRecord> r = wait_record(c);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->timestamp, as_date_time(p.time));
        EXPECT_EQ(r->status, p.verify);
        EXPECT_EQ(r->punch, p.punch);
        // Only the field that the event form carries is compared. The default terminal has no
        // users, so a slot cannot be turned into a number here.
        if (width == 32) {
            EXPECT_EQ(r->user_id, p.user_id);
        } else {
            EXPECT_EQ(r->uid, p.uid);
        }
        // Two punches are sent before either is read, so the second must be kept while the first
        // is handed out.
        f.sim().inject_punch(sim_punch(8));
        f.sim().inject_punch(sim_punch(9));
        EXPECT_TRUE(wait_record(c));
        EXPECT_TRUE(wait_record(c));
        // Our acknowledgement may still be on its way: poll with a generous bound.
        test_poll::poll_until(5, [&] { return f.sim().stats().event_acks >= 3; });
        // The poll stops as soon as the count reaches 3, one for the first punch and two for the
        // pair. Equality then also catches an event that was acknowledged twice by that time.
        EXPECT_EQ(f.sim().stats().event_acks, 3);
        c.close();
    }
}

TEST(LiveCapture, IdleConnectionIsProbedAndStaysUp) {
    SimFixture f(zksim::SimulatorConfig{});
    SessionTuning tuning;
    // The idle limit is shorter than the 0.5 s wait of one call, so a call that gets no event
    // outlasts it and a probe falls due.
    tuning.keepalive_idle_seconds = 0.3;
    tuning.live_wait_seconds = 0.5;
    Connection c = f.connect(Transport::tcp, tuning);
    c.start_live_capture();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(c.next_live_record());
    std::vector<std::uint16_t> cmds = f.sim().stats().commands;
    // A probe shows up as a free-sizes request. Four empty calls last about 2 s, which leaves room
    // for more than two probes; the low bound tolerates a slow machine.
    EXPECT_GE(std::count(cmds.begin(), cmds.end(), wire::cmd_get_free_sizes), 2);
    c.close();
}

TEST(LiveCapture, SilentTerminalFailsTheKeepAlive) {
    SimFixture f(zksim::SimulatorConfig{});
    SessionTuning tuning;
    tuning.keepalive_idle_seconds = 0.5;
    Connection c = f.connect(Transport::tcp, tuning);
    c.start_live_capture();
    // Silence begins only after capture has started, so the keep-alive is the first request to go
    // without an answer.
    f.sim().set_fault({zksim::FaultKind::silent, std::nullopt, 0, 0.0});
    expect_failure<TimeoutError>(
        [&] {
            // The first calls may return empty before a probe is due and its 1 s limit has run
            // out. The exception ends the loop early; if all ten calls return, the check fails.
            for (int i = 0; i < 10; ++i) c.next_live_record();
        },
        "terminal did not answer a keep-alive request within 1 s");
}

TEST(LiveCapture, ClosedConnectionFailsTheStream) {
    SimFixture f(zksim::SimulatorConfig{});
    Connection c = f.connect();
    c.start_live_capture();
    f.sim().stop();
    expect_failure<TransportError>(
        [&] {
            // Which call notices the closed connection depends on timing, so several are allowed.
            for (int i = 0; i < 10; ++i) c.next_live_record();
        },
        "closed");
}

TEST(LiveCapture, NotOverUdp) {
    SimFixture f(zksim::SimulatorConfig{});
    Connection c = f.connect(Transport::udp);
    // The refusal must leave the session itself intact, as the normal close after it shows.
    expect_failure<UnsupportedError>([&] { c.start_live_capture(); }, "over UDP is not supported");
    c.close();
}

// ---- events that carry only the user slot (10-byte form)

zksim::SimulatorConfig slot_only_terminal(std::vector<zksim::SimUser> users) {
    zksim::SimulatorConfig config;
    config.live_width = 10;
    config.users = std::move(users);
    return config;
}

// The second is the only part of the time that varies, which lets a test tell two punches of the
// same slot apart.
zksim::SimPunch slot_punch(std::uint16_t uid, int second) {
    zksim::SimPunch p;
    p.uid = uid;
    p.time = {2026, 3, 4, 9, 0, second};
    return p;
}

long user_reads(const zksim::Simulator& sim) {
    // The list is taken once into a local, because both iterators of the count must belong to the
    // same vector.
    const std::vector<std::uint16_t> cmds = sim.stats().commands;
    return std::count(cmds.begin(), cmds.end(), wire::cmd_data_wrrq);
}

TEST(LiveCapture, EventsDuringTheUserReadKeepTheirOrderAndAreNamedToo) {
    SimFixture f(slot_only_terminal(
        {sim_user(1, "1001", "Ann"), sim_user(2, "1002", "Ben"), sim_user(3, "1003", "Cat")}));
    Connection c = f.connect();
    c.start_live_capture();
    // The terminal sends a punch of its first user just before the user list.
    f.sim().set_fault({zksim::FaultKind::event_before_answer, wire::cmd_data_wrrq, 0, 0.0});
    // The first is handed out once the list is read; the second is on its way by then.
    f.sim().inject_punch(slot_punch(2, 1));
    f.sim().inject_punch(slot_punch(3, 2));
    std::vector<std::string> people;
    // At most 8 calls, ending as soon as three people are known; an empty result only uses up a
    // try.
    for (int i = 0; i < 8 && people.size() < 3; ++i) {
        if (std::optional<AttendanceRecord> r = c.next_live_record())
            people.push_back(r->user_id.value_or("-") + "/" + std::to_string(r->uid.value_or(-1)));
    }
    // Slot 2 sets off the read, and slot 1's punch arrives in the middle of it. Slot 2 still comes
    // first because it was waiting for the list, then 3, then 1. The single read counted below
    // names all three.
    EXPECT_EQ(people, (std::vector<std::string>{"1002/2", "1003/3", "1001/1"}));
    EXPECT_EQ(user_reads(f.sim()), 1);
    EXPECT_TRUE(c.take_notices().empty());
    c.close();
}

TEST(LiveCapture, UnknownSlotsCostAReadEachWithinTheBudgetAndAreToldOncePerSlot) {
    SimFixture f(slot_only_terminal({sim_user(1, "1001", "Ann")}));
    SessionTuning tuning;
    // Two extra reads, with the next one earned only after 3600 s, so none is added while the test
    // runs.
    tuning.slot_rereads = {2, 3600.0};
    tuning.live_wait_seconds = 0.2;
    Connection c = f.connect(Transport::tcp, tuning);
    c.start_live_capture();
    // A flood: 20 unknown slots, each twice, around one that is known.
    std::vector<std::uint16_t> slots = {1};
    // Gives 1 + 20 × 2 = 41 punches, in the order 1, 100, 100, 101, 101 and so on.
    for (std::uint16_t s = 100; s < 120; ++s) slots.insert(slots.end(), {s, s});
    for (std::size_t i = 0; i < slots.size(); ++i) f.sim().inject_punch(slot_punch(slots[i], 0));
    std::vector<AttendanceRecord> records;
    for (int i = 0; i < 100 && records.size() < slots.size(); ++i) {
        if (std::optional<AttendanceRecord> r = c.next_live_record()) records.push_back(std::move(*r));
    }
    // Has to stop the test on a mismatch, since the lines below index both lists by the same
    // position.
    ASSERT_EQ(records.size(), slots.size());
    EXPECT_EQ(records[0].user_id, "1001");
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].uid, slots[i]);
        EXPECT_FALSE(records[i].user_id) << i;
    }
    // The first read, then one each for slots 100 and 101; the budget is spent.
    EXPECT_EQ(user_reads(f.sim()), 3);
    std::vector<std::string> notices = c.take_notices();
    // 20 notices for 40 unnamed punches: a repeat of the same slot adds none. Slots 102 to 119 are
    // told as well, although the budget allowed no read for them.
    ASSERT_EQ(notices.size(), 20u);
    EXPECT_EQ(
        notices[0],
        "user slot 100 is not in the terminal's user list, so its punches are uploaded under the slot "
        "number 100 instead of an enrolment number; check that the person is enrolled on this terminal");
    EXPECT_EQ(notices[19].rfind("user slot 119 is not", 0), 0u) << notices[19];
    c.close();
}

TEST(LiveCapture, UserListThatCannotBeReadLeavesTheSlotAndIsToldOnce) {
    SimFixture f(slot_only_terminal({sim_user(1, "1001", "Ann")}));
    Connection c = f.connect();
    c.start_live_capture();
    f.sim().set_fault({zksim::FaultKind::error_reply, wire::cmd_data_wrrq, 0, 0.0});
    f.sim().inject_punch(slot_punch(1, 1));
    f.sim().inject_punch(slot_punch(1, 2));
    // Both punches must come out in order and with their slot, even though the list they need is
    // refused.
    for (int second : {1, 2}) {
        std::optional<AttendanceRecord> r = wait_record(c);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->timestamp->second, second);
        EXPECT_EQ(r->uid, 1);
        EXPECT_FALSE(r->user_id);
    }
    std::vector<std::string> notices = c.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(
        notices[0],
        "the terminal's user list could not be read (terminal refused read users), so punches that carry "
        "only a user slot are uploaded under the slot number instead of an enrolment number until the "
        "list can be read");
    // Live capture goes on, and a list that can be read again names the slot.
    f.sim().clear_fault();
    f.sim().inject_punch(slot_punch(1, 3));
    std::optional<AttendanceRecord> r = wait_record(c);
    ASSERT_TRUE(r);
    // A failed read is not remembered as an answer for slot 1: the next punch tries again and gets
    // the number.
    EXPECT_EQ(r->user_id, "1001");
    c.close();
}

}  // namespace
}  // namespace zk::test
