/*
 * Checks how attendance entries are read from a terminal's bytes, both as stored records of 40,
 * 16, 49 and 8 bytes and as live events of 32 and 10 bytes. For stored records the caller's width
 * argument picks the layout, and fields a layout lacks stay empty instead of getting a default. A
 * stored record cut short throws ProtocolError, while a live event of unknown length gives an
 * empty optional. Tests that alter a shared sample do so on a copy.
 */
#include <gtest/gtest.h>

#include "codec/attendance_codec.hpp"
#include "codec/plausibility.hpp"
#include "codec/record_width.hpp"
#include "test_support.hpp"
#include "zk/attendance_log.hpp"

namespace zk::test {
namespace {

// A 16-byte record: user 4711, 2018-06-25 17:50:35, status 1, verify 2, work code 9.
const Bytes narrow_record = {0x67, 0x12, 0x00, 0x00, 0x6B, 0xB3, 0x68, 0x23,
                             0x01, 0x02, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00};
// A 10-byte live event: uid 13, verify 1, valid + punch 3, 2018-06-25 17:41:05.
const Bytes narrow_live = {0x0D, 0x00, 0x01, 0x13, 0x12, 0x06, 0x19, 0x11, 0x29, 0x05};

TEST(AttendanceRecord, Wide40FromA16) {
    AttendanceRecord r = codec::decode_attendance_record(view(a16), 40);
    EXPECT_EQ(r.uid, 13);
    EXPECT_EQ(r.user_id, "999111333");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.punch, 0);
    EXPECT_EQ(r.timestamp, (DateTime{2018, 6, 25, 17, 50, 35}));
    EXPECT_FALSE(r.user);
}

// The names cross over here: the byte at offset 8, called status in the sample's comment, lands in
// punch, and the verify byte at offset 9 lands in status. The user number is a little-endian
// integer turned into text: 0x1267 becomes "4711".
TEST(AttendanceRecord, Narrow16) {
    AttendanceRecord r = codec::decode_attendance_record(view(narrow_record), 16);
    EXPECT_EQ(r.user, "4711");
    EXPECT_EQ(r.punch, 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.timestamp, (DateTime{2018, 6, 25, 17, 50, 35}));
    EXPECT_FALSE(r.uid);
    EXPECT_FALSE(r.user_id);
}

// The last two events share slot 123 and lie three seconds apart; both must come back, in stored
// order.
TEST(AttendanceRecord, Slot8FromTheRealRecords) {
    const std::vector<AttendanceRecord> read = codec::decode_attendance_records(view(attendance8_real), 8);
    ASSERT_EQ(read.size(), 3u);
    const int uids[] = {7, 123, 123};
    const DateTime times[] = {{2016, 1, 1, 19, 2, 0}, {2016, 1, 1, 19, 4, 43}, {2016, 1, 1, 19, 4, 46}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].uid, uids[i]);
        EXPECT_EQ(read[i].timestamp, times[i]);
        // No enrolment number in the record, and no event code made up from the flags.
        EXPECT_FALSE(read[i].user_id);
        EXPECT_FALSE(read[i].user);
        EXPECT_FALSE(read[i].punch);
        EXPECT_FALSE(read[i].status);
    }
    // The old manual's order (time at @3) would give a year past 2100; ours does not.
    EXPECT_TRUE(plausible(view(attendance8_real), 8, codec::RecordKind::attendance));
    EXPECT_EQ(codec::record_width(view(attendance8_real), 3, codec::RecordKind::attendance).width, 8u);
}

TEST(AttendanceRecord, Extended49IsThe40ByteLayoutWithItsTailUnread) {
    const AttendanceRecord wide = codec::decode_attendance_record(view(a16), 40);
    // Several fills of the 9 extra bytes must give the same result; a single fill could hide a
    // decoder that reads them.
    for (std::uint8_t fill : {0x00, 0x5A, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(fill));
        Bytes record = a16;
        record.resize(49, fill);
        const AttendanceRecord r = codec::decode_attendance_record(view(record), 49);
        EXPECT_EQ(r.uid, wide.uid);
        EXPECT_EQ(r.user_id, wide.user_id);
        EXPECT_EQ(r.timestamp, wide.timestamp);
        EXPECT_EQ(r.punch, wide.punch);
        EXPECT_EQ(r.status, wide.status);
        EXPECT_TRUE(plausible(view(record), 49, codec::RecordKind::attendance));
    }
}

