/*
 * Turns users, punches and times into the byte layouts of a simulated terminal, and reads a user
 * record back into a SimUser. The record encoders choose their layout by the requested width alone
 * and throw std::invalid_argument for a width they do not know. Encoded records can then be joined
 * by encode_dataset, and encode_status_block describes a dataset by its size and byte sum. No
 * state is kept between calls; apart from the clock readers, results depend only on the arguments.
 */
#include "records.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "zk/wire_constants.hpp"

namespace zksim {
namespace w = zk::wire;

// Free-sizes fields the client does not read, so they are ours alone.
constexpr std::size_t free_sizes_administrators = 48;
constexpr std::size_t free_sizes_passwords = 52;
constexpr std::size_t free_sizes_free_attendance = 76;
// The flags byte of the real 8-byte records (its meaning is unknown).
constexpr std::uint8_t slot_record_flags = 0x28;

SimTime local_now() { return local_now_shifted(0); }

// The offset is added before the conversion to calendar fields, so days, months and years carry by
// themselves: 23:59:50 shifted by 20 becomes 00:00:10 of the next day.
SimTime local_now_shifted(long long offset_seconds) {
    std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) +
                       static_cast<std::time_t>(offset_seconds);
    // Both calls below fill this tm rather than the static buffer of std::localtime; the Windows
    // one takes its two pointers in the opposite order.
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    return SimTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Packs the time as a mixed-radix number in which every month has 31 days, so later times give
// larger values but differences are not elapsed seconds. For 2024-03-15 10:20:30 the steps give
// 290 months, 9004 days, 216106 hours, 12966380 minutes and at last 777982830. A year before 2000
// would wrap around in the unsigned arithmetic.
std::uint32_t pack_time(const SimTime& t) {
    std::uint32_t v =
        static_cast<std::uint32_t>(t.year - 2000) * 12u + static_cast<std::uint32_t>(t.month - 1);
    v = v * 31u + static_cast<std::uint32_t>(t.day - 1);
    v = v * 24u + static_cast<std::uint32_t>(t.hour);
    v = v * 60u + static_cast<std::uint32_t>(t.minute);
    return v * 60u + static_cast<std::uint32_t>(t.second);
}

// Undoes pack_time from the smallest unit up, since each remainder is right only after the smaller
// units are divided away. 777982830 gives second 30, minute 20, hour 10 and so on; 0 gives
// 2000-01-01 00:00:00.
SimTime unpack_time(std::uint32_t v) {
    SimTime t;
    t.second = static_cast<int>(v % 60);
    v /= 60;
    t.minute = static_cast<int>(v % 60);
    v /= 60;
    t.hour = static_cast<int>(v % 24);
    v /= 24;
    t.day = static_cast<int>(v % 31) + 1;
    v /= 31;
    t.month = static_cast<int>(v % 12) + 1;
    t.year = static_cast<int>(v / 12) + 2000;
    return t;
}

// Unlike in pack_time, month and day count from 1 here. The year has one byte, so it must lie in
// 2000 to 2255.
Bytes event_time(const SimTime& t) {
    return {static_cast<std::uint8_t>(t.year - 2000), static_cast<std::uint8_t>(t.month),
            static_cast<std::uint8_t>(t.day),         static_cast<std::uint8_t>(t.hour),
            static_cast<std::uint8_t>(t.minute),      static_cast<std::uint8_t>(t.second)};
}

bool is_narrow_user_id(const std::string& user_id) {
    // Ten digits are enough for the largest u32, and the limit keeps std::stoull below from
    // overflowing.
    if (user_id.empty() || user_id.size() > 10) return false;
    // "0" itself passes but "007" does not, as it would come back from a number as "7".
    if (user_id.size() > 1 && user_id[0] == '0') return false;
    for (char c : user_id) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoull(user_id) <= 0xFFFFFFFFull;
}

// The layouts differ in how they name the user: the 40 and 49-byte ones carry the slot and the
// user_id text, the 8-byte one the slot alone, the 16-byte one a single number. There "1234" is
// stored as 1234, while "A12" in slot 7 is stored as 7.
Bytes encode_attendance(const SimPunch& punch, std::size_t width) {
    Bytes out;
    ByteWriter wr(out);
    if (width == w::attendance_record_wide || width == w::attendance_record_extended) {
        wr.u16(punch.uid);
        wr.text(punch.user_id, w::user_id_field);
        wr.zeros(15);
        wr.u8(punch.verify);
        wr.u32(pack_time(punch.time));
        wr.u8(punch.punch);
        wr.bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00});
        // The 9 bytes of unknown meaning: not zero, so a client that read
        // them as a field would show it.
        if (width == w::attendance_record_extended)
            wr.bytes({0x01, 0x5A, 0xA5, 0xFF, 0x7E, 0x80, 0x00, 0x09, 0x31});
    } else if (width == w::attendance_record_slot) {
        // As in the real records: no enrolment number, flags 0x28, a zero byte.
        wr.u16(punch.uid);
        wr.u8(slot_record_flags);
        wr.u8(0);
        wr.u32(pack_time(punch.time));
    } else if (width == w::attendance_record_narrow) {
        // The user number: the numeric user_id where there is one, else the slot.
        wr.u32(is_narrow_user_id(punch.user_id) ? static_cast<std::uint32_t>(std::stoul(punch.user_id))
                                                : punch.uid);
        wr.u32(pack_time(punch.time));
        // Here punch comes before verify; the 40 and 49-byte layouts put verify first, with the
        // time between them.
        wr.u8(punch.punch);
        wr.u8(punch.verify);
        wr.zeros(2);
        wr.u32(0);  // work code
    } else {
        throw std::invalid_argument("attendance record width must be 40, 16, 49 or 8, got " +
                                    std::to_string(width));
    }
    return out;
}

