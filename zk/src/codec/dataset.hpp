// Bulk-read answers: free sizes, status block, dataset layout and the
// record width.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/byte_reader.hpp"
#include "codec/plausibility.hpp"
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

// The width of a dataset's record bytes, 0 when there are none.
//
// A count that divides the bytes into records of a parsed width, where no
// other parsed width divides them, decides alone. A count that does not fit
// (not dividing, 0 with bytes present) is asked for once more through
// `recount`, since a punch may land between counting and reading. Otherwise
// the records are read at every parsed width that divides the bytes and the
// odd ones counted (odd_records): the width at which nearly all records are
// plausible wins when no other width comes close (dataset.cpp defines both),
// even over a count that divides the bytes into the other width, since a
// count can be stale (not between 8 and 16, where the records can be clean
// at the wrong width: a count that fits one of them decides there). So a
// few odd stored records (a 31 February, a punch state above 15) cost only
// themselves, with or without a count. When the records leave it open, a
// count that divides the bytes decides; without one that is an error. A
// count that divides the bytes into a width we do not parse is believed:
// that is an error too. Throws ProtocolError naming the bytes, the widths
// tried and their odd records. Choices made from the records are appended
// to notes when given; the odd records at the chosen width, the caller's to
// report, are put into odd_at_width when given.
std::size_t record_width(ByteView records, std::optional<std::uint32_t> count, RecordKind kind,
                         const std::function<std::optional<std::uint32_t>()>& recount,
                         std::vector<std::string>* notes = nullptr, OddRecords* odd_at_width = nullptr);

}  // namespace zk::codec
