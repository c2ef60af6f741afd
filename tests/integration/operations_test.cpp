// Every client operation against the simulator, over TCP and UDP, with both
// record widths.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_fixture.hpp"

namespace zk::test {
namespace {

// One combination under test. The widths are the sizes in bytes of the simulator's records; the
// client is not told them and has to find them out.
struct Layout {
    Transport transport;
    std::size_t user_width;
    std::size_t attendance_width;
};

// A layout with widths 72 and 40 gets the transport's name followed by _users72_attendance40. The
// parts are joined by underscores because gtest rejects dashes and spaces in a test name.
std::string layout_name(const testing::TestParamInfo<Layout>& info) {
    return std::string(transport_name(info.param.transport)) + "_users" +
           std::to_string(info.param.user_width) + "_attendance" +
           std::to_string(info.param.attendance_width);
}

// Holds no simulator, only the recipe for one: each test builds its own from config() and so can
// change nothing that another test sees.
class Operations : public testing::TestWithParam<Layout> {
protected:
    zksim::SimulatorConfig config() const {
        zksim::SimulatorConfig c;
        c.user_width = GetParam().user_width;
        c.attendance_width = GetParam().attendance_width;
        // The slots have a gap on purpose. With 1, 2 and 5 taken, the first free slot is 3 but the
        // largest plus one is 6, so the test can tell which rule a new user follows.
        c.users = {sim_user(1, "101", "Ann", 0), sim_user(2, "102", "Bob", 0), sim_user(5, "105", "Cy", 0)};
        // Only the wide record gets a card number here; with the narrow one the test expects the
        // card to read back as 0.
        if (c.user_width == 72) c.users[1].card = 9876;
        for (int i = 0; i < 30; ++i) c.attendance.push_back(sim_punch(i));
        return c;
    }
};

TEST_P(Operations, ReadAttendanceAndUsersThenWriteAndDelete) {
    SimFixture f(config());
    Connection c = f.connect(GetParam().transport);
    c.disable();
    // Asks the simulator and not the client, so it proves that the command arrived and took
    // effect.
    EXPECT_TRUE(f.sim().stats().disabled);

    const AttendanceLog records = c.read_attendance();
    ASSERT_EQ(records.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        zksim::SimPunch p = sim_punch(i);
        const AttendanceRecord& r = records[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.timestamp, as_date_time(p.time)) << i;
        EXPECT_EQ(r.punch, p.punch) << i;
        EXPECT_EQ(r.status, p.verify) << i;
        // The 40-byte record gives both slot and number, so both are compared. For the 16-byte one
        // it is enough that the record names somebody.
        if (GetParam().attendance_width == 40) {
            EXPECT_EQ(r.uid, p.uid);
            EXPECT_EQ(r.user_id, p.user_id);
        } else {
            EXPECT_TRUE(r.user.has_value());
        }
    }

    std::vector<TerminalUser> users = c.read_users();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].uid, 1);
    EXPECT_EQ(users[0].user_id, "101");
    EXPECT_EQ(users[0].name, "Ann");
    EXPECT_EQ(users[1].card, GetParam().user_width == 72 ? "9876" : "0");

    TerminalUser update = users[1];
    update.name = "Robert";
    // An empty group is not stored as empty: the user reads back with group 1 further down.
    update.group_id = "";
    // The user was read from slot 2 and must be written back there; another return value would
    // mean a duplicate entry.
    EXPECT_EQ(c.write_user(update), 2);

    TerminalUser fresh;
    fresh.user_id = "200";
    fresh.name = "Dee";
    EXPECT_EQ(c.write_user(fresh), 6);  // largest uid in use + 1

    c.delete_user(1);
    c.enable();
    EXPECT_FALSE(f.sim().stats().disabled);

    std::vector<TerminalUser> after = c.read_users();
    // Three users, one added and one deleted, make three again, so the count alone proves little
    // and the entries are checked one by one.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].uid, 2);
    EXPECT_EQ(after[0].name, "Robert");
    EXPECT_EQ(after[0].group_id, "1");
    auto dee =
        std::find_if(after.begin(), after.end(), [](const TerminalUser& u) { return u.user_id == "200"; });
    // Stops the test before the iterator is dereferenced if the new user is missing.
    ASSERT_NE(dee, after.end());
    EXPECT_EQ(dee->uid, 6);
    EXPECT_EQ(dee->name, "Dee");

    // Closed before the command list is fetched, so that the exit command is in it as the last
    // entry.
    c.close();
    std::vector<std::uint16_t> commands = f.sim().stats().commands;
    EXPECT_EQ(commands.front(), wire::cmd_connect);
    EXPECT_EQ(commands.back(), wire::cmd_exit);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), wire::cmd_refresh_data), 3);  // 2 writes, 1 delete
}

