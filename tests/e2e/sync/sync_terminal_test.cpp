// The workers against terminals that are missing, break, or are many.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

// A loopback port with nothing listening on it.
int closed_port() {
    // Only asks the system for a port number: the socket is bound but never listens, and it is
    // closed before the return. Nothing reserves the number afterwards, so callers use it straight
    // away.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // sin_port is still 0 from the empty initializer, so bind picks any free port. getsockname
    // then writes the chosen one back into addr, in network byte order.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The listener's messages (not the backfill worker's) with the failure text cut off.
std::vector<std::string> listener_steps(const std::string& output) {
    std::vector<std::string> steps;
    // Each message is taken by copy, because the device error line is shortened in place below.
    for (auto m : messages_starting(output, "[127.0.0.1] ")) {
        if (m.rfind("[127.0.0.1] OLD_SYNC", 0) == 0 || m.rfind("[127.0.0.1] API", 0) == 0) continue;
        // Only the prefix is kept, so that callers can compare whole lists of steps without
        // knowing the system's wording of the error.
        if (m.rfind("[127.0.0.1] device error: ", 0) == 0) m = "[127.0.0.1] device error: ";
        steps.push_back(m);
    }
    return steps;
}

// The delay doubles after each failed attempt: 1, 2, 4, 8. The line waited for comes after 1 + 2 +
// 4 = 7 seconds of delays, and the stop is sent while the last delay has just begun.
TEST_F(SyncService, UnreachableTerminalGetsTheBackoffAndAStopDuringADelayIsNotWaitedFor) {
    start_sync("DEVICE_IP=127.0.0.1\nDEVICE_PORT=" + std::to_string(closed_port()) + "\n");
    ASSERT_TRUE(wait_for("[127.0.0.1] reconnecting in 8 seconds...", 60)) << output();
    const auto stop_started = std::chrono::steady_clock::now();
    // The listener sleeps 8 seconds: the supervisor gives up on it after 5.
    ASSERT_EQ(interrupt_and_wait(15), 0) << output();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_started, std::chrono::seconds(12));

    // Four cycles of three messages make 12 steps. The list is compared whole after the exit, so a
    // fifth attempt or a "connected" line would fail it too.
    const std::vector<std::string> cycle_end = {
        "reconnecting in 1 seconds...", "reconnecting in 2 seconds...", "reconnecting in 4 seconds...",
        "reconnecting in 8 seconds..."};
    std::vector<std::string> expected;
    for (const auto& end : cycle_end) {
        expected.insert(expected.end(),
                        {"[127.0.0.1] connecting...", "[127.0.0.1] device error: ", "[127.0.0.1] " + end});
    }
    EXPECT_EQ(listener_steps(output()), expected);

    // Unlike the listener, the backfill worker tries once and does not retry: two messages, the
    // second with a reason after its prefix.
    const auto backfill = messages_starting(output(), "[127.0.0.1] OLD_SYNC");
    ASSERT_EQ(backfill.size(), 2u) << output();
    EXPECT_EQ(backfill[0], "[127.0.0.1] OLD_SYNC connecting...");
    EXPECT_EQ(backfill[1].rfind("[127.0.0.1] OLD_SYNC error: ", 0), 0u);
    EXPECT_GT(backfill[1].size(), std::string("[127.0.0.1] OLD_SYNC error: ").size());
    EXPECT_EQ(messages_of(output()).back(), "All stopped.");
}

TEST_F(SyncService, AStopGivesAllBusyWorkersTheirFiveSecondsAtOnce) {
    // Every upload waits out its 10 s limit, so each pass runs for half a minute.
    service_->set_event_answer({200, "late", "text/plain", 30.0});
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0), punch(2, "1002", at(8, 1, 0), 1, 0),
                         punch(3, "1003", at(8, 2, 0), 1, 0)};
    const std::vector<std::string> ips = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    int port = 0;
    // The first call passes port 0 and the returned number is handed to the others. DEVICE_PORT is
    // one setting for all terminals, so they differ by address alone.
    for (const auto& ip : ips) port = start_terminal(config, ip, port).port();
    start_sync(env_for_terminals());
    for (const auto& ip : ips) ASSERT_TRUE(wait_for("[" + ip + "] OLD_SYNC found 3 records")) << output();
    // One request for each of the four terminals, so the stop arrives while the passes are held up
    // in uploads and not before them.
    ASSERT_TRUE(service_->wait_for_requests(ips.size(), 30));

    const auto stop_started = std::chrono::steady_clock::now();
    // 40 s is more than the 20 s of a stop that waits for the passes in turn, so such a stop fails
    // on the measured time below and not on a missing exit.
    ASSERT_EQ(interrupt_and_wait(40), 0) << output();
    // Waited for one after the other, the four passes would hold the stop for 20 s.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_started).count(), 12.0);
    EXPECT_EQ(messages_of(output()).back(), "All stopped.");
}

