// Whether record bytes read at a given width look like real records of that
// layout: the evidence for the record width when the count cannot settle it,
// and the odd stored records reported to the operator.
#pragma once

#include <cstddef>
#include <string>

#include "codec/byte_reader.hpp"

namespace zk::codec {

enum class RecordKind { attendance, users };

// The records of a dataset read at one width that fail a check of its layout.
struct OddRecords {
    std::size_t width = 0;
    std::size_t records = 0;   // records at this width
    std::size_t count = 0;     // of them odd
    std::size_t first = 0;     // index of the first odd one (when count > 0)
    std::string first_reason;  // what is wrong with it, e.g. "punch state 17, above 15"
};

// Checks every record of the width (plausibility.cpp says which checks).
// `records` must be a multiple of the width, which must be one we parse.
OddRecords odd_records(ByteView records, std::size_t width, RecordKind kind);

// True when every record of the width passes the checks.
bool records_plausible(ByteView records, std::size_t width, RecordKind kind);

// One line for the operator: "2 of 12 attendance records look odd; the
// first, record 5, has an impossible date (2024-02-31 08:00:00)".
std::string describe_odd_records(const OddRecords& odd, RecordKind kind);

}  // namespace zk::codec
