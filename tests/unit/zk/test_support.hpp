// Small helpers for the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/byte_reader.hpp"
#include "codec/checksum.hpp"
#include "codec/plausibility.hpp"
#include "golden_frames.hpp"
#include "zk/errors.hpp"

namespace zk::test {

using namespace golden;  // Bytes and the frames a01 .. b01

inline codec::ByteView view(const Bytes& b) { return {b.data(), b.size()}; }

inline Bytes without_prefix(const Bytes& frame) { return Bytes(frame.begin() + 8, frame.end()); }

// Recomputes the checksum of a TCP frame after a deliberate change.
inline void fix_checksum(Bytes& frame) {
    codec::ByteView packet{frame.data() + 8, frame.size() - 8};
    std::uint16_t sum = codec::packet_checksums(packet).repeated_fold;
    frame[10] = static_cast<std::uint8_t>(sum & 0xFF);
    frame[11] = static_cast<std::uint8_t>(sum >> 8);
}

// True when every record read at the width passes its layout's checks.
inline bool plausible(codec::ByteView records, std::size_t width, codec::RecordKind kind) {
    return codec::odd_records(records, width, kind).count == 0;
}

// Expects a ProtocolError whose message contains the text.
inline void expect_protocol_error(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no ProtocolError; expected one mentioning '" << text << "'";
    } catch (const ProtocolError& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

}  // namespace zk::test
