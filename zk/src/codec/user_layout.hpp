// Where each field of a stored user record sits (docs/protocol.md §10): the
// one description the decoder, the encoder and the plausibility check read.
#pragma once

#include <cstddef>

#include "zk/wire_constants.hpp"

namespace zk::codec::layout {

// 72 bytes.
struct WideUser {
    static constexpr std::size_t uid = 0;        // u16 slot
    static constexpr std::size_t privilege = 2;  // u8
    static constexpr std::size_t password = 3;   // wire::wide_password_field bytes
    static constexpr std::size_t name = 11;      // wire::wide_name_field bytes, NUL-terminated
    static constexpr std::size_t card = 35;      // u32
    static constexpr std::size_t group = 39;     // u8
    static constexpr std::size_t zones = 40;     // mode and three time zones, kept on a rewrite
    static constexpr std::size_t user_id = 48;   // text, wire::user_id_field bytes
    static constexpr std::size_t reserved = 57;  // zero
    static constexpr std::size_t zones_size = 8;
    static constexpr std::size_t size = wire::user_record_wide;
};
static_assert(WideUser::name == WideUser::password + wire::wide_password_field);
static_assert(WideUser::card == WideUser::name + wire::wide_name_field);
static_assert(WideUser::user_id == WideUser::zones + WideUser::zones_size);
static_assert(WideUser::reserved == WideUser::user_id + wire::user_id_field);

// 28 bytes.
struct NarrowUser {
    static constexpr std::size_t uid = 0;        // u16 slot
    static constexpr std::size_t privilege = 2;  // u8
    static constexpr std::size_t password = 3;   // wire::narrow_password_field bytes
    static constexpr std::size_t name = 8;       // wire::narrow_name_field bytes
    static constexpr std::size_t card = 16;      // 5 bytes, encoding unknown
    static constexpr std::size_t group = 21;     // u8
    static constexpr std::size_t zones = 22;     // the zone bits, kept on a rewrite
    static constexpr std::size_t user_id = 24;   // u32 user number
    static constexpr std::size_t card_size = 5;
    static constexpr std::size_t zones_size = 2;
    static constexpr std::size_t size = wire::user_record_narrow;
};
static_assert(NarrowUser::name == NarrowUser::password + wire::narrow_password_field);
static_assert(NarrowUser::card == NarrowUser::name + wire::narrow_name_field);
static_assert(NarrowUser::group == NarrowUser::card + NarrowUser::card_size);
static_assert(NarrowUser::user_id == NarrowUser::zones + NarrowUser::zones_size);
static_assert(NarrowUser::user_id + 4 == NarrowUser::size);

}  // namespace zk::codec::layout
