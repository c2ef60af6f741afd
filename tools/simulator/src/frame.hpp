// Packets of the terminal protocol as the simulator sends and receives them:
// the 8-byte header plus data, with the 8-byte prefix on TCP.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.hpp"

namespace zksim {

struct Packet {
    std::uint16_t code = 0;
    std::uint16_t session = 0;
    std::uint16_t reply = 0;
    Bytes data;
};

// Ones' complement of the word sum with the carry folded in until it fits
// (the old manual's wording; matches every captured frame).
std::uint16_t checksum(const std::uint8_t* data, std::size_t size);
// The protocol description's variant: exactly one fold, then truncation.
std::uint16_t checksum_single_fold(const std::uint8_t* data, std::size_t size);

// Header + data with the checksum filled in (a UDP datagram).
Bytes encode_payload(const Packet& packet);
// Prefix + header + data (a TCP frame).
Bytes encode_tcp(const Packet& packet);
Bytes add_tcp_prefix(const Bytes& payload);

// Parses header + data. Throws std::runtime_error when shorter than a header
// or when the checksum matches neither fold variant.
Packet decode_payload(const std::uint8_t* data, std::size_t size);

// Splits TCP frames off the front of a receive buffer.
class TcpFrameSplitter {
public:
    void append(const std::uint8_t* data, std::size_t size) {
        buffer_.insert(buffer_.end(), data, data + size);
    }
    // The next complete payload (header + data), or nullopt when more bytes are
    // needed. Throws std::runtime_error on a bad magic or length; the stream
    // cannot be trusted after that.
    std::optional<Bytes> next();

private:
    Bytes buffer_;
};

}  // namespace zksim
