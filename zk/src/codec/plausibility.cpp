// The checks are only what a stored record must satisfy by the meaning of
// its fields, never the content of reserved or "fixed" bytes, and never
// leftovers after a NUL where the vendor's software is known to leave them
// (passwords). A record that breaks one of them cannot be real:
//
//   packed time    a real date, year 2000..2099
//   punch state    0..15 (the terminal keeps it in a nibble, see live events)
//   privilege      0..15 (bits 7..4 are unused)
//   ASCII text     user_id of attendance and 72-byte users: printable ASCII up
//                  to the first NUL; attendance user_ids (the terminal writes
//                  them itself) are NUL-padded, a user's must not be empty
//   other text     names and passwords (character set unknown): no control
//                  byte before the first NUL; a 72-byte name has its NUL
//   16-byte punch  not user number 0 at time 0, which is a zeroed field
//   49-byte punch  the 40-byte checks over its first 40 bytes (the 9 after
//                  them have no known meaning)
//   8-byte punch   a slot of 1 or more, byte 3 zero (as in every real record
//                  seen) and a packed time that is a real date and not 0 (a
//                  zeroed field); a flags byte of 0 together with a time on
//                  2000-01-01 (the second half of a 16-byte record: reserved
//                  bytes, then a small work code); flags are otherwise unchecked
//
// Which check a width gets is its row in record_forms.cpp. Read at the
// wrong width, the bytes put binary fields (uids, times, counts)
// where text must be and text where small numbers must be, so records fail;
// how record_width weighs that, with the exceptions between 8 and 16, is
// stated in record_width.cpp. A real terminal may still hold the odd record
// that fails (a clock set to 31 February, a state byte written by other
// software), so the odd records are counted rather than none asked for.
#include "codec/plausibility.hpp"

#include <cstdio>

#include "codec/attendance_layout.hpp"
#include "codec/record_forms.hpp"
#include "codec/text.hpp"
#include "codec/time_codec.hpp"
#include "codec/user_layout.hpp"
#include "zk/errors.hpp"
#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

constexpr std::uint8_t max_punch_state = 0x0F;
constexpr std::uint8_t max_privilege = 0x0F;
constexpr int last_plausible_year = 2099;
constexpr std::uint32_t seconds_per_day = 86400;
constexpr std::uint32_t packed_days_per_month = 31;  // every month has 31 days in the packed time

using What = Flaw::What;

std::size_t text_length(const std::uint8_t* field, std::size_t size) {
    std::size_t n = 0;
    while (n < size && field[n] != 0) ++n;
    return n;
}

// The first byte of the text before its NUL that is not printable ASCII.
Flaw printable_ascii_text(const std::uint8_t* field, std::size_t size, What what) {
    for (std::size_t i = 0, n = text_length(field, size); i < n; ++i) {
        if (!printable_ascii(field[i])) return {what, field[i]};
    }
    return {};
}

Flaw nul_padded(const std::uint8_t* field, std::size_t size) {
    for (std::size_t i = text_length(field, size); i < size; ++i) {
        if (field[i] != 0) return {What::user_id_padding, field[i]};
    }
    return {};
}

Flaw free_of_control_bytes(const std::uint8_t* field, std::size_t size, What what) {
    for (std::size_t i = 0, n = text_length(field, size); i < n; ++i) {
        if (control_byte(field[i])) return {what, field[i]};
    }
    return {};
}

Flaw packed_time(std::uint32_t packed) {
    std::optional<DateTime> t = decode_packed_time(packed);
    if (!t) return {What::impossible_date, packed};
    if (t->year > last_plausible_year) return {What::late_date, packed};
    return {};
}

Flaw punch_state(std::uint8_t state) {
    if (state > max_punch_state) return {What::punch_state, state};
    return {};
}

Flaw privilege(std::uint8_t value) {
    if (value > max_privilege) return {What::privilege, value};
    return {};
}

// The date as stored, also when it is none: day 1 of its month is always
// real, so the packed time is decoded with its day taken out and put back.
std::string stored_date_text(std::uint32_t packed) {
    const std::uint32_t day_index = packed / seconds_per_day % packed_days_per_month;
    DateTime t = decode_packed_time(packed - day_index * seconds_per_day).value_or(DateTime{});
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02u %02d:%02d:%02d", t.year, t.month, day_index + 1, t.hour,
                  t.minute, t.second);
    return text;
}

