/*
 * Adds up little-endian 16-bit words in a 32-bit sum, folds the carries back in and inverts the
 * result, in both of the ways a stored checksum is accepted.
 */
#include "codec/checksum.hpp"

namespace zk::codec {
namespace {

std::uint32_t word_sum(ByteView bytes, bool skip_checksum_field) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size; i += 2) {
        if (skip_checksum_field && i == 2) continue;
        sum += load_u16le(bytes.data + i);
    }
    if (i < bytes.size) sum += bytes.data[i];
    return sum;
}

Checksums fold(std::uint32_t sum) {
    Checksums result;
    // A sum of 0x1FFFF folds to 0x10000, which truncates to 0 and inverts to 0xFFFF; the loop
    // below folds once more to 1 and gives 0xFFFE.
    std::uint32_t once = (sum >> 16) + (sum & 0xFFFF);
    result.single_fold = static_cast<std::uint16_t>(~once & 0xFFFF);
    std::uint32_t repeated = sum;
    while (repeated > 0xFFFF) repeated = (repeated >> 16) + (repeated & 0xFFFF);
    result.repeated_fold = static_cast<std::uint16_t>(~repeated & 0xFFFF);
    return result;
}

}  // namespace

Checksums checksum_of(ByteView bytes) { return fold(word_sum(bytes, false)); }

Checksums packet_checksums(ByteView packet) { return fold(word_sum(packet, packet.size >= 4)); }

}  // namespace zk::codec