Bytes encode_live_attendance(const SimPunch& punch, std::size_t width) {
    Bytes out;
    ByteWriter wr(out);
    if (width == w::live_attendance_wide) {
        wr.text(punch.user_id, w::user_id_field);
        wr.zeros(15);
        wr.u8(punch.verify);
        wr.u8(punch.punch);
        wr.bytes(event_time(punch.time));
    } else if (width == w::live_attendance_narrow) {
        wr.u16(punch.uid);
        wr.u8(punch.verify);
        // Only the low four bits of punch are sent: 1 becomes 0x11 and 0x25 becomes 0x15.
        wr.u8(static_cast<std::uint8_t>(0x10 | (punch.punch & 0x0F)));  // high nibble: valid
        wr.bytes(event_time(punch.time));
    } else {
        throw std::invalid_argument("live attendance width must be 32 or 10, got " + std::to_string(width));
    }
    return out;
}

Bytes encode_user(const SimUser& user, std::size_t width) {
    Bytes out;
    ByteWriter wr(out);
    if (width == w::user_record_wide) {
        wr.u16(user.uid);
        wr.u8(user.privilege);
        wr.text(user.password, w::wide_password_field);
        // The name always ends with a NUL inside its field.
        wr.text(user.name.substr(0, w::wide_name_field - 1), w::wide_name_field);
        wr.u32(user.card);
        wr.u8(user.group);
        wr.u16(0);  // time-zone mode: the group's
        wr.zeros(6);
        wr.text(user.user_id, w::user_id_field);
        wr.zeros(15);
    } else if (width == w::user_record_narrow) {
        // Checked before the first write, so the std::stoul below cannot throw on letters or on
        // too large a number.
        if (!is_narrow_user_id(user.user_id)) {
            throw std::invalid_argument("user_id '" + user.user_id + "' of uid " + std::to_string(user.uid) +
                                        " must be a decimal number for 28-byte user records");
        }
        wr.u16(user.uid);
        wr.u8(user.privilege);
        wr.text(user.password, w::narrow_password_field);
        wr.text(user.name, w::narrow_name_field);
        wr.zeros(5);  // card: only zero is known
        wr.u8(user.group);
        wr.u16(0);  // time zones
        wr.u32(static_cast<std::uint32_t>(std::stoul(user.user_id)));
    } else {
        throw std::invalid_argument("user record width must be 72 or 28, got " + std::to_string(width));
    }
    return out;
}

