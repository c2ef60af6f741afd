/*
 * Checks the decoders for bulk answers and counters: the byte count before a set of records, the
 * free-sizes block, the status block and the announced transfer size, plus the choice of a slot
 * number for a new user. The decoders read little-endian numbers and throw ProtocolError when a
 * size is missing or out of bounds. The free-sizes block is the exception: a field that does not
 * fit in the bytes is left empty.
 */
#include "codec/dataset.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"
#include "user_slots.hpp"

namespace zk::test {
namespace {

TEST(Dataset, RecordsAfterTheirByteCount) {
    Bytes dataset(4 + a16.size());
    dataset[0] = 0x28;
    std::copy(a16.begin(), a16.end(), dataset.begin() + 4);
    codec::ByteView records = codec::dataset_records(view(dataset), 1);
    EXPECT_EQ(records.size, 40u);
    // The result points into the caller's buffer and copies nothing, so the dataset must outlive
    // the view.
    EXPECT_EQ(records.data, dataset.data() + 4);

    for (std::size_t n = 1; n < dataset.size(); ++n) {
        EXPECT_THROW(codec::dataset_records({dataset.data(), n}, 1), ProtocolError) << n;
    }
    dataset[0] = 0x29;
    expect_protocol_error([&] { codec::dataset_records(view(dataset), 1); },
                          "declares 41 record bytes but 40 came");
}

// The second argument is the expected record count. Two bytes cannot hold the 4-byte size, which
// is forgiven only when 0 records are expected; 3 or an unknown count throws. A wholly empty
// answer with an unknown count means no records.
TEST(Dataset, EmptyForms) {
    Bytes nothing;
    EXPECT_EQ(codec::dataset_records(view(nothing), std::nullopt).size, 0u);
    Bytes zero_count = {0, 0, 0, 0};
    EXPECT_EQ(codec::dataset_records(view(zero_count), 0).size, 0u);
    Bytes short_answer = {0, 0};
    EXPECT_EQ(codec::dataset_records(view(short_answer), 0).size, 0u);
    expect_protocol_error([&] { codec::dataset_records(view(short_answer), 3); }, "too short");
    expect_protocol_error([&] { codec::dataset_records(view(short_answer), std::nullopt); }, "too short");
}

TEST(FreeSizes, FieldsOnlyWhenWhollyPresent) {
    Bytes block(92, 0);
    block[16] = 5;     // users
    block[32] = 0x10;  // attendance
    block[33] = 0x27;
    block[60] = 0xB8;  // user capacity 3000
    block[61] = 0x0B;
    block[72] = 7;  // free user slots
    codec::FreeSizes f = codec::decode_free_sizes(view(block));
    EXPECT_EQ(f.users, 5u);
    EXPECT_EQ(f.attendance, 10000u);
    EXPECT_EQ(f.user_capacity, 3000u);
    EXPECT_EQ(f.free_users, 7u);

    Bytes four(4, 0);
    f = codec::decode_free_sizes(view(four));
    EXPECT_FALSE(f.users);
    EXPECT_FALSE(f.attendance);
    // Attendance takes offsets 32 to 35 (0x2710 is 10000). With 35 bytes its last byte is missing,
    // so the field is absent rather than read from three bytes, while users at offset 16 still
    // decodes.
    Bytes partial(block.begin(), block.begin() + 35);  // attendance field cut
    f = codec::decode_free_sizes(view(partial));
    EXPECT_EQ(f.users, 5u);
    EXPECT_FALSE(f.attendance);
    // A longer block (112 bytes on current models) is this one with further
    // fields after it: the same counts as its first 92 bytes.
    Bytes longer = block;
    // The filler is nonzero so that a count wrongly taken from the added bytes would differ from
    // the short block's.
    longer.resize(112, 0xAA);
    const codec::FreeSizes l = codec::decode_free_sizes(view(longer));
    const codec::FreeSizes s = codec::decode_free_sizes(view(block));
    EXPECT_EQ(l.users, s.users);
    EXPECT_EQ(l.attendance, s.attendance);
    EXPECT_EQ(l.user_capacity, s.user_capacity);
    EXPECT_EQ(l.attendance_capacity, s.attendance_capacity);
    EXPECT_EQ(l.free_users, s.free_users);
}

// The total sits at offsets 1 to 4 and is repeated at 5 to 8. Five bytes are enough, and a repeat
// that disagrees only sets a flag. The total is also capped: 0x04000001 is one byte too many.
TEST(StatusBlock, SizeAndLimits) {
    Bytes block = {0x00, 0x10, 0x27, 0x00, 0x00, 0x10, 0x27, 0x00, 0x00, 0xAB, 0xCD, 0xEF, 0x01};
    codec::StatusBlock s = codec::decode_status_block(view(block));
    EXPECT_EQ(s.total, 10000u);
    EXPECT_FALSE(s.repeat_differs);
    block[5] = 0x11;
    EXPECT_TRUE(codec::decode_status_block(view(block)).repeat_differs);
    EXPECT_EQ(codec::decode_status_block({block.data(), 5}).total, 10000u);
    for (std::size_t n = 0; n < 5; ++n)
        EXPECT_THROW(codec::decode_status_block({block.data(), n}), ProtocolError);
    Bytes huge = {0x00, 0x01, 0x00, 0x00, 0x04};  // 64 MiB + 1
    expect_protocol_error([&] { codec::decode_status_block(view(huge)); }, "exceeds the limit");
}

// The limit itself is allowed: 0xFFC0 is 65472 and passes against an equal maximum. Zero is
// refused as well as anything larger.
TEST(PrepareData, AnnouncedSizeWithinTheSlice) {
    Bytes data = {0xC0, 0xFF, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    EXPECT_EQ(codec::decode_prepare_size(view(data), 0xFFC0), 0xFFC0u);
    expect_protocol_error([&] { codec::decode_prepare_size(view(data), 1000); },
                          "announces 65472 bytes, expected 1..1000");
    Bytes zero = {0, 0, 0, 0};
    expect_protocol_error([&] { codec::decode_prepare_size(view(zero), 1000); }, "announces 0 bytes");
    expect_protocol_error([&] { codec::decode_prepare_size({data.data(), 3}, 1000); }, "size");
}

// The first choice is the largest used number plus one; gaps are filled only when that is out of
// range. With {1, 3000} and capacity 3000, 3001 does not fit, so 2 is taken. No number left, or a
// reported free count of 0, throws TerminalError even if the list shows gaps.
TEST(FreeUid, Choice) {
    struct Case {
        std::vector<std::uint16_t> used;
        std::optional<std::uint32_t> capacity, free;
        int expected;  // -1: no free slot
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, 1},
        {{1, 2, 3}, 3000, 2997, 4},
        {{5, 2}, 3000, std::nullopt, 6},            // largest + 1, not the gap at 1
        {{1, 3000}, 3000, 1, 2},                    // past the capacity: lowest unused
        {{0xFFFF}, std::nullopt, std::nullopt, 1},  // past u16: lowest unused, never 0
        {{1, 2, 3}, 3, std::nullopt, -1},
        {{1}, 3000, 0, -1},  // the terminal says none left
    };
    for (const Case& c : cases) {
        std::string used;
        for (std::uint16_t uid : c.used) used += (used.empty() ? "" : ",") + std::to_string(uid);
        const auto text = [](const std::optional<std::uint32_t>& n) {
            return n ? std::to_string(*n) : "none";
        };
        SCOPED_TRACE("used {" + used + "}, capacity " + text(c.capacity) + ", free " + text(c.free));
        if (c.expected < 0) {
            EXPECT_THROW(choose_free_uid(c.used, c.capacity, c.free), TerminalError);
        } else {
            EXPECT_EQ(choose_free_uid(c.used, c.capacity, c.free), c.expected);
        }
    }
}

}  // namespace
}  // namespace zk::test