std::string byte_text(std::uint32_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string text_byte_reason(std::uint32_t b, const char* field) {
    const char* kind = control_byte(static_cast<std::uint8_t>(b)) ? "a control byte" : "a byte outside ASCII";
    return std::string(kind) + " (" + byte_text(b) + ") in its " + field;
}

std::string reason(const Flaw& f) {
    switch (f.what) {
        case What::user_id_byte:
            return text_byte_reason(f.value, "user id");
        case What::user_id_padding:
            return "a byte other than NUL (" + byte_text(f.value) + ") after the end of its user id";
        case What::user_id_empty:
            return "an empty user id";
        case What::slot_zero:
            return "user slot 0";
        case What::nonzero_byte_3:
            return "byte 3 " + byte_text(f.value) + " where a zero byte belongs";
        case What::zero_time:
            return "a time of 0 (zeroed bytes)";
        case What::reserved_and_work_code:
            return "flags 0 and a time on 2000-01-01 (" + stored_date_text(f.value) +
                   "), as reserved bytes and a work code read as a record";
        case What::impossible_date:
            return "an impossible date (" + stored_date_text(f.value) + ")";
        case What::late_date:
            return "a date after " + std::to_string(last_plausible_year) + " (" + stored_date_text(f.value) +
                   ")";
        case What::punch_state:
            return "punch state " + std::to_string(f.value) + ", above " + std::to_string(max_punch_state);
        case What::zeroed:
            return "user number 0 at time 0 (zeroed bytes)";
        case What::privilege:
            return "privilege " + std::to_string(f.value) + ", above " + std::to_string(max_privilege);
        case What::password_byte:
            return text_byte_reason(f.value, "password");
        case What::name_byte:
            return text_byte_reason(f.value, "name");
        case What::name_unterminated:
            return "a name without its closing NUL";
        case What::none:
            break;
    }
    return "no flaw";
}

}  // namespace

Flaw check_wide_attendance(const std::uint8_t* r) {
    using L = layout::Wide;
    const std::uint8_t* user_id = r + L::user_id;
    if (Flaw f = printable_ascii_text(user_id, wire::user_id_field, What::user_id_byte)) return f;
    if (Flaw f = nul_padded(user_id, wire::user_id_field)) return f;
    if (Flaw f = packed_time(load_u32le(r + L::time))) return f;
    return punch_state(r[L::punch]);
}

Flaw check_narrow_attendance(const std::uint8_t* r) {
    using L = layout::Narrow;
    std::uint32_t user = load_u32le(r + L::user);
    std::uint32_t time = load_u32le(r + L::time);
    if (user == 0 && time == 0) return {What::zeroed, 0};
    if (Flaw f = packed_time(time)) return f;
    return punch_state(r[L::punch]);
}

Flaw check_slot_attendance(const std::uint8_t* r) {
    using L = layout::Slot;
    if (load_u16le(r + L::uid) == 0) return {What::slot_zero, 0};
    if (r[L::zero] != 0) return {What::nonzero_byte_3, r[L::zero]};
    const std::uint32_t time = load_u32le(r + L::time);
    if (time == 0) return {What::zero_time, 0};
    // Either alone can be a real punch (flags of unknown meaning; a clock
    // reset to 2000), both together are what the second half of a 16-byte
    // record shows: its reserved bytes, then a small work code as the time.
    if (r[L::flags] == 0 && time < seconds_per_day) return {What::reserved_and_work_code, time};
    return packed_time(time);
}

Flaw check_wide_user(const std::uint8_t* r) {
    using L = layout::WideUser;
    const std::uint8_t* name = r + L::name;
    const std::uint8_t* user_id = r + L::user_id;
    if (Flaw f = privilege(r[L::privilege])) return f;
    if (Flaw f = free_of_control_bytes(r + L::password, wire::wide_password_field, What::password_byte))
        return f;
    if (text_length(name, wire::wide_name_field) == wire::wide_name_field)
        return {What::name_unterminated, 0};
    if (Flaw f = free_of_control_bytes(name, wire::wide_name_field, What::name_byte)) return f;
    if (user_id[0] == 0) return {What::user_id_empty, 0};
    return printable_ascii_text(user_id, wire::user_id_field, What::user_id_byte);
}

Flaw check_narrow_user(const std::uint8_t* r) {
    using L = layout::NarrowUser;
    if (Flaw f = privilege(r[L::privilege])) return f;
    if (Flaw f = free_of_control_bytes(r + L::password, wire::narrow_password_field, What::password_byte))
        return f;
    return free_of_control_bytes(r + L::name, wire::narrow_name_field, What::name_byte);
}

OddRecords odd_records(ByteView records, std::size_t width, RecordKind kind) {
    const RecordCheck check = check_for(width, kind);
    if (!check || records.size % width != 0) {
        throw ProtocolError(std::to_string(records.size) + " record bytes cannot be checked at width " +
                            std::to_string(width));
    }
    OddRecords odd;
    odd.width = width;
    odd.records = records.size / width;
    for (std::size_t i = 0; i < odd.records; ++i) {
        const Flaw flaw = check(records.data + i * width);
        if (!flaw) continue;
        if (odd.count++ == 0) {
            odd.first = i;
            odd.first_reason = reason(flaw);
        }
    }
    return odd;
}

std::string describe_odd_records(const OddRecords& odd, RecordKind kind) {
    const char* what = kind == RecordKind::users ? " user records" : " attendance records";
    std::string text = std::to_string(odd.count) + " of " + std::to_string(odd.records) + what;
    if (odd.count == 0) return text + " look odd";
    return text + " look odd; the first, record " + std::to_string(odd.first + 1) + ", has " +
           odd.first_reason;
}

}  // namespace zk::codec