// Reads the fields in the order encode_user writes them, so a change to one layout must be made in
// both functions.
SimUser decode_user(const Bytes& record, std::size_t width) {
    if (record.size() != width) {
        throw std::runtime_error("expected a user record of " + std::to_string(width) + " bytes, got " +
                                 std::to_string(record.size()));
    }
    ByteReader r(record);
    SimUser u;
    u.uid = r.u16("uid");
    u.privilege = r.u8("privilege");
    if (width == w::user_record_wide) {
        u.password = r.text(w::wide_password_field, "password");
        u.name = r.text(w::wide_name_field, "name");
        u.card = r.u32("card");
        u.group = r.u8("group");
        r.skip(8, "time zones");
        u.user_id = r.text(w::user_id_field, "user_id");
    } else {
        u.password = r.text(w::narrow_password_field, "password");
        u.name = r.text(w::narrow_name_field, "name");
        // A narrow record gives no card number, so u.card keeps its default.
        r.skip(5, "card");
        u.group = r.u8("group");
        r.skip(2, "time zones");
        // Written without leading zeros, so the id passes is_narrow_user_id when this user is
        // encoded again.
        u.user_id = std::to_string(r.u32("user_id"));
    }
    return u;
}

// Four bytes are reserved first and filled in last, once the total is known. The count leaves them
// out: three records of 8 bytes give 28 bytes with a count of 24, and an empty list gives four
// zero bytes.
Bytes encode_dataset(const std::vector<Bytes>& records) {
    Bytes out(4, 0);
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    put_u32(out, 0, static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

Bytes encode_free_sizes(const std::vector<SimUser>& users, std::size_t attendance_count,
                        Capacities capacity) {
    Bytes out(w::free_sizes_block_size, 0);
    std::uint32_t user_count = static_cast<std::uint32_t>(users.size());
    std::uint32_t admins = 0, passwords = 0;
    for (const SimUser& u : users) {
        // Any of bits 1 to 3 counts as an administrator: privilege 14 does, 0 and 1 do not.
        if (u.privilege & 0x0E) ++admins;
        if (!u.password.empty()) ++passwords;
    }
    auto att = static_cast<std::uint32_t>(attendance_count);
    put_u32(out, w::free_sizes_users, user_count);
    put_u32(out, w::free_sizes_attendance, att);
    put_u32(out, free_sizes_administrators, admins);
    put_u32(out, free_sizes_passwords, passwords);
    put_u32(out, w::free_sizes_user_capacity, capacity.users);
    put_u32(out, w::free_sizes_attendance_capacity, capacity.attendance);
    // With more users than the capacity, 0 are free; a plain unsigned subtraction would wrap to
    // about four billion.
    put_u32(out, w::free_sizes_free_users, capacity.users > user_count ? capacity.users - user_count : 0);
    put_u32(out, free_sizes_free_attendance, capacity.attendance > att ? capacity.attendance - att : 0);
    return out;
}

// For a shorter length the fill loop does not run, as it starts at the old size. When 92 bytes
// grow to 112, byte 92 becomes 0x31 because 92 % 7 is 1, and the filler stays within 0x30 to 0x36.
Bytes resized_free_sizes(Bytes block, std::size_t length) {
    const std::size_t usual = block.size();
    block.resize(length, 0);
    // Fields of their own after the usual ones, as current models send
    // (112 bytes): not zero, so a client reading them would show it.
    for (std::size_t at = usual; at < length; ++at) block[at] = static_cast<std::uint8_t>(0x30 + at % 7);
    return block;
}

// Bytes are added as unsigned values and the sum wraps at 32 bits: 0x01, 0x02 and 0xFF give 258.
// An empty dataset still gives a full 13-byte block, all zero.
Bytes encode_status_block(const Bytes& dataset) {
    Bytes out;
    ByteWriter wr(out);
    std::uint32_t sum = 0;
    for (std::uint8_t b : dataset) sum += b;
    wr.u8(0);
    wr.u32(static_cast<std::uint32_t>(dataset.size()));
    wr.u32(static_cast<std::uint32_t>(dataset.size()));
    wr.u32(sum);
    return out;
}

}  // namespace zksim