TEST(AttendanceRecord, ImpossibleTimeLeavesTimestampAbsent) {
    Bytes record = a16;
    // The packed time gives every month 31 days and counts month and day from zero, so it can
    // express 31 February: year 18, month 1, day 30, hour 8 make 583833600. Only a calendar check
    // after unpacking can refuse it.
    std::uint32_t feb31 = ((((18u * 12 + 1) * 31 + 30) * 24 + 8) * 60) * 60;
    for (int i = 0; i < 4; ++i) record[27 + i] = static_cast<std::uint8_t>(feb31 >> (8 * i));
    AttendanceRecord r = codec::decode_attendance_record(view(record), 40);
    EXPECT_FALSE(r.timestamp);
    EXPECT_EQ(r.user_id, "999111333");
}

// The id text starts at offset 2, so offset 5 is its fourth character. A NUL there ends the id,
// while 0xFF, never valid in UTF-8, becomes U+FFFD (EF BF BD) and the rest is kept.
TEST(AttendanceRecord, ShortUserIdEndsAtNulAndBadBytesAreReplaced) {
    Bytes record = a16;
    record[5] = 0x00;
    EXPECT_EQ(codec::decode_attendance_record(view(record), 40).user_id, "999");
    record[5] = 0xFF;
    EXPECT_EQ(codec::decode_attendance_record(view(record), 40).user_id,
              "999\xEF\xBF\xBD"
              "11333");
}

TEST(AttendanceRecord, TruncatedRecordsAreRejected) {
    for (std::size_t n = 0; n < 40; ++n) {
        EXPECT_THROW(codec::decode_attendance_record({a16.data(), n}, 40), ProtocolError) << n;
    }
    for (std::size_t n = 0; n < 16; ++n) {
        EXPECT_THROW(codec::decode_attendance_record({narrow_record.data(), n}, 16), ProtocolError) << n;
    }
    Bytes extended = a16;
    extended.resize(49, 0);
    for (std::size_t n = 0; n < 49; ++n) {
        EXPECT_THROW(codec::decode_attendance_record({extended.data(), n}, 49), ProtocolError) << n;
    }
    for (std::size_t n = 0; n < 8; ++n) {
        EXPECT_THROW(codec::decode_attendance_record({attendance8_real.data(), n}, 8), ProtocolError) << n;
    }
    // A list must divide evenly by the width; a remainder is an error, not a silently dropped last
    // record.
    expect_protocol_error([] { codec::decode_attendance_records({a16.data(), 39}, 40); }, "no multiple");
}

// What `sync --check` shows of the form a log was read in.
TEST(AttendanceRecord, EachFormIsDescribedForTheOperator) {
    const struct {
        std::size_t width;
        const char* text;
    } cases[] = {
        {40, "40-byte records (enrolment number, time, punch state, verify type)"},
        {16, "16-byte records (user number, time, punch state, verify type)"},
        {49, "49-byte records, read as the 40-byte form (their last 9 bytes have no known meaning)"},
        {8, "8-byte records (user slot and time; persons named through the user list, no event code)"},
        {24, "24-byte records"},
    };
    // Width 24 has no wording of its own and exercises the fallback, which names only the size.
    for (const auto& c : cases) EXPECT_EQ(describe_attendance_width(c.width), c.text);
}

TEST(LiveAttendance, Wide32FromA18) {
    Bytes data = without_prefix(a18);
    // The packet left by without_prefix still has its 8-byte header; dropping that leaves the 32
    // data bytes to decode.
    data.erase(data.begin(), data.begin() + 8);
    std::optional<AttendanceRecord> r = codec::decode_live_attendance(view(data));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->user_id, "999111333");
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->punch, 0);
    EXPECT_EQ(r->timestamp, (DateTime{2018, 6, 25, 17, 41, 5}));
    EXPECT_FALSE(r->uid);
}

// Unlike the packed stored time, this one has a byte per part, with month and day counted from
// one: 0x12 0x06 0x19 is 2018-06-25. In 0x13 the low four bits are punch 3.
TEST(LiveAttendance, Narrow10AndUnknownLengths) {
    std::optional<AttendanceRecord> r = codec::decode_live_attendance(view(narrow_live));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->uid, 13);
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->punch, 3);
    EXPECT_EQ(r->timestamp, (DateTime{2018, 6, 25, 17, 41, 5}));
    for (std::size_t n : {0, 1, 9, 11, 14, 31, 33, 36, 37}) {
        Bytes data(n, 0x01);
        EXPECT_FALSE(codec::decode_live_attendance(view(data))) << n;
    }
}

}  // namespace
}  // namespace zk::test
