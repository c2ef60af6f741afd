// Stored attendance records (their forms: record_forms.cpp) and live
// attendance events.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/byte_reader.hpp"
#include "zk/types.hpp"

namespace zk::codec {

// One record of the given width (a form of record_forms.cpp); `record`
// holds at least that many bytes. An 8-byte record carries only the slot (uid).
AttendanceRecord decode_attendance_record(ByteView record, std::size_t width);

// Records back to back; bytes.size must be a multiple of width.
std::vector<AttendanceRecord> decode_attendance_records(ByteView bytes, std::size_t width);

// The data of an EF_ATTLOG event packet: a record for the 32- and 10-byte
// forms, nullopt for lengths we do not know.
std::optional<AttendanceRecord> decode_live_attendance(ByteView data);

// The decoders of record_forms.cpp's rows, each reading its layout
// (attendance_layout.hpp) at `record`, whose bytes the caller has checked.
AttendanceRecord decode_wide_attendance(const std::uint8_t* record);
AttendanceRecord decode_narrow_attendance(const std::uint8_t* record);
AttendanceRecord decode_slot_attendance(const std::uint8_t* record);

}  // namespace zk::codec
