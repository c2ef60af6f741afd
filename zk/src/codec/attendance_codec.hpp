// Stored attendance records (40, 16, 49 and 8 bytes) and live attendance events.
#pragma once

#include <optional>
#include <vector>

#include "codec/byte_reader.hpp"
#include "zk/types.hpp"

namespace zk::codec {

// One record of the given width (40, 16, 49 or 8); `record` holds at least
// that many bytes. An 8-byte record carries only the slot (uid).
AttendanceRecord decode_attendance_record(ByteView record, std::size_t width);

// Records back to back; bytes.size must be a multiple of width.
std::vector<AttendanceRecord> decode_attendance_records(ByteView bytes, std::size_t width);

// The data of an EF_ATTLOG event packet: a record for the 32- and 10-byte
// forms, nullopt for lengths we do not know.
std::optional<AttendanceRecord> decode_live_attendance(ByteView data);

}  // namespace zk::codec
