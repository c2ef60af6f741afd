// Live capture: events, acknowledgements, keep-alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "sim_fixture.hpp"

namespace zk::test {
namespace {

// Polls next_live_record until a record comes or the bound passes.
std::optional<AttendanceRecord> wait_record(Connection& c, int tries = 8) {
    for (int i = 0; i < tries; ++i) {
        if (std::optional<AttendanceRecord> r = c.next_live_record()) return r;
    }
    return std::nullopt;
}

TEST(LiveCapture, PunchesArriveAndEveryEventIsAcknowledged) {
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
        if (width == 32) {
            EXPECT_EQ(r->user_id, p.user_id);
        } else {
            EXPECT_EQ(r->uid, p.uid);
        }
        f.sim().inject_punch(sim_punch(8));
        f.sim().inject_punch(sim_punch(9));
        EXPECT_TRUE(wait_record(c));
        EXPECT_TRUE(wait_record(c));
        // Our acknowledgement may still be on its way: poll with a generous bound.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (f.sim().stats().event_acks < 3 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(f.sim().stats().event_acks, 3);
        c.close();
    }
}

TEST(LiveCapture, IdleConnectionIsProbedAndStaysUp) {
    SimFixture f(zksim::SimulatorConfig{});
    SessionTuning tuning;
    tuning.keepalive_idle_seconds = 0.3;
    tuning.live_wait_seconds = 0.5;
    Connection c = f.connect(Transport::tcp, tuning);
    c.start_live_capture();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(c.next_live_record());
    std::vector<std::uint16_t> cmds = f.sim().stats().commands;
    EXPECT_GE(std::count(cmds.begin(), cmds.end(), wire::cmd_get_free_sizes), 2);
    c.close();
}

TEST(LiveCapture, SilentTerminalFailsTheKeepAlive) {
    SimFixture f(zksim::SimulatorConfig{});
    SessionTuning tuning;
    tuning.keepalive_idle_seconds = 0.5;
    Connection c = f.connect(Transport::tcp, tuning);
    c.start_live_capture();
    f.sim().set_fault({zksim::FaultKind::silent, std::nullopt, 0, 0.0});
    expect_failure<TimeoutError>(
        [&] {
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
            for (int i = 0; i < 10; ++i) c.next_live_record();
        },
        "closed");
}

TEST(LiveCapture, NotOverUdp) {
    SimFixture f(zksim::SimulatorConfig{});
    Connection c = f.connect(Transport::udp);
    expect_failure<UnsupportedError>([&] { c.start_live_capture(); }, "over UDP is not supported");
    c.close();
}

}  // namespace
}  // namespace zk::test
