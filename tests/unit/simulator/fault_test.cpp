// Fault switches as a client sees them on a raw socket.
#include <gtest/gtest.h>

#include <chrono>

#include "frame.hpp"
#include "poll_until.hpp"
#include "raw_client.hpp"
#include "records.hpp"
#include "zk/wire_constants.hpp"
#include "zksim/simulator.hpp"

namespace zksim::test {
namespace w = zk::wire;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Gives uid 1 to 3 with user_id "101" to "103" and no punches, so an attendance entry seen in a
// test must have been added by that test.
SimulatorConfig three_users() {
    SimulatorConfig c;
    for (std::uint16_t uid = 1; uid <= 3; ++uid) {
        SimUser u;
        u.uid = uid;
        u.user_id = std::to_string(100 + uid);
        c.users.push_back(u);
    }
    return c;
}

// The defaults give a fault that names no command, acts from the first packet on and has no delay.
// Tests that need other requests on the same connection to work normally name a command.
Fault fault(FaultKind kind, std::optional<std::uint16_t> command = std::nullopt, int after = 0,
            double delay = 0) {
    Fault f;
    f.kind = kind;
    f.command = command;
    f.after_packets = after;
    f.delay_seconds = delay;
    return f;
}

}  // namespace

TEST(SimulatorFaults, ErrorReplyCountsOnlyTheNamedCommand) {
    Simulator sim(three_users());
    sim.start();
    // With after_packets at 2, two deletes go through and the third meets the fault.
    sim.set_fault(fault(FaultKind::error_reply, w::cmd_delete_user, 2));
    TcpSession s(sim.port());
    EXPECT_EQ(s.call(w::cmd_get_free_sizes).code, w::ack_ok);  // other commands pass and are not counted
    EXPECT_EQ(s.call(w::cmd_delete_user, {1, 0}).code, w::ack_ok);
    EXPECT_EQ(s.call(w::cmd_delete_user, {2, 0}).code, w::ack_ok);
    Parsed refused = s.call(w::cmd_delete_user, {3, 0});
    EXPECT_EQ(refused.code, w::ack_error);
    EXPECT_EQ(refused.reply, s.reply);
    EXPECT_EQ(sim.users().size(), 1u);  // the refused delete changed nothing
    sim.clear_fault();
    // Succeeds only because uid 3 is still there, which confirms that the refusal came before any
    // change.
    EXPECT_EQ(s.call(w::cmd_delete_user, {3, 0}).code, w::ack_ok);
}

TEST(SimulatorFaults, AnswersAlteredInTheirHeader) {
    Simulator sim(three_users());
    sim.start();
    TcpSession s(sim.port());

    sim.set_fault(fault(FaultKind::wrong_reply_id));
    Parsed wrong = s.call(w::cmd_enable_device);
    EXPECT_EQ(wrong.code, w::ack_ok);
    // The answer has the right code, so a client notices the fault only if it compares reply
    // numbers.
    EXPECT_NE(wrong.reply, s.reply);

    sim.set_fault(fault(FaultKind::bad_checksum));
    // send() and frame() are used instead of call(), because parse() checks the checksum itself
    // and would fail this test on the very fault it asks for.
    s.send(w::cmd_enable_device);
    Bytes frame = *s.client.frame();
    // Drops the 8-byte TCP prefix. The checksum then sits at bytes 2 and 3, and those are set to
    // zero before the sum is recomputed, since the sum is taken with its own field empty.
    Bytes payload(frame.begin() + 8, frame.end());
    std::uint16_t stored = get_u16(&payload[2]);
    payload[2] = payload[3] = 0;
    EXPECT_NE(stored, checksum(payload.data(), payload.size()));
    // The stored value must be wrong under both ways of folding the sum, or a client using the
    // other one would accept the frame.
    EXPECT_NE(stored, checksum_single_fold(payload.data(), payload.size()));

    sim.set_fault(fault(FaultKind::oversize_length));
    s.send(w::cmd_enable_device);
    // frame() would wait for the full announced length, which never comes, so the raw bytes are
    // read and only the length field is looked at.
    Bytes prefix = s.client.receive_some(10s);
    ASSERT_GE(prefix.size(), 8u);
    EXPECT_GT(get_u32(&prefix[4]), 8u + 65536u);
}

