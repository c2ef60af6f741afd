/*
 * Checks both time formats of the codec, a packed 32-bit number and six separate bytes, and that a
 * date missing from the calendar decodes to no value.
 */
#include <gtest/gtest.h>

#include "codec/time_codec.hpp"

namespace zk::test {
namespace {

TEST(PackedTime, KnownValuesBothWays) {
    struct Case {
        std::uint32_t value;
        DateTime time;
    };
    // The number counts seconds in a calendar where each month has 31 days: 2018-12-31 is day
    // 18*372 + 11*31 + 30 = 7067, and 7067 * 86400 = 0x2464D880.
    const Case cases[] = {
        {0x2368B36B, {2018, 6, 25, 17, 50, 35}},  // A16
        {0x23689BC2, {2018, 6, 25, 16, 9, 38}},   // A17
        {0x2464D880, {2018, 12, 31, 0, 0, 0}},    // where a days/365 year formula goes wrong
        {0, {2000, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::optional<DateTime> decoded = codec::decode_packed_time(c.value);
        ASSERT_TRUE(decoded) << c.value;
        EXPECT_EQ(*decoded, c.time) << c.value;
        EXPECT_EQ(codec::encode_packed_time(c.time), c.value);
    }
}

// Encoding takes these dates, as February has slots up to 31 too, so the refusal has to come from
// the decoder.
TEST(PackedTime, ImpossibleDatesGiveNoTimestamp) {
    for (DateTime t :
         {DateTime{2023, 2, 29, 8, 0, 0}, DateTime{2024, 2, 31, 8, 0, 0}, DateTime{2024, 4, 31, 0, 0, 0}}) {
        EXPECT_FALSE(codec::decode_packed_time(codec::encode_packed_time(t)))
            << t.year << "-" << t.month << "-" << t.day;
    }
    EXPECT_TRUE(codec::decode_packed_time(codec::encode_packed_time({2024, 2, 29, 23, 59, 59})));
}

TEST(EventTime, SixBytes) {
    const std::uint8_t a18_time[] = {0x12, 0x06, 0x19, 0x11, 0x29, 0x05};
    EXPECT_EQ(codec::decode_event_time(a18_time), (DateTime{2018, 6, 25, 17, 41, 5}));
    // In order: month 13, 30 February, hour 24, minute 60, day 0. The first byte counts years from
    // 2000.
    const std::uint8_t bad[][6] = {{0x12, 0x0D, 0x01, 0, 0, 0},
                                   {0x12, 0x02, 0x1E, 0, 0, 0},
                                   {0x12, 0x01, 0x01, 24, 0, 0},
                                   {0x12, 0x01, 0x01, 0, 60, 0},
                                   {0x12, 0x01, 0x00, 0, 0, 0}};
    for (const auto& b : bad) EXPECT_FALSE(codec::decode_event_time(b));
}

}  // namespace
}  // namespace zk::test
