// Where each field of a stored attendance record (docs/protocol.md §9) and
// of a live attendance event (§13.3) sits: the one description the decoder
// and the plausibility check both read, so changing an offset changes both.
#pragma once

#include <cstddef>

#include "zk/wire_constants.hpp"

namespace zk::codec::layout {

// 40 bytes; a 49-byte record starts with it.
struct Wide {
    static constexpr std::size_t uid = 0;        // u16
    static constexpr std::size_t user_id = 2;    // text, wire::user_id_field bytes
    static constexpr std::size_t reserved = 11;  // zero
    static constexpr std::size_t verify = 26;    // u8
    static constexpr std::size_t time = 27;      // packed u32
    static constexpr std::size_t punch = 31;     // u8 punch state
    static constexpr std::size_t tail = 32;      // "fixed" bytes, meaning not given
    static constexpr std::size_t size = wire::attendance_record_wide;
};
static_assert(Wide::reserved == Wide::user_id + wire::user_id_field);

// 16 bytes.
struct Narrow {
    static constexpr std::size_t user = 0;        // u32: slot or numeric enrolment number
    static constexpr std::size_t time = 4;        // packed u32
    static constexpr std::size_t punch = 8;       // u8 punch state
    static constexpr std::size_t verify = 9;      // u8
    static constexpr std::size_t reserved = 10;   // 2 bytes
    static constexpr std::size_t work_code = 12;  // u32
    static constexpr std::size_t size = wire::attendance_record_narrow;
};

// 8 bytes.
struct Slot {
    static constexpr std::size_t uid = 0;    // u16 slot
    static constexpr std::size_t flags = 2;  // u8, meaning unknown
    static constexpr std::size_t zero = 3;   // 0 in every sample
    static constexpr std::size_t time = 4;   // packed u32
    static constexpr std::size_t size = wire::attendance_record_slot;
};

// The data of a 32-byte EF_ATTLOG event.
struct LiveWide {
    static constexpr std::size_t user_id = 0;   // text, wire::user_id_field bytes
    static constexpr std::size_t reserved = 9;  // 15 bytes
    static constexpr std::size_t verify = 24;   // u8 (or the low byte of a u16: read alone either way)
    static constexpr std::size_t punch = 25;    // u8 punch state
    static constexpr std::size_t time = 26;     // 6-byte event time
    static constexpr std::size_t size = wire::live_attendance_wide;
};
static_assert(LiveWide::reserved == LiveWide::user_id + wire::user_id_field);

// The data of a 10-byte EF_ATTLOG event.
struct LiveNarrow {
    static constexpr std::size_t uid = 0;     // u16 slot
    static constexpr std::size_t verify = 2;  // u8 verify method
    static constexpr std::size_t punch = 3;   // u8: valid flag, punch state in the low nibble
    static constexpr std::size_t time = 4;    // 6-byte event time
    static constexpr std::size_t size = wire::live_attendance_narrow;
};

// The 6-byte time of an event, both forms.
inline constexpr std::size_t event_time_size = 6;
static_assert(LiveWide::time + event_time_size == LiveWide::size);
static_assert(LiveNarrow::time + event_time_size == LiveNarrow::size);

}  // namespace zk::codec::layout