TEST(SimulatorFaults, SwallowedRequestsThenNormalService) {
    for (FaultKind kind : {FaultKind::never_reply, FaultKind::silent}) {
        Simulator sim(three_users());
        sim.start();
        TcpSession s(sim.port());
        // The connection is registered before the fault is set, so that the punch below has
        // somewhere to go. Without this, the silent case would pass for the wrong reason.
        EXPECT_EQ(s.call(w::cmd_reg_event, {1, 0, 0, 0}).code, w::ack_ok);
        sim.set_fault(fault(kind));
        s.send(w::cmd_get_free_sizes);
        sim.inject_punch(SimPunch{});
        Bytes got = s.client.receive_some(300ms);
        if (kind == FaultKind::silent) {
            EXPECT_TRUE(got.empty()) << "silent sends nothing, events included";
        } else {
            ASSERT_FALSE(got.empty()) << "events still flow";
            // Index 8 is the first byte after the TCP prefix, the low byte of the packet code.
            EXPECT_EQ(got[8], 0xF4);
        }
        EXPECT_FALSE(s.client.closed());
        // The swallowed request must have been seen before the fault goes.
        test_poll::poll_until(10, [&] { return sim.stats().packets_received >= 3; });
        // The connect, the registration and the swallowed request make 3. If the fault were
        // cleared before the third was read, the simulator would answer it and the next call would
        // receive that answer instead of its own.
        ASSERT_EQ(sim.stats().packets_received, 3);
        sim.clear_fault();
        EXPECT_EQ(s.call(w::cmd_get_free_sizes).reply, s.reply) << static_cast<int>(kind);
    }
}

TEST(SimulatorFaults, ConnectionClosedWithNothingOrPartOfTheAnswer) {
    SimulatorConfig c = three_users();
    struct Case {
        FaultKind kind;
        std::uint16_t command;
        std::size_t expect_bytes;  // bytes of the answer that arrive before the close
    };
    // The users dataset is 4 + 3 * 72 = 220 bytes, one direct CMD_DATA frame of 236.
    const Case cases[] = {
        {FaultKind::drop_after, w::cmd_data_wrrq, 0},
        {FaultKind::close_mid_frame, w::cmd_data_wrrq, 118},
        {FaultKind::truncate, w::cmd_data_wrrq, 118},
    };
    for (const Case& k : cases) {
        // A new simulator for each case, because every one of these faults ends with the
        // connection closed.
        Simulator sim(c);
        sim.start();
        // The fault is set before the session connects. It names only the data request, so the
        // connect and the free-sizes call are still answered in full.
        sim.set_fault(fault(k.kind, k.command));
        TcpSession s(sim.port());
        EXPECT_EQ(s.call(w::cmd_get_free_sizes).code, w::ack_ok);
        s.send(k.command, wrrq_users_body);
        Bytes got = s.client.until_closed();
        EXPECT_TRUE(s.client.closed()) << static_cast<int>(k.kind);
        EXPECT_EQ(got.size(), k.expect_bytes) << static_cast<int>(k.kind);
    }
}

