#include "codec/attendance_codec.hpp"

#include <algorithm>

#include "codec/attendance_layout.hpp"
#include "codec/text.hpp"
#include "codec/time_codec.hpp"
#include "zk/errors.hpp"
#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

// Each field read in the order of attendance_layout.hpp, the skips
// computed from it.
AttendanceRecord decode_wide(ByteView bytes) {
    using L = layout::Wide;
    ByteReader in(bytes, "40-byte attendance record");
    AttendanceRecord r;
    r.uid = in.u16le("uid");
    r.user_id = text_field(in.bytes(wire::user_id_field, "user_id"), wire::user_id_field);
    in.skip(L::verify - L::reserved, "reserved");
    r.status = in.u8("verify type");
    r.timestamp = decode_packed_time(in.u32le("time"));
    r.punch = in.u8("punch state");
    in.skip(wire::attendance_record_wide - L::tail, "fixed tail");
    return r;
}
static_assert(layout::Wide::user_id == 2 && layout::Wide::time == layout::Wide::verify + 1 &&
                  layout::Wide::punch == layout::Wide::time + 4 &&
                  layout::Wide::tail == layout::Wide::punch + 1,
              "decode_wide reads the fields in this order");

// Field reports (no bytes seen): read with a 40-byte stride, the first record
// of such a log is right and the rest garbage, so the record starts with the
// 40-byte layout. The 9 bytes after it have no known meaning and stay unread:
// guessing a field there would upload whatever it happens to hold.
AttendanceRecord decode_extended(ByteView bytes) {
    ByteReader in(bytes, "49-byte attendance record");
    AttendanceRecord r =
        decode_wide({in.bytes(wire::attendance_record_wide, "40-byte layout"), wire::attendance_record_wide});
    in.skip(wire::attendance_record_extended - wire::attendance_record_wide, "bytes of unknown meaning");
    return r;
}

// Three real records (docs/protocol.md §9.3) fix the order: the slot, a flags
// byte, a zero byte, the packed time at @4. The record has no enrolment
// number: the caller names the person from the user list. The flags byte
// (0x28 in the real records, 0x08 on other models) may hold verify type and
// punch state in its nibbles, but nothing shows which is which, so neither
// punch nor status is set from it: no event code is made up.
AttendanceRecord decode_slot(ByteView bytes) {
    ByteReader in(bytes, "8-byte attendance record");
    AttendanceRecord r;
    r.uid = in.u16le("uid");
    in.skip(layout::Slot::zero - layout::Slot::flags, "flags of unknown meaning");
    in.skip(layout::Slot::time - layout::Slot::zero, "zero byte");
    r.timestamp = decode_packed_time(in.u32le("time"));
    return r;
}

AttendanceRecord decode_narrow(ByteView bytes) {
    ByteReader in(bytes, "16-byte attendance record");
    AttendanceRecord r;
    using L = layout::Narrow;
    r.user = std::to_string(in.u32le("user number"));
    r.timestamp = decode_packed_time(in.u32le("time"));
    r.punch = in.u8("status");
    r.status = in.u8("verify type");
    in.skip(L::work_code - L::reserved, "reserved");
    in.skip(wire::attendance_record_narrow - L::work_code, "work code");
    return r;
}
static_assert(layout::Narrow::time == 4 && layout::Narrow::status == 8 && layout::Narrow::verify == 9 &&
                  layout::Narrow::reserved == 10,
              "decode_narrow reads the fields in this order");
static_assert(layout::Slot::time == 4, "decode_slot reads the fields in this order");

}  // namespace

AttendanceRecord decode_attendance_record(ByteView record, std::size_t width) {
    ByteView exact{record.data, std::min(record.size, width)};
    if (width == wire::attendance_record_wide) return decode_wide(exact);
    if (width == wire::attendance_record_narrow) return decode_narrow(exact);
    if (width == wire::attendance_record_extended) return decode_extended(exact);
    if (width == wire::attendance_record_slot) return decode_slot(exact);
    throw ProtocolError("unsupported record width " + std::to_string(width));
}

std::vector<AttendanceRecord> decode_attendance_records(ByteView bytes, std::size_t width) {
    if (width == 0 || bytes.size % width != 0) {
        throw ProtocolError(std::to_string(bytes.size) + " record bytes are no multiple of the width " +
                            std::to_string(width));
    }
    std::vector<AttendanceRecord> records;
    records.reserve(bytes.size / width);
    for (std::size_t at = 0; at < bytes.size; at += width) {
        records.push_back(decode_attendance_record({bytes.data + at, width}, width));
    }
    return records;
}

std::optional<AttendanceRecord> decode_live_attendance(ByteView data) {
    AttendanceRecord r;
    if (data.size == wire::live_attendance_wide) {
        ByteReader in(data, "32-byte live attendance event");
        r.user_id = text_field(in.bytes(wire::user_id_field, "user_id"), wire::user_id_field);
        in.skip(15, "reserved");
        // Bytes 24 and 25 read separately: right whether 24-25 is a u16 verify type or two bytes.
        r.status = in.u8("verify type");
        r.punch = in.u8("punch state");
        r.timestamp = decode_event_time(in.bytes(6, "time"));
        return r;
    }
    if (data.size == wire::live_attendance_narrow) {
        ByteReader in(data, "10-byte live attendance event");
        r.uid = in.u16le("uid");
        r.status = in.u8("verify method");
        r.punch = in.u8("valid and punch state") & 0x0F;
        r.timestamp = decode_event_time(in.bytes(6, "time"));
        return r;
    }
    return std::nullopt;
}

}  // namespace zk::codec