TEST_P(Operations, NarrowUserIdRulesAreEnforcedBeforeSending) {
    SimFixture f(config());
    Connection c = f.connect(GetParam().transport);
    TerminalUser bad;
    // Each width needs its own bad value: ten digits for the 72-byte record, leading zeros for the
    // 28-byte one.
    bad.user_id = GetParam().user_width == 72 ? "1234567890" : "0042";
    expect_failure<InvalidArgumentError>([&] { c.write_user(bad); }, "user_id");
    c.close();
}

// The wide user record is paired with the wide attendance record and the narrow with the narrow:
// four of the eight possible combinations.
INSTANTIATE_TEST_SUITE_P(Layouts, Operations,
                         testing::Values(Layout{Transport::tcp, 72, 40}, Layout{Transport::tcp, 28, 16},
                                         Layout{Transport::udp, 72, 40}, Layout{Transport::udp, 28, 16}),
                         layout_name);

// The plain tests from here on share the suite's name but not its fixture class, so GetParam and
// config() are not available in them and each runs once.
TEST(Operations, EmptyTerminal) {
    // Both transports use the same simulator one after the other. The user written in the first
    // pass must be deleted again, or the second would not start with an empty terminal.
    SimFixture f(zksim::SimulatorConfig{});
    for (Transport t : {Transport::tcp, Transport::udp}) {
        SCOPED_TRACE(transport_name(t));
        Connection c = f.connect(t);
        EXPECT_TRUE(c.read_attendance().empty());
        EXPECT_TRUE(c.read_users().empty());
        TerminalUser u;
        u.user_id = "1";
        u.name = "First";
        // With no user on the terminal, numbering starts at slot 1.
        EXPECT_EQ(c.write_user(u), 1);
        c.delete_user(1);
        c.close();
    }
}

TEST(Operations, LargeAttendanceComesThroughCompleteOverBothTransports) {
    zksim::SimulatorConfig config;
    for (int i = 0; i < 100000; ++i) config.attendance.push_back(sim_punch(i));
    struct Case {
        Transport transport;
        std::size_t piece;
    };
    for (Case k : {Case{Transport::tcp, 1008}, Case{Transport::tcp, 65528}, Case{Transport::udp, 1024},
                   Case{Transport::udp, 65528}}) {
        SCOPED_TRACE(std::string(transport_name(k.transport)) + " piece " + std::to_string(k.piece));
        // The large configuration is built once and copied for each case, because the copy is
        // moved into the fixture.
        zksim::SimulatorConfig c = config;
        c.data_piece = k.piece;
        SimFixture f(std::move(c));
        // Building 100,000 records takes the simulator a while under sanitizers.
        Connection conn = f.connect(k.transport, {}, 20.0);
        const AttendanceLog records = conn.read_attendance();
        ASSERT_EQ(records.size(), 100000u);
        // Samples both ends and the middle, where a lost or doubled piece would shift the records.
        // With 4 bytes in front and 40 per record, record 1637 ends at byte 65524, the last to fit
        // whole in the first 65528.
        for (int i : {0, 1, 1637, 50000, 99998, 99999}) {
            zksim::SimPunch p = sim_punch(i);
            EXPECT_EQ(records[static_cast<std::size_t>(i)].user_id, p.user_id) << i;
            EXPECT_EQ(records[static_cast<std::size_t>(i)].timestamp, as_date_time(p.time)) << i;
        }
        conn.close();
    }
}