TEST(SimulatorFaults, TruncateCutsAMultiPacketAnswerInTheMiddle) {
    SimulatorConfig c;
    // With no users the dataset is only its 4-byte size field. A threshold of 0 keeps even that
    // from being sent directly and forces the status block and the data_rdy request.
    c.direct_threshold = 0;
    Simulator sim(c);
    sim.start();
    TcpSession s(sim.port());
    EXPECT_EQ(s.call(w::cmd_data_wrrq, wrrq_users_body).code, w::ack_ok);  // status block for 4 bytes
    // The cut after 30 bytes lies 6 bytes into the DATA frame, since PREPARE_DATA takes the first
    // 24. The client is left with one whole frame and an incomplete prefix.
    sim.set_fault(fault(FaultKind::truncate, w::cmd_data_rdy));
    s.send(w::cmd_data_rdy, u32s(0, 4));
    // PREPARE_DATA (24) + DATA (20) + ACK_OK (16) = 60 bytes, half of it arrives.
    EXPECT_EQ(s.client.until_closed().size(), 30u);
}

TEST(SimulatorFaults, DataAnswersThatNeverFinish) {
    SimulatorConfig c = three_users();
    c.direct_threshold = 0;
    Simulator sim(c);
    sim.start();
    // The expected bytes are built with the encoder from the same users in the same order, which
    // gives 220 bytes to compare the received pieces with.
    const Bytes dataset = encode_dataset(
        {encode_user(c.users[0], 72), encode_user(c.users[1], 72), encode_user(c.users[2], 72)});
    for (FaultKind kind : {FaultKind::empty_data, FaultKind::tiny_data}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Each kind gets its own connection. The empty packets do not stop by themselves, and
        // unread ones would otherwise be taken for answers in the next round.
        TcpSession s(sim.port());
        sim.set_fault(fault(kind, w::cmd_data_rdy, 0, 0.001));
        EXPECT_EQ(s.call(w::cmd_data_wrrq, wrrq_users_body).code, w::ack_ok);  // unaffected
        s.send(w::cmd_data_rdy, u32s(0, 100));
        Parsed prep = s.next();
        EXPECT_EQ(prep.code, w::cmd_prepare_data);
        EXPECT_EQ(get_u32(prep.data.data()), 100u);
        // Far more packets than any answer of 100 bytes has.
        Bytes got;
        // Tiny data brings one byte per packet, so packets 0 to 99 complete the 100 bytes and
        // packet 100 is the acknowledgement. Empty data has no such end, and the loop gives up on
        // it after 150 packets.
        for (int i = 0; i < 150; ++i) {
            Parsed d = s.next();
            if (kind == FaultKind::tiny_data && i == 100) {
                EXPECT_EQ(d.code, w::ack_ok);
                break;
            }
            ASSERT_EQ(d.code, w::cmd_data) << i;
            EXPECT_EQ(d.reply, s.reply);
            // An empty packet never moves the client's byte count forward, so a client that waits
            // only for the announced length would loop without end.
            EXPECT_EQ(d.data.size(), kind == FaultKind::empty_data ? 0u : 1u);
            got.insert(got.end(), d.data.begin(), d.data.end());
        }
        if (kind == FaultKind::tiny_data) {
            EXPECT_EQ(got, Bytes(dataset.begin(), dataset.begin() + 100));
        }
        sim.clear_fault();
    }
}

TEST(SimulatorFaults, DelayedAndTrickledAnswersArriveWhole) {
    Simulator sim(three_users());
    sim.start();
    TcpSession s(sim.port());

    sim.set_fault(fault(FaultKind::reply_late, std::nullopt, 0, 0.3));
    // The clock starts before the request is sent, so the measured time cannot come out shorter
    // than the delay.
    auto t0 = Clock::now();
    EXPECT_EQ(s.call(w::cmd_enable_device).code, w::ack_ok);
    EXPECT_GE(Clock::now() - t0, 300ms);

    sim.set_fault(fault(FaultKind::trickle, std::nullopt, 0, 0.01));
    t0 = Clock::now();
    s.send(w::cmd_enable_device);
    Bytes frame;
    int reads = 0;
    // Reads piece by piece, because frame() would hide how many reads it took. The time limit and
    // the closed check keep a lost byte from blocking the test.
    while (frame.size() < 16 && !s.client.closed() && Clock::now() - t0 < 10s) {
        Bytes more = s.client.receive_some(10s);
        frame.insert(frame.end(), more.begin(), more.end());
        ++reads;
    }
    ASSERT_EQ(frame.size(), 16u);
    // TCP may join several bytes into one read, so the number of reads can be below 16 and only
    // more than one is required. The time check is firmer: 16 bytes have 15 gaps of 10 ms, which
    // is 150 ms.
    EXPECT_GT(reads, 1);  // not the whole frame at once
    EXPECT_EQ(parse(frame).code, w::ack_ok);
    EXPECT_GE(Clock::now() - t0, 150ms);  // 16 bytes, 10 ms apart
}

