/*
 * Turns packets into bytes and received bytes back into packets. Outgoing, encode_payload lays out
 * header and data and fills in the checksum, and add_tcp_prefix puts magic and length in front for
 * TCP. Incoming TCP bytes go through TcpFrameSplitter, which checks only magic and length, and its
 * payloads then need decode_payload, which checks the checksum and splits the fields.
 */
#include "frame.hpp"

#include <algorithm>
#include <stdexcept>

#include "zk/wire_constants.hpp"

namespace zksim {
namespace {

std::uint32_t word_sum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += get_u16(data + i);
    // An odd last byte counts as the low half of a word: 01 02 03 sums to 0x0201 + 0x03 = 0x0204.
    if (size % 2) sum += data[size - 1];
    return sum;
}

}  // namespace

std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = word_sum(data, size);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::uint16_t checksum_single_fold(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = word_sum(data, size);
    // Differs from checksum() only when the fold itself carries. A sum of 0x2FFFE folds to
    // 0x10000, which gives 0xFFFF here, while checksum() folds again to 1 and gives 0xFFFE.
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

Bytes encode_payload(const Packet& packet) {
    Bytes out;
    out.reserve(zk::wire::header_size + packet.data.size());
    ByteWriter w(out);
    w.u16(packet.code);
    // The checksum is computed with its own field at zero, then written over these two bytes.
    w.u16(0);
    w.u16(packet.session);
    w.u16(packet.reply);
    w.bytes(packet.data);
    put_u16(out, 2, checksum(out.data(), out.size()));
    return out;
}

Bytes add_tcp_prefix(const Bytes& payload) {
    // Sized up front: GCC 12 misreads growing inserts here as an overflow.
    Bytes out(zk::wire::tcp_prefix_size + payload.size());
    std::copy(zk::wire::tcp_magic.begin(), zk::wire::tcp_magic.end(), out.begin());
    // The length counts header and data but not the prefix, so a packet without data carries 8.
    put_u32(out, zk::wire::tcp_magic.size(), static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + zk::wire::tcp_prefix_size);
    return out;
}

Bytes encode_tcp(const Packet& packet) { return add_tcp_prefix(encode_payload(packet)); }

Packet decode_payload(const std::uint8_t* data, std::size_t size) {
    if (size < zk::wire::header_size) {
        throw std::runtime_error("expected a packet of at least 8 bytes, got " + std::to_string(size));
    }
    Bytes copy(data, data + size);
    std::uint16_t stored = get_u16(data + 2);
    // The sender summed with this field at zero, so it is cleared in a copy; the caller's bytes
    // stay as they are.
    put_u16(copy, 2, 0);
    if (stored != checksum(copy.data(), copy.size()) &&
        stored != checksum_single_fold(copy.data(), copy.size())) {
        Bytes want;
        ByteWriter(want).u16(checksum(copy.data(), copy.size()));
        throw std::runtime_error("expected checksum bytes " + hex(want) + ", packet carries " +
                                 hex(data + 2, 2));
    }
    Packet p;
    p.code = get_u16(data);
    p.session = get_u16(data + 4);
    p.reply = get_u16(data + 6);
    p.data.assign(data + zk::wire::header_size, data + size);
    return p;
}

// Call it until it gives nullopt, as one append may complete several frames. An incomplete frame
// stays in the buffer untouched until more bytes come.
std::optional<Bytes> TcpFrameSplitter::next() {
    const std::size_t prefix = zk::wire::tcp_prefix_size;
    // Compares as many magic bytes as have arrived, so a stream that starts wrongly fails at once
    // instead of waiting for a whole prefix.
    std::size_t magic_seen = buffer_.size() < 4 ? buffer_.size() : 4;
    for (std::size_t i = 0; i < magic_seen; ++i) {
        if (buffer_[i] != zk::wire::tcp_magic[i]) {
            throw std::runtime_error("expected the frame magic 50 50 82 7D, got " +
                                     hex(buffer_.data(), magic_seen));
        }
    }
    if (buffer_.size() < prefix) return std::nullopt;
    std::uint32_t length = get_u32(buffer_.data() + 4);
    // Checked before waiting for the payload; otherwise an absurd length would keep the buffer
    // growing for a frame that never completes.
    if (length < zk::wire::header_size || length > zk::wire::header_size + zk::wire::max_packet_data) {
        throw std::runtime_error("expected a frame length between 8 and " +
                                 std::to_string(zk::wire::header_size + zk::wire::max_packet_data) +
                                 ", got " + std::to_string(length));
    }
    if (buffer_.size() < prefix + length) return std::nullopt;
    Bytes payload(buffer_.begin() + prefix, buffer_.begin() + static_cast<std::ptrdiff_t>(prefix + length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(prefix + length));
    return payload;
}

}  // namespace zksim
