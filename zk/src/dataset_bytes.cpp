/*
 * Collects incoming bytes in fixed-size pieces and then joins them into one block. size_ alone
 * tells where the next byte goes, so it must move with every copy.
 */
#include "dataset_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace zk {

void DatasetPieces::append(codec::ByteView bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size) {
        // Zero means there is no piece yet or the last one is full; either way a new one is
        // needed.
        const std::size_t used = size_ % piece_size;
        // Not value-initialised: its pages are touched only as bytes are written.
        if (used == 0) pieces_.emplace_back(new std::uint8_t[piece_size]);
        const std::size_t n = std::min(piece_size - used, bytes.size - taken);
        std::memcpy(pieces_.back().get() + used, bytes.data + taken, n);
        taken += n;
        size_ += n;
    }
}

DatasetBytes DatasetPieces::join() {
    const std::size_t size = size_;
    // At least one byte is allocated, so an empty dataset still has a non-null block, with size 0.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[std::max<std::size_t>(size, 1)]);
    std::size_t at = 0;
    for (std::unique_ptr<std::uint8_t[]>& piece : pieces_) {
        const std::size_t n = std::min(piece_size, size - at);
        std::memcpy(block.get() + at, piece.get(), n);
        piece.reset();
        at += n;
    }
    pieces_.clear();
    // Leaves the object empty, so append can start a new dataset.
    size_ = 0;
    return DatasetBytes(std::move(block), size);
}

}  // namespace zk
