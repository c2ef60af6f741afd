// Identity and clock requests against the golden option frames (A01, A05-A08).
#include <gtest/gtest.h>

#include "codec/frame.hpp"
#include "codec/identity_codec.hpp"
#include "test_support.hpp"

namespace zk::test {
namespace {

// The session and reply numbers in a row belong to the golden frame in the same row, so the three
// change together. encode_packet builds the packet alone, hence the comparison without the frame's
// prefix.
TEST(Identity, OptionRequestsAreTheGoldenFrames) {
    struct Case {
        const char* name;
        const Bytes* golden;
        std::uint16_t session, reply;
    };
    for (const Case& c : {Case{"~OS", &a01, 0xC0C5, 5}, Case{"~Platform", &a05, 0x8DF3, 12},
                          Case{"WorkCode", &a07, 0x8DF3, 11}}) {
        SCOPED_TRACE(c.name);
        const Bytes body = codec::option_request(c.name);
        EXPECT_EQ(codec::encode_packet(0x000B, c.session, c.reply, view(body)), without_prefix(*c.golden));
    }
}

TEST(Identity, OptionAnswersGiveTheValueOrNotReported) {
    const codec::Packet platform = codec::decode_tcp_frame(view(a06));
    EXPECT_EQ(codec::decode_option_answer(view(platform.data), "~Platform"), "ZEM760_TFT");
    const codec::Packet work_code = codec::decode_tcp_frame(view(a08));
    EXPECT_EQ(codec::decode_option_answer(view(work_code.data), "WorkCode"), "0");

    // What some firmware sends for an option it does not know.
    for (const std::string& text :
         {std::string(""), std::string("~SerialNumber"), std::string("~SerialNumber="),
          std::string("~SerialNumber= \0", 16), std::string("~Platform=X")}) {
        SCOPED_TRACE(text);
        // The explicit length 16 keeps the NUL after the space, which a plain literal would lose.
        // The last text has a value, but under another option's name, so the decoder must compare
        // names too.
        const Bytes data(text.begin(), text.end());
        EXPECT_EQ(codec::decode_option_answer(view(data), "~SerialNumber"), std::nullopt);
    }
}

TEST(Identity, VersionAndClock) {
    const std::string version = "Ver 6.60 Apr 28 2018";
    Bytes data(version.begin(), version.end());
    data.push_back(0);
    data.push_back(0x7C);  // bytes after the NUL are not text of the answer
    EXPECT_EQ(codec::decode_version_answer(view(data)), version);
    // A lone NUL is an empty text, reported as no version rather than as an empty one.
    EXPECT_EQ(codec::decode_version_answer(view(Bytes{0})), std::nullopt);

    // 0x2368B36B = 2018-06-25 17:50:35 (the time of A16).
    const auto time = codec::decode_time_answer(view(Bytes{0x6B, 0xB3, 0x68, 0x23}));
    // The test stops here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(time);
    EXPECT_EQ(*time, (DateTime{2018, 6, 25, 17, 50, 35}));
    // 2018-02-31 00:00:00: representable on the wire, no real date.
    const std::uint32_t feb31 = ((((18u * 12u + 1u) * 31u + 30u) * 24u) * 60u) * 60u;
    // The low byte goes first, as in the answer above. Month and day count from 0 in the packed
    // form, so 1 and 30 stand for February 31.
    const Bytes impossible = {static_cast<std::uint8_t>(feb31), static_cast<std::uint8_t>(feb31 >> 8),
                              static_cast<std::uint8_t>(feb31 >> 16), static_cast<std::uint8_t>(feb31 >> 24)};
    EXPECT_EQ(codec::decode_time_answer(view(impossible)), std::nullopt);
    // Too few bytes for a time is a protocol error, unlike four bytes that hold no real date.
    expect_protocol_error([] { codec::decode_time_answer(view(Bytes{1, 2})); }, "time");
}

}  // namespace
}  // namespace zk::test
