#include "codec/dataset.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"
#include "user_slots.hpp"

namespace zk::test {
namespace {

using codec::RecordKind;

TEST(RecordWidth, FromCounts) {
    struct Case {
        std::size_t bytes;
        std::optional<std::uint32_t> count;
        RecordKind kind;
        std::size_t width;      // 0 with error set: must fail
        const char* error;
    };
    const Case cases[] = {
        {0, 0, RecordKind::attendance, 0, nullptr},
        {0, std::nullopt, RecordKind::users, 0, nullptr},
        {400, 10, RecordKind::attendance, 40, nullptr},
        {160, 10, RecordKind::attendance, 16, nullptr},
        {720, 10, RecordKind::users, 72, nullptr},
        {280, 10, RecordKind::users, 28, nullptr},
        {80, 2, RecordKind::attendance, 40, nullptr},  // divisible by 16 too: the count decides
        {400, 3, RecordKind::attendance, 0, "400 record bytes do not divide into 3 records"},
        {40, 0, RecordKind::attendance, 0, "40 record bytes do not divide into 0 records"},
        {80, 10, RecordKind::attendance, 0, "unsupported record width 8"},
        {490, 10, RecordKind::attendance, 0, "unsupported record width 49"},
        {400, 10, RecordKind::users, 0, "unsupported record width 40"},
        {120, std::nullopt, RecordKind::attendance, 40, nullptr},  // only 40 divides
        {48, std::nullopt, RecordKind::attendance, 16, nullptr},   // only 16 divides
        {80, std::nullopt, RecordKind::attendance, 0, "record width cannot be determined"},
        {10, std::nullopt, RecordKind::attendance, 0, "record width cannot be determined"},
        {2016, std::nullopt, RecordKind::users, 0, "record width cannot be determined"},  // 72 and 28 both divide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        if (c.error) {
            expect_protocol_error([&] { codec::record_width(c.bytes, c.count, c.kind); }, c.error);
        } else {
            EXPECT_EQ(codec::record_width(c.bytes, c.count, c.kind), c.width);
        }
    }
    EXPECT_THROW(codec::record_width(400, 3, RecordKind::attendance), codec::CountMismatchError);
}

TEST(Dataset, RecordsAfterTheirByteCount) {
    Bytes dataset(4 + a16.size());
    dataset[0] = 0x28;
    std::copy(a16.begin(), a16.end(), dataset.begin() + 4);
    codec::ByteView records = codec::dataset_records(view(dataset), 1);
    EXPECT_EQ(records.size, 40u);
    EXPECT_EQ(records.data, dataset.data() + 4);

    for (std::size_t n = 1; n < dataset.size(); ++n) {
        EXPECT_THROW(codec::dataset_records({dataset.data(), n}, 1), ProtocolError) << n;
    }
    dataset[0] = 0x29;
    expect_protocol_error([&] { codec::dataset_records(view(dataset), 1); }, "declares 41 record bytes but 40 came");
}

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
    Bytes partial(block.begin(), block.begin() + 35);  // attendance field cut
    f = codec::decode_free_sizes(view(partial));
    EXPECT_EQ(f.users, 5u);
    EXPECT_FALSE(f.attendance);
    Bytes longer = block;
    longer.resize(112, 0xAA);
    EXPECT_EQ(codec::decode_free_sizes(view(longer)).users, 5u);
}

TEST(StatusBlock, SizeAndLimits) {
    Bytes block = {0x00, 0x10, 0x27, 0x00, 0x00, 0x10, 0x27, 0x00, 0x00, 0xAB, 0xCD, 0xEF, 0x01};
    codec::StatusBlock s = codec::decode_status_block(view(block));
    EXPECT_EQ(s.total, 10000u);
    EXPECT_FALSE(s.repeat_differs);
    block[5] = 0x11;
    EXPECT_TRUE(codec::decode_status_block(view(block)).repeat_differs);
    EXPECT_EQ(codec::decode_status_block({block.data(), 5}).total, 10000u);
    for (std::size_t n = 0; n < 5; ++n) EXPECT_THROW(codec::decode_status_block({block.data(), n}), ProtocolError);
    Bytes huge = {0x00, 0x01, 0x00, 0x00, 0x04};  // 64 MiB + 1
    expect_protocol_error([&] { codec::decode_status_block(view(huge)); }, "exceeds the limit");
}

TEST(PrepareData, AnnouncedSizeWithinTheSlice) {
    Bytes data = {0xC0, 0xFF, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    EXPECT_EQ(codec::decode_prepare_size(view(data), 0xFFC0), 0xFFC0u);
    expect_protocol_error([&] { codec::decode_prepare_size(view(data), 1000); }, "announces 65472 bytes, expected 1..1000");
    Bytes zero = {0, 0, 0, 0};
    expect_protocol_error([&] { codec::decode_prepare_size(view(zero), 1000); }, "announces 0 bytes");
    expect_protocol_error([&] { codec::decode_prepare_size({data.data(), 3}, 1000); }, "size");
}

TEST(FreeUid, Choice) {
    struct Case {
        std::vector<std::uint16_t> used;
        std::optional<std::uint32_t> capacity, free;
        int expected;  // -1: no free slot
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, 1},
        {{1, 2, 3}, 3000, 2997, 4},
        {{5, 2}, 3000, std::nullopt, 6},         // largest + 1, not the gap at 1
        {{1, 3000}, 3000, 1, 2},                 // past the capacity: lowest unused
        {{0xFFFF}, std::nullopt, std::nullopt, 1},  // past u16: lowest unused, never 0
        {{1, 2, 3}, 3, std::nullopt, -1},
        {{1}, 3000, 0, -1},                      // the terminal says none left
    };
    for (const Case& c : cases) {
        if (c.expected < 0) {
            EXPECT_THROW(choose_free_uid(c.used, c.capacity, c.free), TerminalError);
        } else {
            EXPECT_EQ(choose_free_uid(c.used, c.capacity, c.free), c.expected);
        }
    }
}

}  // namespace
}  // namespace zk::test
