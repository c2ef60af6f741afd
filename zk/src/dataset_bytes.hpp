// A dataset's bytes (up to wire::max_dataset_size) on their way in, and the
// one block they end in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "codec/byte_reader.hpp"

namespace zk {

// The bytes of a whole dataset in one block of exactly their size.
class DatasetBytes {
public:
    DatasetBytes() = default;
    DatasetBytes(std::unique_ptr<std::uint8_t[]> block, std::size_t size)
        : block_(std::move(block)), size_(size) {}

    codec::ByteView view() const { return {block_.get(), size_}; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t size_ = 0;
};

// Bytes gathered in pieces of a fixed size, so memory grows only as bytes
// arrive and never holds an old and a grown copy at once, as a doubling
// vector does (64 MiB briefly took 128 there). join() copies them into one
// block made at the final size, freeing each piece once copied: a block's
// pages are only resident once written, so the peak is the bytes and one
// piece.
class DatasetPieces {
public:
    void append(codec::ByteView bytes);
    std::size_t size() const { return size_; }
    DatasetBytes join();

    static constexpr std::size_t piece_size = 1024 * 1024;

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> pieces_;  // all full but the last
    std::size_t size_ = 0;
};

}  // namespace zk
