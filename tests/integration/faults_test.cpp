// Each simulator fault gives a clear, distinct error in bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "poll_until.hpp"
#include "sim_fixture.hpp"

namespace zk::test {
namespace {

using zksim::Fault;
using zksim::FaultKind;

// Two users and five punches keep each read short. The count of five is relied on below:
// EventBeforeAnswerIsAcknowledgedAndTheAnswerStillMatches expects exactly 5 records.
zksim::SimulatorConfig small_terminal() {
    zksim::SimulatorConfig c;
    c.users = {sim_user(1, "1", "A"), sim_user(2, "2", "B")};
    for (int i = 0; i < 5; ++i) c.attendance.push_back(sim_punch(i));
    return c;
}

// Each TEST_P body runs once per transport, and gtest builds a new fixture object for every run.
// So a fault left set at the end of one test cannot reach the next.
class Faults : public testing::TestWithParam<Transport> {
protected:
    SimFixture f{small_terminal()};
    Transport transport() const { return GetParam(); }
    // Reaches only the simulator in f; a test that builds its own SimFixture must call set_fault
    // on that one. The tests connect before they call this, so that the fault meets the operation
    // under test and not the handshake.
    void set(FaultKind kind, std::optional<std::uint16_t> command, int after = 0, double delay = 0.0) {
        f.sim().set_fault(Fault{kind, command, after, delay});
    }
};

TEST_P(Faults, LateReplyIsATimeout) {
    Connection c = f.connect(transport());
    set(FaultKind::reply_late, wire::cmd_disable_device, 0, 2.5);
    // The reply is held back for 2.5 s, well past the 1 s limit in the message, so the client has
    // to give up before it comes.
    expect_failure<TimeoutError>([&] { c.disable(); }, "no answer to disable (command 1003) within 1 s");
}

TEST_P(Faults, NeverReplyIsATimeout) {
    Connection c = f.connect(transport());
    set(FaultKind::never_reply, wire::cmd_get_free_sizes);
    // The read asks for the free sizes before it fetches records, so it stops at that first step.
    // The message names the step as well as the operation.
    expect_failure<TimeoutError>([&] { c.read_attendance(); }, "no answer to read attendance (free sizes)");
    // The connection is not trusted afterwards.
    expect_failure<TransportError>([&] { c.enable(); }, "unusable after an earlier failure");
    // Closing must stay quiet even after the failure, so that a caller can clean up without a
    // second exception.
    EXPECT_NO_THROW(c.close());
}

TEST_P(Faults, WrongReplyIdIsAProtocolError) {
    Connection c = f.connect(transport());
    set(FaultKind::wrong_reply_id, wire::cmd_enable_device);
    expect_failure<ProtocolError>([&] { c.enable(); }, "does not match request");
}

TEST_P(Faults, BadChecksumIsAProtocolError) {
    Connection c = f.connect(transport());
    set(FaultKind::bad_checksum, wire::cmd_disable_device);
    expect_failure<ProtocolError>([&] { c.disable(); }, "checksum");
}

TEST_P(Faults, ErrorReplyNamesTheOperation) {
    Connection c = f.connect(transport());
    c.read_users();
    set(FaultKind::error_reply, wire::cmd_delete_user);
    expect_failure<RefusedError>([&] { c.delete_user(2); }, "terminal refused delete user");
    set(FaultKind::error_reply, wire::cmd_user_wrq);
    // Only user_id is filled in. Number 9 belongs to neither of the two users, so this is a new
    // entry and not an update.
    TerminalUser u;
    u.user_id = "9";
    expect_failure<RefusedError>([&] { c.write_user(u); }, "terminal refused write user");
    f.sim().clear_fault();
    c.close();  // a refusal leaves the connection usable
}

TEST_P(Faults, RequiredKeyIsUnsupported) {
    // The member f is already running with the plain configuration when the body starts, so a
    // terminal that asks for a key needs a simulator of its own. The error has to come out of
    // connect itself.
    zksim::SimulatorConfig config = small_terminal();
    config.require_key = true;
    SimFixture keyed(config);
    expect_failure<UnsupportedError>([&] { keyed.connect(transport()); },
                                     "requires a communication key, which is not supported");
}

TEST_P(Faults, StaleAckBeforeExitIsSkipped) {
    Connection c = f.connect(transport());
    c.read_attendance();
    set(FaultKind::stale_ack_before_exit, wire::cmd_exit);
    // An acknowledgement that belongs to no open request arrives ahead of the answer to the exit
    // command. Taking it for that answer, or failing on it, would break an orderly close.
    EXPECT_NO_THROW(c.close());
}

TEST_P(Faults, FaultInTheMiddleOfABulkRead) {
    zksim::SimulatorConfig config;
    for (int i = 0; i < 5000; ++i) config.attendance.push_back(sim_punch(i));  // 200 KB: several slices
    SimFixture big(config);
    Connection c = big.connect(transport());
    // With 2 as the third value the fault waits until some data requests have been answered, so
    // the read is cut off partway and not at its start. The 1504 in the expected message is the
    // code of the request left without an answer.
    big.sim().set_fault(Fault{FaultKind::never_reply, wire::cmd_data_rdy, 2, 0.0});
    expect_failure<TimeoutError>([&] { c.read_attendance(); }, "no answer to read attendance (command 1504)");
}

// Every packet comes in time, but the read never completes: the whole read
// is bounded. Only the error is checked, not how long it took.
TEST_P(Faults, BulkReadThatMakesNoProgressEnds) {
    zksim::SimulatorConfig config;
    // 50 records of 40 bytes and 4 bytes in front make the 2004 named in the expected message.
    for (int i = 0; i < 50; ++i) config.attendance.push_back(sim_punch(i));  // 2004 bytes: one slice
    SimFixture slow(config);
    struct Case {
        FaultKind kind;
        const char* error;
    };
    // The two cases end by different rules. Packets without data are counted, and at one every 5
    // ms the 17th comes after about 0.1 s, long before the time bound. Packets with a little data
    // do count as progress, so only the clock can end that read.
    for (Case k :
         {Case{FaultKind::empty_data, "read attendance makes no progress: 17 CMD_DATA packets came without"},
          Case{FaultKind::tiny_data,
               "read attendance: the dataset of 2004 bytes did not arrive within 2 s"}}) {
        SCOPED_TRACE(k.error);
        // A byte every 5 ms would take 10 s; the bound for one slice is 4 answer limits.
        slow.sim().set_fault(Fault{k.kind, wire::cmd_data_rdy, 0, 0.005});
        // The answer limit is 0.5 s here, and four of them give the 2 s in the message. Each case
        // opens a new connection because a failed one cannot be used again.
        Connection c = slow.connect(transport(), {}, 0.5);
        // The expected exception type is a template argument, not a value that the table could
        // hold, hence the branch.
        if (k.kind == FaultKind::empty_data) {
            expect_named_failure<ProtocolError>([&] { c.read_attendance(); }, k.error);
        } else {
            expect_named_failure<TimeoutError>([&] { c.read_attendance(); }, k.error);
        }
    }
}

TEST_P(Faults, EventBeforeAnswerIsAcknowledgedAndTheAnswerStillMatches) {
    Connection c = f.connect(transport());
    set(FaultKind::event_before_answer, std::nullopt);
    c.disable();
    EXPECT_EQ(c.read_attendance().size(), 5u);
    f.sim().clear_fault();
    c.close();
    // The acknowledgement may reach the simulator after close has returned. The result of the poll
    // is ignored; the check below decides.
    test_poll::poll_until(5, [&] { return f.sim().stats().event_acks > 0; });
    EXPECT_GT(f.sim().stats().event_acks, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, Faults, testing::Values(Transport::tcp, Transport::udp),
                         [](const testing::TestParamInfo<Transport>& info) {
                             // gtest uses this text as the test's suffix and accepts only letters,
                             // digits and underscores, different for each value.
                             return transport_name(info.param);
                         });

// Faults of the byte stream and the connection: TCP only.
TEST(StreamFaults, RefusedConnection) {
    SimFixture f{small_terminal()};
    // Set before connecting, unlike most faults here, because opening the connection is the step
    // that has to fail.
    f.sim().set_fault(Fault{FaultKind::refuse, std::nullopt, 0, 0.0});
    expect_failure<TransportError>([&] { f.connect(); }, "connection refused");
}

TEST(StreamFaults, EachFaultOfAnOpenConnectionGivesItsError) {
    using Check = void (*)(const std::function<void()>&, const std::string&, double);
    // Holding the operation and the check as plain function pointers lets one table mix exception
    // types. The lambdas convert to pointers only as long as they capture nothing.
    struct Case {
        const char* name;
        Fault fault;
        void (*operation)(Connection&);
        Check check;
        const char* error;
    };
    const auto enable = [](Connection& c) { c.enable(); };
    const Case cases[] = {
        {"drop after a packet", Fault{FaultKind::drop_after, std::nullopt, 1, 0.0},
         [](Connection& c) {
             // One packet passes before the drop, so the first command may still succeed. The
             // further commands make sure that one of them meets the closed connection.
             c.disable();
             c.enable();
             c.disable();
         },
         &expect_failure<TransportError>, "closed by the terminal"},
        {"trickled frame must arrive whole", Fault{FaultKind::trickle, wire::cmd_disable_device, 0, 0.2},
         [](Connection& c) { c.disable(); }, &expect_failure<TimeoutError>, "did not arrive whole"},
        {"truncated answer", Fault{FaultKind::truncate, wire::cmd_get_free_sizes, 0, 0.0},
         [](Connection& c) { c.read_users(); }, &expect_failure<TransportError>, "closed by the terminal"},
        {"oversize length", Fault{FaultKind::oversize_length, wire::cmd_enable_device, 0, 0.0}, enable,
         &expect_failure<ProtocolError>, "length field"},
        {"closed in the middle of a frame",
         Fault{FaultKind::close_mid_frame, wire::cmd_enable_device, 0, 0.0}, enable,
         &expect_failure<TransportError>, "in the middle of a frame"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each fault ruins its connection, so every case gets its own simulator and client.
        SimFixture f{small_terminal()};
        Connection c = f.connect();
        f.sim().set_fault(k.fault);
        // A call through a function pointer cannot use default arguments, so the third argument,
        // left out in the direct calls, has to be given here.
        k.check([&] { k.operation(c); }, k.error, 8.0);
    }
}

TEST(Unreachable, NothingListening) {
    int port;
    {
        // The inner block ends the simulator's life, which leaves a port number that was in use a
        // moment ago and now has no listener. The number must be read before the block closes.
        SimFixture gone(zksim::SimulatorConfig{});
        port = gone.sim().port();
    }
    ClientOptions o;
    o.address = "127.0.0.1";
    o.port = port;
    o.timeout_seconds = 1.0;
    expect_failure<TransportError>([&] { Client(o).connect(); }, "connection refused");
    // Over UDP the reachability probe passes (a refusal means the host answers);
    // CMD_CONNECT then meets the closed port.
    o.transport = Transport::udp;
    expect_failure<TransportError>([&] { Client(o).connect(); }, "refused");
}

}  // namespace
}  // namespace zk::test
