// Where each field of a stored attendance record sits (docs/protocol.md
// §9): the one description the decoder and the plausibility check both
// read, so changing an offset changes both.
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
};
static_assert(Wide::reserved == Wide::user_id + wire::user_id_field);

// 16 bytes.
struct Narrow {
    static constexpr std::size_t user = 0;        // u32: slot or numeric enrolment number
    static constexpr std::size_t time = 4;        // packed u32
    static constexpr std::size_t status = 8;      // u8 punch state
    static constexpr std::size_t verify = 9;      // u8
    static constexpr std::size_t reserved = 10;   // 2 bytes
    static constexpr std::size_t work_code = 12;  // u32
};

// 8 bytes.
struct Slot {
    static constexpr std::size_t uid = 0;    // u16 slot
    static constexpr std::size_t flags = 2;  // u8, meaning unknown
    static constexpr std::size_t zero = 3;   // 0 in every sample
    static constexpr std::size_t time = 4;   // packed u32
};

}  // namespace zk::codec::layout
