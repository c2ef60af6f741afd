// Packets (common header + data) and their TCP and UDP framing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/byte_reader.hpp"

namespace zk::codec {

struct Packet {
    std::uint16_t code = 0;
    std::uint16_t checksum = 0;
    std::uint16_t session = 0;
    std::uint16_t reply = 0;
    std::vector<std::uint8_t> data;
};

// Header + data with the checksum computed (repeated fold): a UDP datagram.
std::vector<std::uint8_t> encode_packet(std::uint16_t code, std::uint16_t session, std::uint16_t reply,
                                        ByteView data);
// The same behind the TCP prefix (magic, u32 length).
std::vector<std::uint8_t> encode_tcp_frame(std::uint16_t code, std::uint16_t session, std::uint16_t reply,
                                           ByteView data);
// An encoded packet behind the TCP prefix: what goes onto a TCP connection.
std::vector<std::uint8_t> tcp_frame(ByteView packet);

// Decodes header + data and verifies the checksum.
Packet decode_packet(ByteView packet);

// From the first bytes of a TCP stream: the size of the whole frame (prefix
// included) once the 8-byte prefix is there, nullopt before. Throws when the
// magic or the declared length is wrong, before anything is allocated.
std::optional<std::size_t> tcp_frame_size(ByteView received);

// Exactly one whole TCP frame.
Packet decode_tcp_frame(ByteView frame);

// One UDP datagram; a datagram that starts with the magic and whose length
// field equals its size - 8 has the prefix stripped.
Packet decode_udp_datagram(ByteView datagram);

}  // namespace zk::codec
