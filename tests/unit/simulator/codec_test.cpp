// The simulator's own encoders and decoders against the golden frames.
#include <gtest/gtest.h>

#include "frame.hpp"
#include "golden_frames.hpp"
#include "records.hpp"

namespace zksim {
namespace {

using golden::a12;
using golden::a16;

Bytes without_prefix(const Bytes& frame) { return Bytes(frame.begin() + 8, frame.end()); }

Bytes payload_of(const golden::Frame& g) { return g.tcp_prefix ? without_prefix(g.bytes) : g.bytes; }

}  // namespace

TEST(SimulatorCodec, ChecksumOfEveryGoldenFrame) {
    for (const golden::Frame& g : golden::frames) {
        Bytes p = payload_of(g);
        std::uint16_t stored = static_cast<std::uint16_t>(p[2] | p[3] << 8);
        p[2] = p[3] = 0;
        EXPECT_EQ(checksum(p.data(), p.size()), stored) << g.name;
        if (g.tcp_prefix) {
            EXPECT_EQ(g.bytes[4] | g.bytes[5] << 8, static_cast<int>(p.size())) << g.name;
        }
    }
}

TEST(SimulatorCodec, ChecksumFoldsUntilItFitsWhereTheSingleFoldDiffers) {
    const Bytes carry_twice = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
    EXPECT_EQ(checksum(carry_twice.data(), carry_twice.size()), 0xFFFE);
    EXPECT_EQ(checksum_single_fold(carry_twice.data(), carry_twice.size()), 0xFFFF);
}

TEST(SimulatorCodec, EncodesGoldenFramesFromTheirFields) {
    EXPECT_EQ(encode_tcp(Packet{1000, 0, 0, {}}), golden::b01);
    EXPECT_EQ(encode_payload(Packet{2000, 0x8DF3, 10, {0x09}}), golden::a03);
    EXPECT_EQ(encode_tcp(Packet{2000, 0x0002, 55, {}}), golden::a11);

    SimPunch live;
    live.user_id = "999111333";
    live.verify = 1;
    live.punch = 0;
    live.time = SimTime{2018, 6, 25, 17, 41, 5};
    EXPECT_EQ(encode_tcp(Packet{500, 1, 0, encode_live_attendance(live, 32)}), golden::a18);
}

TEST(SimulatorCodec, AttendanceRecordMatchesA16) {
    SimPunch p;
    p.uid = 13;
    p.user_id = "999111333";
    p.verify = 1;
    p.punch = 0;
    p.time = SimTime{2018, 6, 25, 17, 50, 35};
    EXPECT_EQ(encode_attendance(p, 40), a16);

    // The narrow form: user number (999111333 = 0x3B8D3AA5), time, status,
    // verify, reserved, work code.
    Bytes narrow = encode_attendance(p, 16);
    EXPECT_EQ(narrow, (Bytes{0xA5, 0x3A, 0x8D, 0x3B, 0x6B, 0xB3, 0x68, 0x23, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));

    // The 49-byte form: A16, then 9 bytes of no known meaning.
    Bytes extended = encode_attendance(p, 49);
    ASSERT_EQ(extended.size(), 49u);
    EXPECT_EQ(Bytes(extended.begin(), extended.begin() + 40), a16);
}

TEST(SimulatorCodec, SlotRecordsMatchTheRealOnes) {
    const std::pair<std::uint16_t, SimTime> real[] = {
        {7, {2016, 1, 1, 19, 2, 0}}, {123, {2016, 1, 1, 19, 4, 43}}, {123, {2016, 1, 1, 19, 4, 46}}};
    Bytes all;
    for (const auto& [uid, time] : real) {
        SimPunch p;
        p.uid = uid;
        p.user_id = "not stored";
        p.time = time;
        const Bytes r = encode_attendance(p, 8);
        all.insert(all.end(), r.begin(), r.end());
    }
    EXPECT_EQ(all, golden::attendance8_real);
}

TEST(SimulatorCodec, UserRecordsAgainstA12AndA14) {
    SimUser ned = decode_user(a12, 72);
    EXPECT_EQ(ned.uid, 13);
    EXPECT_EQ(ned.privilege, 0);
    EXPECT_EQ(ned.password, "444");
    EXPECT_EQ(ned.name, "Ned");
    EXPECT_EQ(ned.card, 222u);
    EXPECT_EQ(ned.group, 2);
    EXPECT_EQ(ned.user_id, "555");

    // Our encoder zero-fills: everything but the password leftovers (7-10)
    // and the time zones we do not keep (40-47) matches.
    Bytes ours = encode_user(ned, 72);
    ASSERT_EQ(ours.size(), 72u);
    for (std::size_t i = 0; i < 72; ++i) {
        bool unmodelled = (i >= 7 && i <= 10) || (i >= 40 && i <= 47);
        EXPECT_EQ(ours[i], unmodelled ? 0 : a12[i]) << "offset " << i;
    }

    const Bytes& a14 = golden::a14;
    SimUser nuevo = decode_user(Bytes(a14.begin() + 16, a14.end()), 72);
    EXPECT_EQ(nuevo.uid, 14);
    EXPECT_EQ(nuevo.privilege, 6);
    EXPECT_EQ(nuevo.password, "123456");
    EXPECT_EQ(nuevo.name, "Nuevo");
    EXPECT_EQ(nuevo.card, 6543u);
    EXPECT_EQ(nuevo.group, 1);
    EXPECT_EQ(nuevo.user_id, "11224488");
}

TEST(SimulatorCodec, NarrowUserRecordLayout) {
    SimUser u;
    u.uid = 0x0102;
    u.privilege = 0x0E;
    u.password = "12345";  // fills the field, no NUL
    u.name = "Benedikt";   // 8 characters fill the field
    u.group = 3;
    u.user_id = "305419896";  // 0x12345678
    const Bytes expected = {0x02, 0x01, 0x0E, '1', '2', '3', '4', '5', 'B', 'e', 'n',  'e',  'd',  'i',
                            'k',  't',  0,    0,   0,   0,   0,   3,   0,   0,   0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(encode_user(u, 28), expected);
    SimUser back = decode_user(expected, 28);
    EXPECT_EQ(back.user_id, "305419896");
    EXPECT_EQ(back.name, "Benedikt");
    EXPECT_EQ(back.password, "12345");

    u.user_id = "A7";
    EXPECT_THROW(encode_user(u, 28), std::invalid_argument);
    EXPECT_THROW(decode_user(Bytes(27, 0), 28), std::runtime_error);
}

TEST(SimulatorCodec, PackedTimeBothWays) {
    struct Case {
        std::uint32_t packed;
        SimTime time;
    };
    const Case cases[] = {
        {0x2368B36B, {2018, 6, 25, 17, 50, 35}},
        {0x23689BC2, {2018, 6, 25, 16, 9, 38}},
        {0x2464D880, {2018, 12, 31, 0, 0, 0}},  // where a days/365 year decoding goes wrong
        {0, {2000, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack_time(c.time), c.packed);
        SimTime t = unpack_time(c.packed);
        EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
                  (std::vector<int>{c.time.year, c.time.month, c.time.day, c.time.hour, c.time.minute,
                                    c.time.second}))
            << std::hex << c.packed;
    }
}

TEST(SimulatorCodec, SplitterHandlesPartialAndBackToBackFrames) {
    Bytes stream = golden::a04;
    const Bytes& b01 = golden::b01;
    stream.insert(stream.end(), b01.begin(), b01.end());

    TcpFrameSplitter s;
    for (std::size_t i = 0; i + 1 < golden::a04.size(); ++i) {
        s.append(&stream[i], 1);
        EXPECT_FALSE(s.next()) << "after " << i + 1 << " bytes";
    }
    s.append(&stream[golden::a04.size() - 1], stream.size() - golden::a04.size() + 1);
    auto first = s.next();
    auto second = s.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, without_prefix(golden::a04));
    EXPECT_EQ(*second, without_prefix(golden::b01));
    EXPECT_FALSE(s.next());
}

TEST(SimulatorCodec, SplitterAndDecoderRejectBadInput) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case bad_frames[] = {
        {"wrong magic", {0x50, 0x51}},
        {"length below a header", {0x50, 0x50, 0x82, 0x7D, 0x07, 0x00, 0x00, 0x00}},
        {"length above the largest packet", {0x50, 0x50, 0x82, 0x7D, 0x09, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : bad_frames) {
        TcpFrameSplitter s;
        s.append(c.bytes.data(), c.bytes.size());
        EXPECT_THROW(s.next(), std::runtime_error) << c.what;
    }

    Bytes a05 = without_prefix(golden::a05);
    EXPECT_NO_THROW(decode_payload(a05.data(), a05.size()));
    for (std::size_t i = 0; i < a05.size(); ++i) {
        Bytes changed = a05;
        changed[i] ^= 0x01;
        EXPECT_THROW(decode_payload(changed.data(), changed.size()), std::runtime_error) << "byte " << i;
    }
    EXPECT_THROW(decode_payload(a05.data(), 7), std::runtime_error);
}

}  // namespace zksim
