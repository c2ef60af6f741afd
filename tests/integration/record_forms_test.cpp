// The attendance forms seen in the field, read from the simulator: 49-byte
// records, 8-byte records named through the user list, a longer free-sizes
// block, and a firmware that counts 0 records and refuses the read.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_fixture.hpp"

namespace zk::test {
namespace {

constexpr int stored = 12;  // 480 bytes at 40, 96 at 8: several widths divide either

zksim::SimulatorConfig terminal(std::size_t attendance_width) {
    zksim::SimulatorConfig c;
    c.attendance_width = attendance_width;
    // Slot numbers that are other people's enrolment numbers, so a slot taken for a person shows.
    c.users = {sim_user(1, "7", "Ann"), sim_user(2, "1", "Bob"), sim_user(3, "5003", "Cy")};
    for (int i = 0; i < stored; ++i) {
        zksim::SimPunch p = sim_punch(i);
        p.uid = static_cast<std::uint16_t>(1 + i % 3);
        c.attendance.push_back(p);
    }
    return c;
}

long requests_of(const zksim::SimStats& stats, std::uint16_t code) {
    return std::count(stats.commands.begin(), stats.commands.end(), code);
}

TEST(RecordForms, FortyNineByteRecordsReadAsTheFortyByteLayout) {
    for (std::optional<std::size_t> block : {std::optional<std::size_t>{}, std::optional<std::size_t>{112}}) {
        SCOPED_TRACE(block ? "112-byte free sizes" : "92-byte free sizes");
        zksim::SimulatorConfig c = terminal(49);
        c.free_sizes_length = block;
        SimFixture f(c);
        Connection conn = f.connect();
        const AttendanceLog records = conn.read_attendance();
        ASSERT_EQ(records.size(), static_cast<std::size_t>(stored));
        for (int i = 0; i < stored; ++i) {
            const zksim::SimPunch& p = c.attendance[static_cast<std::size_t>(i)];
            const AttendanceRecord& r = records[static_cast<std::size_t>(i)];
            EXPECT_EQ(r.user_id, p.user_id) << i;
            EXPECT_EQ(r.uid, p.uid) << i;
            EXPECT_EQ(r.timestamp, as_date_time(p.time)) << i;
            EXPECT_EQ(r.punch, p.punch) << i;
            EXPECT_EQ(r.status, p.verify) << i;
        }
        EXPECT_EQ(conn.record_widths().attendance, 49u);
        EXPECT_TRUE(conn.take_notices().empty());
        conn.close();
    }
}

TEST(RecordForms, EightByteRecordsNameThePersonFromTheUserList) {
    zksim::SimulatorConfig c = terminal(8);
    // Slot 9 is in no user record: its punches stay under the slot, said once.
    for (int i : {0, 5}) c.attendance[static_cast<std::size_t>(i)].uid = 9;
    SimFixture f(c);
    Connection conn = f.connect();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("read " + std::to_string(pass + 1));
        const AttendanceLog records = conn.read_attendance();
        ASSERT_EQ(records.size(), static_cast<std::size_t>(stored));
        for (int i = 0; i < stored; ++i) {
            const zksim::SimPunch& p = c.attendance[static_cast<std::size_t>(i)];
            const AttendanceRecord& r = records[static_cast<std::size_t>(i)];
            SCOPED_TRACE(i);
            EXPECT_EQ(r.uid, p.uid);
            EXPECT_EQ(r.timestamp, as_date_time(p.time));
            // Slot 1 holds enrolment number 7, slot 2 number 1; slot 9 none.
            const std::optional<std::string> expected = p.uid == 1   ? "7"
                                                        : p.uid == 2 ? "1"
                                                        : p.uid == 3 ? std::optional<std::string>{"5003"}
                                                                     : std::nullopt;
            EXPECT_EQ(r.user_id, expected);
            EXPECT_FALSE(r.punch);
            EXPECT_FALSE(r.status);
        }
        const std::vector<std::string> notices = conn.take_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("user slot 9 is not in the terminal's user list"), std::string::npos)
            << notices[0];
    }
    // One user read per attendance read.
    EXPECT_EQ(requests_of(f.sim().stats(), wire::cmd_data_wrrq), 4);
    EXPECT_EQ(conn.record_widths().attendance, 8u);
    conn.close();
}

TEST(RecordForms, EightByteRecordsWithoutAUserListFailTheRead) {
    zksim::SimulatorConfig c = terminal(8);
    SimFixture f(c);
    // The second CMD_DATA_WRRQ, the user read, is refused.
    f.sim().set_fault({zksim::FaultKind::error_reply, wire::cmd_data_wrrq, 1, 0});
    Connection conn = f.connect();
    expect_named_failure<RefusedError>([&] { conn.read_attendance(); }, "terminal refused read users");
}

TEST(RecordForms, CountZeroAndARefusedReadIsALogThatCannotBeRead) {
    struct Case {
        const char* what;
        zksim::FaultKind fault;
        long long count_offset;  // the stored records are 12
    };
    const Case cases[] = {
        {"count 0, CMD_ACK_ERROR", zksim::FaultKind::error_reply, -stored},
        {"count 0, CMD_ACK_UNKNOWN", zksim::FaultKind::unknown_reply, -stored},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        zksim::SimulatorConfig c = terminal(40);
        c.free_sizes_length = 112;
        c.attendance_count_offset = k.count_offset;
        SimFixture f(c);
        f.sim().set_fault({k.fault, wire::cmd_data_wrrq, 0, 0});
        Connection conn = f.connect();
        expect_named_failure<UnsupportedError>(
            [&] { conn.read_attendance(); },
            "attendance log cannot be read over this protocol: its firmware keeps the record count at 0 and "
            "refuses the attendance read");
        // The connection is still good for other requests.
        EXPECT_TRUE(conn.read_time().has_value());
        conn.close();
    }
    // A refusal with records counted stays a refusal, and a count of 0 with a read that works is an empty
    // log.
    zksim::SimulatorConfig counted = terminal(40);
    SimFixture refusing(counted);
    refusing.sim().set_fault({zksim::FaultKind::error_reply, wire::cmd_data_wrrq, 0, 0});
    Connection conn = refusing.connect();
    expect_named_failure<RefusedError>([&] { conn.read_attendance(); }, "terminal refused read attendance");
    zksim::SimulatorConfig empty = terminal(40);
    empty.attendance.clear();
    SimFixture nothing(empty);
    EXPECT_TRUE(nothing.connect().read_attendance().empty());
}

}  // namespace
}  // namespace zk::test