// A connection that worked sets the delay back to its start. The terminal breaks twice, and both
// breaks must show the same steps, so the second does not go on from the delay the first had
// reached.
TEST_F(SyncService, ConnectionThatWorkedAndBrokeIsRetriedAfterOneSecond) {
    // The program starts first, so that it holds none of the simulators' sockets.
    const int port = closed_port();
    start_sync("DEVICE_IP=127.0.0.1\nDEVICE_PORT=" + std::to_string(port) + "\n");
    start_terminal({}, "127.0.0.1", port);
    ASSERT_TRUE(wait_for("[127.0.0.1] connected. listening for live events...")) << output();
    terminals_.back()->stop();
    // The 2 second line means that the retry after 1 second has already failed. Starting the
    // terminal earlier could let that retry succeed, and the steps compared below would differ.
    ASSERT_TRUE(wait_for("[127.0.0.1] reconnecting in 2 seconds...")) << output();
    start_terminal({}, "127.0.0.1", port);  // the terminal is back
    // The whole log is searched, so the second round has to wait for a count of 2; the lines of
    // the first round are still there.
    ASSERT_TRUE(wait_count("[127.0.0.1] connected. listening for live events...", 2)) << output();
    terminals_.back()->stop();
    ASSERT_TRUE(wait_count("[127.0.0.1] reconnecting in 2 seconds...", 2)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    // From each working connection on: broken, 1 second, one failed attempt, 2 seconds.
    const auto steps = listener_steps(output());
    // Steps before a connection are left out of the comparison: the program starts ahead of the
    // simulator, so the number of failed attempts before the first connection is not fixed.
    const std::vector<std::string> after_connected = {"[127.0.0.1] connected. listening for live events...",
                                                      "[127.0.0.1] device error: ",
                                                      "[127.0.0.1] reconnecting in 1 seconds...",
                                                      "[127.0.0.1] connecting...",
                                                      "[127.0.0.1] device error: ",
                                                      "[127.0.0.1] reconnecting in 2 seconds..."};
    int seen = 0;
    for (auto at = steps.begin(); at != steps.end(); ++at) {
        if (*at != after_connected.front()) continue;
        ++seen;
        // Stops the test when fewer than six steps are left, since the range built on the next
        // line would run past the end.
        ASSERT_GE(steps.end() - at, static_cast<long>(after_connected.size())) << output();
        EXPECT_EQ(std::vector<std::string>(at, at + after_connected.size()), after_connected) << output();
    }
    // Without this count a log with no connection at all would pass, as the loop would compare
    // nothing.
    EXPECT_EQ(seen, 2);
}

TEST_F(SyncService, TwoTerminalsGetTwoWorkersEachAndSigtermStops) {
    zksim::SimulatorConfig first;
    first.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0)};
    const int port = start_terminal(first).port();
    zksim::SimulatorConfig second;
    second.attendance = {punch(1, "2001", at(8, 0, 0), 1, 0)};
    start_terminal(second, "127.0.0.2", port);
    // The spaces and empty items are deliberate: the list must come out as exactly two addresses,
    // which the "Started threads" lines below confirm.
    start_sync("DEVICE_IP=  127.0.0.1 ,, 127.0.0.2 ,,\nDEVICE_PORT=" + std::to_string(port) + "\n");

    for (const std::string ip : {"127.0.0.1", "127.0.0.2"}) {
        ASSERT_TRUE(wait_for("[" + ip + "] connected. listening for live events...")) << output();
        ASSERT_TRUE(wait_for("[" + ip + "] OLD_SYNC found 1 records")) << output();
    }
    ASSERT_TRUE(service_->wait_for_requests(2, 30));
    // Windows has no SIGTERM (Wine ends the process without a handler).
    if (e2e::target_is_windows()) {
        sync_->interrupt();
    } else {
        sync_->terminate();
    }
    ASSERT_EQ(sync_->wait_exit(12), 0) << output();

    EXPECT_EQ(messages_starting(output(), "Started threads for device "),
              (std::vector<std::string>{"Started threads for device 127.0.0.1",
                                        "Started threads for device 127.0.0.2"}));
    // The listener and the backfill worker each open a connection of their own, hence at least two
    // per terminal.
    for (const auto& t : terminals_) EXPECT_GE(t->stats().connections, 2) << t->address();
    std::vector<std::string> bodies;
    for (const auto& r : service_->requests()) bodies.push_back(r.body);
    // The terminals' workers run side by side, so the order of arrival is not fixed. Sorted, the
    // body with uid 1001 comes before the one with 2001.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(
        bodies,
        (std::vector<std::string>{
            R"({"uid": "1001", "timestamp": "2026-03-04 08:00:00", "event": "1", "device_ip": "127.0.0.1"})",
            R"({"uid": "2001", "timestamp": "2026-03-04 08:00:00", "event": "1", "device_ip": "127.0.0.2"})"}));
}

}  // namespace
}  // namespace sync_e2e
