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
//
// Read at the wrong width, the bytes put binary fields (uids, times, counts)
// where text must be and text where small numbers must be, so at least one
// record of every 80 attendance bytes (504 user bytes) fails; tests check
// this on realistic data.
#include "codec/plausibility.hpp"

#include "codec/time_codec.hpp"
#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

constexpr std::uint8_t max_punch_state = 0x0F;
constexpr std::uint8_t max_privilege = 0x0F;
constexpr int last_plausible_year = 2099;

std::size_t text_length(const std::uint8_t* field, std::size_t size) {
    std::size_t n = 0;
    while (n < size && field[n] != 0) ++n;
    return n;
}

bool printable_ascii(const std::uint8_t* field, std::size_t size) {
    for (std::size_t i = 0, n = text_length(field, size); i < n; ++i) {
        if (field[i] < 0x20 || field[i] > 0x7E) return false;
    }
    return true;
}

bool nul_padded(const std::uint8_t* field, std::size_t size) {
    for (std::size_t i = text_length(field, size); i < size; ++i) {
        if (field[i] != 0) return false;
    }
    return true;
}

bool free_of_control_bytes(const std::uint8_t* field, std::size_t size) {
    for (std::size_t i = 0, n = text_length(field, size); i < n; ++i) {
        if (field[i] < 0x20 || field[i] == 0x7F) return false;
    }
    return true;
}

bool plausible_time(std::uint32_t packed) {
    std::optional<DateTime> t = decode_packed_time(packed);
    return t && t->year <= last_plausible_year;
}

bool wide_attendance(const std::uint8_t* r) {
    const std::uint8_t* user_id = r + 2;
    return printable_ascii(user_id, wire::user_id_field) && nul_padded(user_id, wire::user_id_field) &&
           plausible_time(load_u32le(r + 27)) && r[31] <= max_punch_state;
}

bool narrow_attendance(const std::uint8_t* r) {
    std::uint32_t user = load_u32le(r);
    std::uint32_t time = load_u32le(r + 4);
    return plausible_time(time) && r[8] <= max_punch_state && !(user == 0 && time == 0);
}

bool wide_user(const std::uint8_t* r) {
    const std::uint8_t* name = r + 11;
    const std::uint8_t* user_id = r + 48;
    return r[2] <= max_privilege && free_of_control_bytes(r + 3, wire::wide_password_field) &&
           text_length(name, wire::wide_name_field) < wire::wide_name_field &&
           free_of_control_bytes(name, wire::wide_name_field) && user_id[0] != 0 &&
           printable_ascii(user_id, wire::user_id_field);
}

bool narrow_user(const std::uint8_t* r) {
    return r[2] <= max_privilege && free_of_control_bytes(r + 3, wire::narrow_password_field) &&
           free_of_control_bytes(r + 8, wire::narrow_name_field);
}

}  // namespace

bool records_plausible(ByteView records, std::size_t width, RecordKind kind) {
    bool (*check)(const std::uint8_t*) = nullptr;
    if (kind == RecordKind::attendance && width == wire::attendance_record_wide) check = wide_attendance;
    if (kind == RecordKind::attendance && width == wire::attendance_record_narrow) check = narrow_attendance;
    if (kind == RecordKind::users && width == wire::user_record_wide) check = wide_user;
    if (kind == RecordKind::users && width == wire::user_record_narrow) check = narrow_user;
    if (!check || records.size % width != 0) return false;
    for (std::size_t at = 0; at < records.size; at += width) {
        if (!check(records.data + at)) return false;
    }
    return true;
}

}  // namespace zk::codec
