/*
 * Writes packets of four u16 header fields plus data, and reads them back only if the checksum
 * fits. TCP and UDP share that packet: tcp_frame puts the magic and a length before it, and both
 * frame decoders strip such a prefix where there is one and end in decode_packet. For a stream,
 * tcp_frame_size tells from the first bytes how many belong to the frame, and decode_tcp_frame
 * then wants exactly that many.
 */
#include "codec/frame.hpp"

#include <algorithm>

#include "codec/checksum.hpp"
#include "codec/format.hpp"
#include "zk/errors.hpp"
#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

bool starts_with_magic(ByteView bytes) {
    return bytes.size >= wire::tcp_magic.size() &&
           std::equal(wire::tcp_magic.begin(), wire::tcp_magic.end(), bytes.data);
}

}  // namespace

std::vector<std::uint8_t> encode_packet(std::uint16_t code, std::uint16_t session, std::uint16_t reply,
                                        ByteView data) {
    ByteWriter out;
    out.u16le(code);
    // Holds the checksum's place: the sum covers the data too, so it can be computed only once the
    // packet is complete, and is then stored in bytes 2 and 3.
    out.u16le(0);
    out.u16le(session);
    out.u16le(reply);
    out.bytes(data.data, data.size);
    std::vector<std::uint8_t> packet = out.take();
    std::uint16_t sum = packet_checksums(view_of(packet)).repeated_fold;
    packet[2] = static_cast<std::uint8_t>(sum & 0xFF);
    packet[3] = static_cast<std::uint8_t>(sum >> 8);
    return packet;
}

std::vector<std::uint8_t> encode_tcp_frame(std::uint16_t code, std::uint16_t session, std::uint16_t reply,
                                           ByteView data) {
    return tcp_frame(view_of(encode_packet(code, session, reply, data)));
}

std::vector<std::uint8_t> tcp_frame(ByteView packet) {
    ByteWriter out;
    out.bytes(wire::tcp_magic.data(), wire::tcp_magic.size());
    out.u32le(static_cast<std::uint32_t>(packet.size));
    out.bytes(packet.data, packet.size);
    return out.take();
}

Packet decode_packet(ByteView bytes) {
    if (bytes.size < wire::header_size) {
        throw ProtocolError("packet of " + std::to_string(bytes.size) + " bytes is shorter than the " +
                            std::to_string(wire::header_size) + "-byte header");
    }
    ByteReader in(bytes, "packet header");
    Packet packet;
    packet.code = in.u16le("code");
    packet.checksum = in.u16le("checksum");
    packet.session = in.u16le("session id");
    packet.reply = in.u16le("reply number");
    // The sum runs over the whole packet as received; the stored checksum need not be cleared
    // first, because packet_checksums skips its word.
    Checksums expected = packet_checksums(bytes);
    if (!expected.accepts(packet.checksum)) {
        throw ProtocolError("checksum " + hex16(packet.checksum) + " of a packet with code " +
                            std::to_string(packet.code) + " does not match the computed " +
                            hex16(expected.repeated_fold));
    }
    const std::uint8_t* data = in.bytes(in.remaining(), "data");
    packet.data.assign(data, data + (bytes.size - wire::header_size));
    return packet;
}

std::optional<std::size_t> tcp_frame_size(ByteView received) {
    // Only the magic bytes that have arrived are compared, so a wrong stream is refused from its
    // first wrong byte, while an empty or partial start passes and waits for more.
    std::size_t magic_part = std::min(received.size, wire::tcp_magic.size());
    if (!std::equal(received.data, received.data + magic_part, wire::tcp_magic.begin())) {
        throw ProtocolError("frame does not start with the magic 50 50 82 7D");
    }
    if (received.size < wire::tcp_prefix_size) return std::nullopt;
    std::uint32_t length = load_u32le(received.data + 4);
    constexpr std::size_t max_length = wire::header_size + wire::max_packet_data;
    // The length counts header and data but not the prefix: a packet with 4 data bytes declares
    // 12, and the whole frame is 20 bytes.
    if (length < wire::header_size || length > max_length) {
        throw ProtocolError("frame length field " + std::to_string(length) + " is outside " +
                            std::to_string(wire::header_size) + ".." + std::to_string(max_length));
    }
    return wire::tcp_prefix_size + length;
}

Packet decode_tcp_frame(ByteView frame) {
    std::optional<std::size_t> size = tcp_frame_size(frame);
    // Refuses an incomplete prefix as well as missing or extra bytes, so the subtraction below
    // cannot wrap.
    if (!size || *size != frame.size) {
        throw ProtocolError("frame of " + std::to_string(frame.size) +
                            " bytes does not match its length field" +
                            (size ? " (" + std::to_string(*size) + " bytes with prefix)" : std::string()));
    }
    return decode_packet({frame.data + wire::tcp_prefix_size, frame.size - wire::tcp_prefix_size});
}

Packet decode_udp_datagram(ByteView datagram) {
    if (datagram.size < wire::header_size || datagram.size > wire::max_udp_datagram) {
        throw ProtocolError("datagram of " + std::to_string(datagram.size) + " bytes is outside " +
                            std::to_string(wire::header_size) + ".." +
                            std::to_string(wire::max_udp_datagram));
    }
    // The magic alone is no proof of a prefix, since a bare packet's code and checksum could be
    // the same four bytes; the length must agree as well.
    if (starts_with_magic(datagram) && datagram.size >= wire::tcp_prefix_size &&
        load_u32le(datagram.data + 4) == datagram.size - wire::tcp_prefix_size) {
        // What is left may be shorter than a header, even 0 bytes of an 8-byte datagram;
        // decode_packet checks the size again and throws.
        return decode_packet({datagram.data + wire::tcp_prefix_size, datagram.size - wire::tcp_prefix_size});
    }
    return decode_packet(datagram);
}

}  // namespace zk::codec