TEST(SimulatorFaults, StaleAckAndEventBeforeTheAnswer) {
    Simulator sim(three_users());
    sim.start();
    TcpSession s(sim.port());

    // This connection never registered for events, but the fault puts one in front of the answer
    // all the same.
    sim.set_fault(fault(FaultKind::event_before_answer, w::cmd_get_free_sizes));
    s.send(w::cmd_get_free_sizes);
    Parsed event = s.next();
    EXPECT_EQ(event.code, w::cmd_reg_event);
    EXPECT_EQ(event.reply, 0);
    // The event starts with "101", the user_id of the first configured user. It is made up for the
    // fault and, as checked below, not stored as attendance.
    EXPECT_EQ(Bytes(event.data.begin(), event.data.begin() + 3), (Bytes{'1', '0', '1'}));
    EXPECT_EQ(s.next().code, w::ack_ok);
    EXPECT_TRUE(sim.attendance().empty());

    sim.set_fault(fault(FaultKind::stale_ack_before_exit));
    s.send(w::cmd_exit);
    Parsed stale = s.next();
    Parsed bye = s.next();
    EXPECT_EQ(stale.code, w::ack_ok);
    // The stale acknowledgement carries the number of the free-sizes request before the exit. A
    // client that looks only at the code would take it for the answer to the exit.
    EXPECT_EQ(stale.reply, s.reply - 1);
    EXPECT_EQ(bye.code, w::ack_ok);
    EXPECT_EQ(bye.reply, s.reply);
}

TEST(SimulatorFaults, RefuseClosesTheListenersUntilCleared) {
    Simulator sim(three_users());
    sim.start();
    TcpSession before(sim.port());
    sim.set_fault(fault(FaultKind::refuse));
    // The connection is tried at once without polling, so set_fault() must have closed the
    // listener by the time it returns. clear_fault() has to reopen it in the same way.
    EXPECT_THROW(RawClient(RawClient::Kind::tcp, sim.port()), std::runtime_error);
    EXPECT_EQ(before.call(w::cmd_enable_device).code, w::ack_ok);  // existing connections keep working
    sim.clear_fault();
    TcpSession after(sim.port());
    EXPECT_NE(after.session, 0);
}

TEST(SimulatorFaults, StopIsPromptWhileAnswersAreHeldBack) {
    Simulator sim(three_users());
    sim.start();
    TcpSession late(sim.port());
    TcpSession trickled(sim.port());
    // A delay of 60 seconds is far beyond the 10 seconds allowed below, so stop() can pass only by
    // abandoning the held answers.
    sim.set_fault(fault(FaultKind::reply_late, w::cmd_enable_device, 0, 60));
    late.send(w::cmd_enable_device);
    test_poll::poll_until(10, [&] { return sim.stats().packets_received >= 3; });
    // Set only after the count reached 3: two connects and the enable request. Earlier, the enable
    // could be read under this fault, which does not name it, and be answered at once.
    sim.set_fault(fault(FaultKind::trickle, w::cmd_disable_device, 0, 60));
    trickled.send(w::cmd_disable_device);
    test_poll::poll_until(10, [&] { return sim.stats().packets_received >= 4; });
    ASSERT_EQ(sim.stats().packets_received, 4);
    auto t0 = Clock::now();
    sim.stop();
    EXPECT_LT(Clock::now() - t0, 10s);
}

}  // namespace zksim::test
