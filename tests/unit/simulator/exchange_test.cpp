// Raw-socket exchanges with a running simulator: framing, reply numbers and
// the terminal's answers, checked byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "poll_until.hpp"
#include "raw_client.hpp"
#include "records.hpp"
#include "zk/wire_constants.hpp"
#include "zksim/simulator.hpp"

namespace zksim::test {
namespace w = zk::wire;
using namespace std::chrono_literals;

namespace {

// Users get uid 1, 2, 3 and user_id "1001", "1002", "1003" and so on. Every punch belongs to uid
// 1, one second after the previous one from 08:00:00, so punch 75 is at 08:01:15. The time stays
// valid for up to 3600 punches, because the hour is fixed.
SimulatorConfig config_with(int users, int punches) {
    SimulatorConfig c;
    for (int i = 1; i <= users; ++i) {
        SimUser u;
        u.uid = static_cast<std::uint16_t>(i);
        u.user_id = std::to_string(1000 + i);
        u.name = "User" + std::to_string(i);
        c.users.push_back(u);
    }
    for (int i = 0; i < punches; ++i) {
        SimPunch p;
        p.uid = 1;
        p.user_id = "1001";
        p.time = SimTime{2026, 12, 18, 8, i / 60, i % 60};
        c.attendance.push_back(p);
    }
    return c;
}

}  // namespace

TEST(SimulatorExchange, ConnectOverTcpAndUdpGivesSessionAndEchoesReplyNumber) {
    Simulator sim(config_with(1, 0));
    sim.start();
    // The port is read only after start(), and each client below connects to whatever number it
    // gives.
    ASSERT_NE(sim.port(), 0);

    RawClient tcp(RawClient::Kind::tcp, sim.port());
    tcp.send(b01);
    auto answer = tcp.frame();
    // Stops here when no frame came, because dereferencing the empty optional below would be
    // undefined.
    ASSERT_TRUE(answer);
    Parsed p = parse(*answer);
    EXPECT_EQ(p.code, w::ack_ok);
    EXPECT_NE(p.session, 0);
    EXPECT_EQ(p.reply, 0);

    // A client starting at reply 7 gets 7 back; a second connect keeps the id.
    tcp.send(with_prefix(request(w::cmd_connect, 0, 7)));
    Parsed again = parse(*tcp.frame());
    EXPECT_EQ(again.reply, 7);
    EXPECT_EQ(again.session, p.session);

    RawClient udp(RawClient::Kind::udp, sim.port());
    udp.send(Bytes(b01.begin() + 8, b01.end()));  // no prefix over UDP
    Bytes datagram = udp.receive_some(10s);
    Parsed u = parse(datagram, false);
    EXPECT_EQ(u.code, w::ack_ok);
    EXPECT_NE(u.session, 0);
    EXPECT_EQ(datagram.size(), 8u);
    // One TCP and one UDP client make 2. The second connect request on the same TCP socket does
    // not count as another connection.
    EXPECT_EQ(sim.stats().connections, 2);
}

TEST(SimulatorExchange, RefusesAddressesOutsideLoopback) {
    // The refusal comes from the constructor, before start() is reached. "localhost" and "::1" are
    // refused as well, although both normally mean this machine.
    for (const char* address : {"0.0.0.0", "192.168.1.10", "localhost", "::1"}) {
        SimulatorConfig c;
        c.address = address;
        EXPECT_THROW(Simulator{c}, std::invalid_argument) << address;
    }
}

TEST(SimulatorExchange, EnableDisableExitAndUnknownCommands) {
    Simulator sim(config_with(0, 0));
    sim.start();
    TcpSession s(sim.port());
    EXPECT_EQ(s.call(w::cmd_disable_device).code, w::ack_ok);
    EXPECT_TRUE(sim.stats().disabled);
    EXPECT_EQ(s.call(w::cmd_enable_device).code, w::ack_ok);
    EXPECT_EQ(s.call(w::cmd_options_wrq, {'S', 'D', 'K', 'B', 'u', 'i', 'l', 'd', '=', '1', 0}).code,
              w::ack_ok);
    // An unknown code gets an answer of its own under the same reply number, and the connection
    // stays usable for the exit that follows.
    Parsed unknown = s.call(0x1234);
    EXPECT_EQ(unknown.code, w::ack_unknown);
    EXPECT_EQ(unknown.reply, s.reply);
    Parsed bye = s.call(w::cmd_exit);
    EXPECT_EQ(bye.code, w::ack_ok);
    EXPECT_EQ(bye.reply, s.reply);
    // until_closed() also returns when its time runs out, so closed() is checked afterwards to
    // prove that the simulator hung up after answering the exit.
    s.client.until_closed();
    EXPECT_TRUE(s.client.closed());

    SimStats st = sim.stats();
    EXPECT_EQ(st.enable_count, 1);
    EXPECT_EQ(st.disable_count, 1);
    // False because the enable came after the disable. The state follows the last of the two
    // commands, while the counters keep both.
    EXPECT_FALSE(st.disabled);
    // The list is in order of arrival. It starts with the connect that the TcpSession constructor
    // sends, and it includes the code the simulator does not know.
    EXPECT_EQ(st.commands,
              (std::vector<std::uint16_t>{w::cmd_connect, w::cmd_disable_device, w::cmd_enable_device,
                                          w::cmd_options_wrq, 0x1234, w::cmd_exit}));
}

TEST(SimulatorExchange, FreeSizesBlockAndShortForm) {
    Simulator sim(config_with(3, 5));
    sim.start();
    TcpSession s(sim.port());
    Parsed p = s.call(w::cmd_get_free_sizes);
    ASSERT_EQ(p.data.size(), 92u);
    EXPECT_EQ(get_u32(&p.data[16]), 3u);
    EXPECT_EQ(get_u32(&p.data[32]), 5u);
    EXPECT_EQ(get_u32(&p.data[60]), 3000u);
    EXPECT_EQ(get_u32(&p.data[64]), 200000u);
    // This field is derived from two others: 3000 at offset 60 less the 3 users at offset 16
    // leaves 2997.
    EXPECT_EQ(get_u32(&p.data[72]), 2997u);

    SimulatorConfig c;
    c.short_free_sizes = true;
    Simulator short_sim(c);
    short_sim.start();
    TcpSession t(short_sim.port());
    EXPECT_EQ(t.call(w::cmd_get_free_sizes).data, Bytes(4, 0));

    // Other lengths: the start of the block, or the block with further fields after it.
    for (std::size_t length : {20u, 112u}) {
        // A length of 20 ends right after the 4-byte user count at offset 16, so even the cut
        // block carries that count. A length of 112 puts 20 more bytes behind the 92 known ones.
        SimulatorConfig l = config_with(3, 5);
        l.free_sizes_length = length;
        Simulator other(l);
        other.start();
        TcpSession u(other.port());
        Parsed q = u.call(w::cmd_get_free_sizes);
        ASSERT_EQ(q.data.size(), length);
        EXPECT_EQ(Bytes(q.data.begin(), q.data.begin() + 20), Bytes(p.data.begin(), p.data.begin() + 20));
        if (length > 92) {
            EXPECT_EQ(Bytes(q.data.begin(), q.data.begin() + 92), p.data);
            // Not zero, so a client that read past the known fields would show it.
            EXPECT_EQ(std::count(q.data.begin() + 92, q.data.end(), 0), 0);
        }
    }
}

TEST(SimulatorExchange, SmallDatasetComesDirectlyInOneDataPacket) {
    Simulator sim(config_with(2, 0));
    sim.start();
    TcpSession s(sim.port());
    Parsed p = s.call(w::cmd_data_wrrq, wrrq_users_body);
    EXPECT_EQ(p.code, w::cmd_data);
    EXPECT_EQ(p.reply, s.reply);
    // The leading 4 bytes hold the size of the records without themselves: 2 * 72 = 144, in a body
    // of 148 bytes. The first record therefore starts at index 4, and field offsets within it are
    // counted from there.
    ASSERT_EQ(p.data.size(), 4u + 2 * 72);
    EXPECT_EQ(get_u32(p.data.data()), 144u);
    EXPECT_EQ(p.data[4], 1);         // uid 1
    EXPECT_EQ(p.data[4 + 48], '1');  // user_id "1001" @48
    EXPECT_EQ(s.call(w::cmd_free_data).code, w::ack_ok);
}

TEST(SimulatorExchange, LargeDatasetIsPulledInSlicesOfPieces) {
    SimulatorConfig c = config_with(1, 30);  // 4 + 30 * 40 = 1204 bytes
    Simulator sim(c);
    sim.start();
    TcpSession s(sim.port());

    // The dataset is too large for a direct answer, so the reply is a 13-byte status block with
    // the total size at offsets 1 and 5. The client then has to ask for the bytes by offset and
    // length.
    Parsed status = s.call(w::cmd_data_wrrq, wrrq_attendance_body);
    ASSERT_EQ(status.code, w::ack_ok);
    ASSERT_EQ(status.data.size(), 13u);
    EXPECT_EQ(status.data[0], 0);
    EXPECT_EQ(get_u32(&status.data[1]), 1204u);
    EXPECT_EQ(get_u32(&status.data[5]), 1204u);

    // Two slices, the second crossing record boundaries.
    Bytes all;
    // The first slice holds the 4-byte size and 1096 record bytes, which is 27 records of 40 and
    // 16 bytes of the 28th. The second brings the missing 24 bytes and the last two records: 24 +
    // 80 = 104.
    for (auto [offset, length] : {std::pair<std::uint32_t, std::uint32_t>{0, 1100}, {1100, 104}}) {
        Parsed prep = s.call(w::cmd_data_rdy, u32s(offset, length));
        ASSERT_EQ(prep.code, w::cmd_prepare_data);
        EXPECT_EQ(prep.data, u32s(length, 1008));
        std::uint32_t got = 0;
        // The loop counts bytes, not packets, so the simulator may cut a slice as it likes up to
        // 1008 bytes a piece. The check after the loop catches a slice that runs past its length.
        while (got < length) {
            Parsed d = s.next();
            ASSERT_EQ(d.code, w::cmd_data);
            EXPECT_EQ(d.reply, s.reply);
            EXPECT_LE(d.data.size(), 1008u);
            got += static_cast<std::uint32_t>(d.data.size());
            all.insert(all.end(), d.data.begin(), d.data.end());
        }
        EXPECT_EQ(got, length);
        // An acknowledgement closes each slice. It has to be read here, or the next data_rdy call
        // would take it for its own answer.
        Parsed done = s.next();
        EXPECT_EQ(done.code, w::ack_ok);
        EXPECT_EQ(done.reply, s.reply);
    }
    ASSERT_EQ(all.size(), 1204u);
    EXPECT_EQ(get_u32(all.data()), 1200u);
    EXPECT_EQ(Bytes(all.begin() + 4, all.begin() + 44), encode_attendance(c.attendance[0], 40));
    EXPECT_EQ(Bytes(all.end() - 40, all.end()), encode_attendance(c.attendance[29], 40));

    // 1200 + 8 = 1208 lies beyond the 1204 bytes of the dataset.
    EXPECT_EQ(s.call(w::cmd_data_rdy, u32s(1200, 8)).code, w::ack_error);  // past the end
    EXPECT_EQ(s.call(w::cmd_free_data).code, w::ack_ok);
    EXPECT_EQ(s.call(w::cmd_data_rdy, u32s(0, 8)).code, w::ack_error);  // nothing prepared
}

TEST(SimulatorExchange, UserWriteOverwritesOrCreatesAndDeleteNeedsAnExistingUid) {
    Simulator sim(config_with(2, 0));
    sim.start();
    TcpSession s(sim.port());

    SimUser renamed;
    renamed.uid = 2;
    renamed.user_id = "1002";
    renamed.name = "Renamed";
    EXPECT_EQ(s.call(w::cmd_user_wrq, encode_user(renamed, 72)).code, w::ack_ok);
    // The copy keeps user_id "1002", which uid 2 already has. The write still creates a user, so
    // the uid alone decides between overwriting and creating.
    SimUser fresh = renamed;
    fresh.uid = 9;
    fresh.name = "Fresh";
    EXPECT_EQ(s.call(w::cmd_user_wrq, encode_user(fresh, 72)).code, w::ack_ok);
    EXPECT_EQ(s.call(w::cmd_user_wrq, Bytes(28, 0)).code, w::ack_error);  // wrong width for this terminal
    EXPECT_EQ(s.call(w::cmd_refresh_data).code, w::ack_ok);

    std::vector<SimUser> users = sim.users();
    // Two users at the start plus uid 9 make 3. The refused 28-byte write added none.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[1].name, "Renamed");
    EXPECT_EQ(users[2].uid, 9);

    // The body is the uid as two bytes, low byte first. The second, identical request finds no uid
    // 1 any more.
    EXPECT_EQ(s.call(w::cmd_delete_user, {0x01, 0x00}).code, w::ack_ok);
    EXPECT_EQ(s.call(w::cmd_delete_user, {0x01, 0x00}).code, w::ack_error);
    EXPECT_EQ(sim.users().size(), 2u);
}

TEST(SimulatorExchange, CommunicationKeyAnswersUnauthorised) {
    SimulatorConfig c;
    c.require_key = true;
    Simulator sim(c);
    sim.start();
    // A bare RawClient is used because TcpSession keeps only the session number of the connect
    // answer, and this test is about its code.
    RawClient tcp(RawClient::Kind::tcp, sim.port());
    tcp.send(b01);
    EXPECT_EQ(parse(*tcp.frame()).code, w::ack_unauth);
}

TEST(SimulatorExchange, PunchesReachRegisteredConnectionsAndAcknowledgementsAreCounted) {
    SimulatorConfig c = config_with(1, 0);
    c.live_width = 10;
    Simulator sim(c);
    sim.start();
    TcpSession listener(sim.port());
    TcpSession bystander(sim.port());
    EXPECT_EQ(listener.call(w::cmd_reg_event, {0x01, 0x00, 0x00, 0x00}).code, w::ack_ok);
    EXPECT_EQ(sim.stats().registered, 1);

    SimPunch p;
    // The two bytes of this uid differ, so a swapped byte order would show in the event data. No
    // configured user has this uid, yet the punch is delivered and stored.
    p.uid = 0x0102;
    p.user_id = "1001";
    p.verify = 2;
    p.punch = 3;
    p.time = SimTime{2026, 12, 18, 8, 1, 2};
    sim.inject_punch(p);

    Parsed event = listener.next();
    EXPECT_EQ(event.code, w::cmd_reg_event);
    // In an event the session field holds the kind of event instead of the connection's session
    // number, and the reply number is 0.
    EXPECT_EQ(event.session, w::ef_attlog);
    EXPECT_EQ(event.reply, 0);
    // Low uid byte first, and the year counted from 2000: 2026 gives 26.
    EXPECT_EQ(event.data, (Bytes{0x02, 0x01, 0x02, 0x13, 26, 12, 18, 8, 1, 2}));
    // Silence can only be shown by waiting. The listener already has its event by now, so 200 ms
    // is time in which a stray copy would turn up.
    EXPECT_FALSE(bystander.client.frame(200ms));
    EXPECT_EQ(sim.attendance().size(), 1u);

    // Sent through the client directly, because TcpSession::send() would put the next request
    // number in place of 0.
    listener.client.send(with_prefix(request(w::ack_ok, listener.session, 0)));
    test_poll::poll_until(5, [&] { return sim.stats().event_acks > 0; });
    // The wait above ends at the first acknowledgement seen, since the simulator counts it some
    // time after the send. This check then also catches one that is counted twice.
    EXPECT_EQ(sim.stats().event_acks, 1);
}

TEST(SimulatorExchange, TranscriptHasALinePerFrame) {
    auto path =
        std::filesystem::temp_directory_path() / ("zksim-transcript-" + std::to_string(::getpid()) + ".txt");
    // A leftover from an earlier process with the same id would put foreign lines first if the
    // simulator appends.
    std::filesystem::remove(path);
    {
        SimulatorConfig c;
        c.transcript = path;
        Simulator sim(c);
        sim.start();
        TcpSession s(sim.port());
        // Leaving the block destroys the session and then the simulator, so the transcript is read
        // only after its writer is gone.
        s.call(w::cmd_exit);
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(path);
    // Connect and exit, each with one line for the request and one for the answer, make at least
    // 4.
    ASSERT_GE(lines.size(), 4u);
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(lines[0].rfind("recv ", 0), 0u);
    EXPECT_NE(lines[0].find(" tcp#1 50 50 82 7D 08 00 00 00 E8 03 17 FC 00 00 00 00"), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("send ", 0), 0u);
    // The match stops before the checksum and session bytes, which depend on the session number
    // the simulator picks.
    EXPECT_NE(lines[1].find(" 50 50 82 7D 08 00 00 00 D0 07 "), std::string::npos) << lines[1];
}

}  // namespace zksim::test
