/*
 * Checks the packet codec against sample frames, then against altered copies of them. A packet is
 * an 8-byte header (code, checksum, session, reply) followed by data; over TCP another 8 bytes
 * with a magic and a length come first. The samples are decoded over both transports, some are
 * encoded again and compared byte for byte, and all are cut at each shorter length. The remaining
 * tests change one field at a time, so that a failure can be tied to the check that caught it.
 */
#include "codec/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.hpp"

namespace zk::test {
namespace {

// The expected values for one sample. data_size leaves out both headers: A01 carries "~OS" and a
// NUL, so 4.
struct Golden {
    const char* name;
    const Bytes* bytes;
    bool tcp;  // has the TCP prefix
    std::uint16_t code, session, reply;
    std::size_t data_size;
};

const Golden goldens[] = {
    {"A01", &a01, true, 0x000B, 0xC0C5, 5, 4},   {"A02", &a02, false, 0x000B, 0x8DF3, 3, 14},
    {"A03", &a03, false, 0x07D0, 0x8DF3, 10, 1}, {"A04", &a04, true, 0x01F4, 0x0100, 0, 1},
    {"A05", &a05, true, 0x000B, 0x8DF3, 12, 10}, {"A06", &a06, true, 0x07D0, 0x8DF3, 12, 21},
    {"A07", &a07, true, 0x000B, 0x8DF3, 11, 9},  {"A08", &a08, true, 0x07D0, 0x8DF3, 11, 11},
    {"A09", &a09, true, 0x000C, 0xC584, 71, 9},  {"A10", &a10, true, 0x000C, 0xC584, 67, 17},
    {"A11", &a11, true, 0x07D0, 0x0002, 55, 0},  {"A13", &a13, true, 0x004F, 0x84E7, 69, 24},
    {"A14", &a14, true, 0x0008, 0x8A9D, 92, 72}, {"A18", &a18, true, 0x01F4, 0x0001, 0, 32},
    {"A19", &a19, true, 0x07D0, 0x6312, 39, 32}, {"A20", &a20, true, 0x07D0, 0x6312, 93, 8},
    {"A21", &a21, true, 0x07D0, 0x6312, 86, 8},  {"B01", &b01, true, 0x03E8, 0x0000, 0, 0},
};

// Brings both kinds of sample to the bare packet, where the checksum is at offsets 2 and 3.
Bytes packet_part(const Golden& g) { return g.tcp ? without_prefix(*g.bytes) : *g.bytes; }

TEST(Checksum, EveryGoldenVerifiesWithTheRepeatedFold) {
    for (const Golden& g : goldens) {
        Bytes packet = packet_part(g);
        std::uint16_t stored = static_cast<std::uint16_t>(packet[2] | (packet[3] << 8));
        EXPECT_EQ(codec::packet_checksums(view(packet)).repeated_fold, stored) << g.name;
    }
}

// The words sum to 0x1FFFF. Folding once gives 0x10000, cut to 16 bits as 0, whose complement is
// 0xFFFF; folding again gives 1, whose complement is 0xFFFE. Checking must accept either result,
// but nothing else.
TEST(Checksum, DoubleCarryFoldsAgainWhenSendingAndAcceptsBothWhenChecking) {
    Bytes input = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
    codec::Checksums sums = codec::checksum_of(view(input));
    EXPECT_EQ(sums.repeated_fold, 0xFFFE);
    EXPECT_EQ(sums.single_fold, 0xFFFF);
    EXPECT_TRUE(sums.accepts(0xFFFE));
    EXPECT_TRUE(sums.accepts(0xFFFF));
    EXPECT_FALSE(sums.accepts(0xFFFD));
}

TEST(Checksum, PacketWhoseSingleFoldDiffersIsAcceptedEitherWay) {
    // Header words 0x0001 + 0xFFFF plus data word 0xFFFF: sum 0x1FFFF carries twice.
    Bytes packet = {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    codec::Checksums sums = codec::packet_checksums(view(packet));
    ASSERT_NE(sums.repeated_fold, sums.single_fold);
    for (std::uint16_t stored : {sums.repeated_fold, sums.single_fold}) {
        packet[2] = static_cast<std::uint8_t>(stored & 0xFF);
        packet[3] = static_cast<std::uint8_t>(stored >> 8);
        EXPECT_NO_THROW(codec::decode_packet(view(packet)));
    }
    // The high byte is still 0xFF from the loop, so the stored value is now 0xFFFD, which matches
    // neither fold.
    packet[2] = 0xFD;
    expect_protocol_error([&] { codec::decode_packet(view(packet)); }, "checksum");
}

TEST(Frame, DecodesEveryGoldenOverTcpAndUdp) {
    for (const Golden& g : goldens) {
        SCOPED_TRACE(g.name);
        codec::Packet p =
            g.tcp ? codec::decode_tcp_frame(view(*g.bytes)) : codec::decode_packet(view(*g.bytes));
        EXPECT_EQ(p.code, g.code);
        EXPECT_EQ(p.session, g.session);
        EXPECT_EQ(p.reply, g.reply);
        EXPECT_EQ(p.data.size(), g.data_size);
        // Over UDP the same bytes come with or without the prefix.
        codec::Packet u = codec::decode_udp_datagram(view(*g.bytes));
        EXPECT_EQ(u.code, g.code);
        EXPECT_EQ(u.data, p.data);
        if (g.tcp) {
            EXPECT_EQ(codec::decode_udp_datagram(view(packet_part(g))).data, p.data);
        }
    }
}

TEST(Frame, DecodedDataOfOptionAnswers) {
    codec::Packet a06p = codec::decode_tcp_frame(view(a06));
    // The explicit length 21 keeps the closing NUL in the expected string; built from the literal
    // alone, it would stop before the NUL.
    EXPECT_EQ(std::string(a06p.data.begin(), a06p.data.end()), std::string("~Platform=ZEM760_TFT\0", 21));
    codec::Packet a08p = codec::decode_tcp_frame(view(a08));
    EXPECT_EQ(std::string(a08p.data.begin(), a08p.data.end()), std::string("WorkCode=0\0", 11));
    EXPECT_EQ(codec::decode_packet(view(a03)).data, Bytes{0x09});
    EXPECT_EQ(codec::decode_tcp_frame(view(a04)).data, Bytes{0x64});
}

TEST(Frame, EncodesConnectAndOptionRequestsByteForByte) {
    // Option requests end in a NUL that is part of the data: "LockOn=5" is sent as 9 bytes.
    auto text = [](const char* s) {
        std::string t(s);
        Bytes b(t.begin(), t.end());
        b.push_back(0);
        return b;
    };
    EXPECT_EQ(codec::encode_tcp_frame(1000, 0, 0, {}), b01);
    Bytes lock = text("LockOn=5"), anti = text("AntiPassbackOn=0"), os = text("~OS");
    Bytes platform = text("~Platform"), work = text("WorkCode");
    EXPECT_EQ(codec::encode_tcp_frame(12, 0xC584, 71, view(lock)), a09);
    EXPECT_EQ(codec::encode_tcp_frame(12, 0xC584, 67, view(anti)), a10);
    EXPECT_EQ(codec::encode_tcp_frame(11, 0xC0C5, 5, view(os)), a01);
    EXPECT_EQ(codec::encode_tcp_frame(11, 0x8DF3, 12, view(platform)), a05);
    EXPECT_EQ(codec::encode_tcp_frame(11, 0x8DF3, 11, view(work)), a07);
    // A02 has no TCP prefix, so its data starts at offset 8; encoding it again must rebuild the
    // header and checksum too.
    EXPECT_EQ(codec::encode_packet(11, 0x8DF3, 3, {a02.data() + 8, a02.size() - 8}), a02);
}

TEST(Frame, EveryProperPrefixIsIncompleteOrRejected) {
    for (const Golden& g : goldens) {
        SCOPED_TRACE(g.name);
        for (std::size_t n = 0; n < g.bytes->size(); ++n) {
            codec::ByteView prefix{g.bytes->data(), n};
            if (g.tcp) {
                // A cut frame must never look complete: either the length cannot be read yet and
                // the result is empty, or the size it gives is larger than the n bytes present.
                std::optional<std::size_t> size = codec::tcp_frame_size(prefix);
                EXPECT_TRUE(!size || *size > n) << n;
                EXPECT_THROW(codec::decode_tcp_frame(prefix), ProtocolError) << n;
            }
            // A datagram has no length: dropping trailing zero bytes leaves the checksum
            // as it was, so only those prefixes may pass.
            bool zero_tail = std::all_of(g.bytes->begin() + static_cast<std::ptrdiff_t>(n), g.bytes->end(),
                                         [](std::uint8_t b) { return b == 0; });
            if (!zero_tail) {
                EXPECT_THROW(codec::decode_udp_datagram(prefix), ProtocolError) << n;
            }
        }
    }
}

// Each case starts again from a fresh copy of A06, so only one fault is present and the message
// shows which check fired. The length field is at offset 4, low byte first; A06 has 8 + 21 = 29
// (0x1D) there.
TEST(Frame, OneCorruptedFieldTripsExactlyItsCheck) {
    Bytes frame = a06;
    frame[20] ^= 0x01;  // data byte, checksum left alone
    expect_protocol_error([&] { codec::decode_tcp_frame(view(frame)); }, "checksum 0x4C71");

    frame = a06;
    frame[1] = 0x51;  // magic
    expect_protocol_error([&] { codec::decode_tcp_frame(view(frame)); }, "magic");

    frame = a06;
    frame[4] = 0x07;  // length below the header size
    expect_protocol_error([&] { codec::tcp_frame_size(view(frame)); }, "length field 7 is outside 8..65544");
    frame[4] = 0x09;
    frame[5] = 0x00;
    frame[6] = 0x01;  // 65545: one past the largest frame
    expect_protocol_error([&] { codec::tcp_frame_size(view(frame)); }, "length field 65545 is outside");

    frame = a06;
    frame[4] = 0x1C;  // length one short of the bytes present
    expect_protocol_error([&] { codec::decode_tcp_frame(view(frame)); }, "does not match its length field");

    frame = a06;
    // Offset 14 is the prefix's 8 bytes plus 6 into the packet header. The reply number is covered
    // by the checksum, hence the repair; matching replies to requests is not the decoder's job, so
    // 13 instead of 12 decodes.
    frame[14] = 0x0D;  // reply number changed, checksum fixed: the frame itself is fine
    fix_checksum(frame);
    EXPECT_EQ(codec::decode_tcp_frame(view(frame)).reply, 13);
}

TEST(Frame, UdpStripsOnlyAPrefixWhoseLengthMatches) {
    // The prefix's length field one off: the datagram is taken as a packet and fails its checksum.
    Bytes datagram = a06;
    datagram[4] = 0x1E;
    EXPECT_THROW(codec::decode_udp_datagram(view(datagram)), ProtocolError);
    // One byte past the largest accepted datagram, so the size check has to answer here.
    Bytes huge(65536, 0);
    expect_protocol_error([&] { codec::decode_udp_datagram(view(huge)); }, "outside 8..65535");
}

}  // namespace
}  // namespace zk::test
