// Whether record bytes read at a given width look like real records of that
// layout. Asked only when the record count cannot settle the width.
#pragma once

#include <cstddef>

#include "codec/byte_reader.hpp"

namespace zk::codec {

enum class RecordKind { attendance, users };

// True when every record of the width passes the checks of its layout
// (plausibility.cpp says which). `records` must be a multiple of the width.
bool records_plausible(ByteView records, std::size_t width, RecordKind kind);

}  // namespace zk::codec
