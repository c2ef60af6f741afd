// The packet checksum: ones' complement of the folded sum of u16 words.
#pragma once

#include <cstdint>

#include "codec/byte_reader.hpp"

namespace zk::codec {

// Two readings of the fold (docs/protocol.md §4.2): folding
// until the sum fits, and folding once then truncating. They differ only when
// the first fold carries again.
struct Checksums {
    std::uint16_t repeated_fold = 0;
    std::uint16_t single_fold = 0;

    bool accepts(std::uint16_t stored) const { return stored == repeated_fold || stored == single_fold; }
};

// Over the bytes exactly as given; an odd last byte is a word with zero high byte.
Checksums checksum_of(ByteView bytes);

// Over a packet (header + data) with its checksum field (bytes 2-3) read as zero.
Checksums packet_checksums(ByteView packet);

}  // namespace zk::codec