// Models whose free-sizes block lacks the counters: totals that two widths
// divide are read at the width the records show.
TEST(Operations, RecordWidthFromTheRecordsWithoutCounts) {
    struct Case {
        const char* what;
        std::optional<std::size_t> block_length;  // nullopt: the 4 zero bytes
        std::size_t attendance_width;
        int records;
        std::size_t user_width;
        int users;
    };
    // The first two rows have equal totals but different widths: 160 is 10 × 16 or 4 × 40, and 504
    // is 18 × 28 or 7 × 72. Division alone cannot decide between them. The third row's 80
    // attendance bytes and the fourth's 1008 user bytes are ambiguous in the same way.
    const Case cases[] = {
        {"4 zero bytes; 160 attendance bytes, 504 user bytes", std::nullopt, 16, 10, 28, 18},
        {"4 zero bytes; 160 attendance bytes, 504 user bytes", std::nullopt, 40, 4, 72, 7},
        {"cut before the attendance count", 20, 16, 5, 72, 7},
        {"cut before both counts", 12, 40, 2, 28, 36},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.what) + ", widths " + std::to_string(k.attendance_width) + "/" +
                     std::to_string(k.user_width));
        zksim::SimulatorConfig config;
        if (k.block_length) {
            config.free_sizes_length = k.block_length;
        } else {
            config.short_free_sizes = true;
        }
        config.attendance_width = k.attendance_width;
        config.user_width = k.user_width;
        for (int i = 0; i < k.records; ++i) config.attendance.push_back(sim_punch(i));
        for (int i = 1; i <= k.users; ++i) {
            config.users.push_back(
                sim_user(static_cast<std::uint16_t>(i), std::to_string(100 + i), "U" + std::to_string(i)));
        }
        SimFixture f(config);
        Connection c = f.connect();
        const AttendanceLog records = c.read_attendance();
        // The count already exposes a wrong width: ten 16-byte records read as 40-byte ones would
        // come out as four.
        ASSERT_EQ(records.size(), static_cast<std::size_t>(k.records));
        for (int i = 0; i < k.records; ++i) {
            EXPECT_EQ(records[static_cast<std::size_t>(i)].timestamp, as_date_time(sim_punch(i).time)) << i;
            EXPECT_EQ(records[static_cast<std::size_t>(i)].punch, sim_punch(i).punch) << i;
        }
        std::vector<TerminalUser> users = c.read_users();
        ASSERT_EQ(users.size(), static_cast<std::size_t>(k.users));
        // The last user is the one to check, since an error in the width adds up from record to
        // record.
        EXPECT_EQ(users.back().user_id, std::to_string(100 + k.users));
        EXPECT_EQ(users.back().name, "U" + std::to_string(k.users));
        c.close();
    }
}

// A password is written back as the bytes it was read as, UTF-8 or not.
TEST(Operations, RewrittenUserKeepsPasswordBytes) {
    for (std::size_t width : {72u, 28u}) {
        SCOPED_TRACE(width);
        zksim::SimulatorConfig config;
        config.user_width = width;
        config.users = {sim_user(1, "101", "Ann")};
        // Not valid UTF-8: B5 can only continue a character, and FF never occurs. A conversion to
        // text and back would change these bytes.
        config.users[0].password = "\xB5\x31\xFF";
        SimFixture f(config);
        Connection c = f.connect();
        std::vector<TerminalUser> users = c.read_users();
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].password, "\xB5\x31\xFF");
        users[0].name = "Anna";
        c.write_user(users[0]);
        c.close();
        // Looks at what the simulator stored, so that a change made on writing cannot be hidden by
        // the opposite change on reading.
        ASSERT_EQ(f.sim().users().size(), 1u);
        EXPECT_EQ(f.sim().users()[0].name, "Anna");
        EXPECT_EQ(f.sim().users()[0].password, "\xB5\x31\xFF");
    }
}

TEST(Operations, DeferredRefreshAppliesOnceAtEnableAndClose) {
    zksim::SimulatorConfig config;
    config.users = {sim_user(1, "1", "A")};
    SimFixture f(config);
    Connection c = f.connect();
    c.read_users();
    c.disable();
    // From here on a write or delete no longer sends its own refresh; it is held back until enable
    // or close.
    c.defer_refresh();
    for (int i = 0; i < 3; ++i) {
        TerminalUser u;
        u.user_id = std::to_string(10 + i);
        u.name = "N";
        c.write_user(u);
    }
    c.delete_user(1);
    c.enable();
    TerminalUser late;
    late.user_id = "20";
    // Written after enable has already applied the held refresh, so close has to send another one.
    c.write_user(late);
    c.close();

    std::vector<std::uint16_t> cmds = f.sim().stats().commands;
    std::vector<std::uint16_t> tail;
    // Keeps only the commands whose order matters here; the connect and the requests of the user
    // reads are left out.
    for (std::uint16_t code : cmds) {
        if (code == wire::cmd_user_wrq || code == wire::cmd_delete_user || code == wire::cmd_refresh_data ||
            code == wire::cmd_enable_device || code == wire::cmd_exit) {
            tail.push_back(code);
        }
    }
    // Three writes (8) and a delete (18) share one refresh (1013), sent before enable (1002). The
    // late write gets its own refresh before exit (1001). A refresh after either of those two
    // would come too late.
    const std::vector<std::uint16_t> expected = {8, 8, 8, 18, 1013, 1002, 8, 1013, 1001};
    EXPECT_EQ(tail, expected);
    // One user at the start, three added, one deleted and one added late: 1 + 3 - 1 + 1 = 4.
    EXPECT_EQ(f.sim().users().size(), 4u);
}

}  // namespace
}  // namespace zk::test
