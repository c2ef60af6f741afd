// Which width the record bytes of a dataset have (record_width.cpp states
// the rule and its reasons).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/byte_reader.hpp"
#include "codec/plausibility.hpp"

namespace zk::codec {

struct WidthChoice {
    std::size_t width = 0;           // 0: no records, or count_again
    bool count_again = false;        // read the count once more and choose again with it
    OddRecords odd;                  // at `width`, for the caller to report
    std::vector<std::string> notes;  // a width the records chose, and why
};

// The width of a dataset's record bytes, from the count of the free-sizes
// block read before the dataset (nullopt: the block has no count). When the
// result asks for it, the caller reads the count again and calls once more
// with asked_again; that call never asks again. Throws ProtocolError, one
// line for the operator, when no width can be trusted.
WidthChoice record_width(ByteView records, std::optional<std::uint32_t> count, RecordKind kind,
                         bool asked_again = false);

}  // namespace zk::codec
