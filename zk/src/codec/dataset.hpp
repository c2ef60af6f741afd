// Bulk-read answers: free sizes, status block and dataset layout.
#pragma once

#include <cstdint>
#include <optional>

#include "codec/byte_reader.hpp"
#include "zk/errors.hpp"

namespace zk::codec {

// Counters of CMD_GET_FREE_SIZES; a field the block is too short for is unknown.
struct FreeSizes {
    std::optional<std::uint32_t> users;
    std::optional<std::uint32_t> attendance;
    std::optional<std::uint32_t> user_capacity;
    std::optional<std::uint32_t> attendance_capacity;
    std::optional<std::uint32_t> free_users;
};
FreeSizes decode_free_sizes(ByteView block);

// The CMD_ACK_OK answer to CMD_DATA_WRRQ for a large dataset.
struct StatusBlock {
    std::uint32_t total = 0;
    bool repeat_differs = false;  // the size repeated @5 is another value
};
StatusBlock decode_status_block(ByteView block);

// First u32 of a CMD_PREPARE_DATA: bytes that follow, 1..expected_max.
std::uint32_t decode_prepare_size(ByteView data, std::uint32_t expected_max);

// The record bytes of a whole dataset: after its u32 byte count, which must
// equal size - 4. An empty dataset, or one under 4 bytes when count is 0,
// has no records.
ByteView dataset_records(ByteView dataset, std::optional<std::uint32_t> count);

// Which width the record bytes have: record_width.hpp.

}  // namespace zk::codec
