// The terminal's stored and live record formats, times and the blocks it
// answers with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "zksim/simulator.hpp"

namespace zksim {

SimTime local_now();
// This PC's local time `offset_seconds` from now (a terminal whose clock is off).
SimTime local_now_shifted(long long offset_seconds);
std::uint32_t pack_time(const SimTime& t);
SimTime unpack_time(std::uint32_t v);
// YY MM DD hh mm ss, year 2000 + YY.
Bytes event_time(const SimTime& t);

// One stored attendance record of `width` bytes (40, 16, 49 or 8).
Bytes encode_attendance(const SimPunch& punch, std::size_t width);
// EF_ATTLOG event data of `width` bytes (32 or 10).
Bytes encode_live_attendance(const SimPunch& punch, std::size_t width);
// One stored user record of `width` bytes (72 or 28). Throws
// std::invalid_argument when the user cannot be stored in that width.
Bytes encode_user(const SimUser& user, std::size_t width);
// The body of CMD_USER_WRQ; throws std::runtime_error when it is not one
// record of `width` bytes.
SimUser decode_user(const Bytes& record, std::size_t width);

// u32 count of record bytes, then the records.
Bytes encode_dataset(const std::vector<Bytes>& records);

struct Capacities {
    std::uint32_t users = 0;
    std::uint32_t attendance = 0;
};
// The 92-byte CMD_GET_FREE_SIZES block.
Bytes encode_free_sizes(const std::vector<SimUser>& users, std::size_t attendance_count, Capacities capacity);

// The block cut to `length` bytes (the counters past the end go missing), or
// longer, with bytes of further fields after it.
Bytes resized_free_sizes(Bytes block, std::size_t length);

// 0x00, u32 size, u32 size, u32 sum of the dataset's bytes.
Bytes encode_status_block(const Bytes& dataset);

// Whether a user_id is stored as a u32 on a narrow terminal: plain decimal,
// no leading zeros, within u32.
bool is_narrow_user_id(const std::string& user_id);

}  // namespace zksim
