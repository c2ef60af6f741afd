#include "codec/attendance_codec.hpp"

#include "codec/attendance_layout.hpp"
#include "codec/record_forms.hpp"
#include "codec/text.hpp"
#include "codec/time_codec.hpp"
#include "zk/errors.hpp"
#include "zk/wire_constants.hpp"

namespace zk::codec {

AttendanceRecord decode_wide_attendance(const std::uint8_t* p) {
    using L = layout::Wide;
    AttendanceRecord r;
    r.uid = load_u16le(p + L::uid);
    r.user_id = text_field(p + L::user_id, wire::user_id_field);
    r.status = p[L::verify];
    r.timestamp = decode_packed_time(load_u32le(p + L::time));
    r.punch = p[L::punch];
    return r;
}

AttendanceRecord decode_narrow_attendance(const std::uint8_t* p) {
    using L = layout::Narrow;
    AttendanceRecord r;
    r.user = std::to_string(load_u32le(p + L::user));
    r.timestamp = decode_packed_time(load_u32le(p + L::time));
    r.punch = p[L::punch];
    r.status = p[L::verify];
    return r;
}

// Three real records (docs/protocol.md §9.3) fix the order: the slot, a flags
// byte, a zero byte, the packed time at @4. The record has no enrolment
// number: the caller names the person from the user list. The flags byte
// (0x28 in the real records, 0x08 on other models) may hold verify type and
// punch state in its nibbles, but nothing shows which is which, so neither
// punch nor status is set from it: no event code is made up.
AttendanceRecord decode_slot_attendance(const std::uint8_t* p) {
    using L = layout::Slot;
    AttendanceRecord r;
    r.uid = load_u16le(p + L::uid);
    r.timestamp = decode_packed_time(load_u32le(p + L::time));
    return r;
}

AttendanceRecord decode_attendance_record(ByteView record, std::size_t width) {
    const AttendanceForm& form = attendance_form(width);
    return form.decode(record_bytes(record, width, form.name));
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
    if (data.size == layout::LiveWide::size) {
        using L = layout::LiveWide;
        r.user_id = text_field(data.data + L::user_id, wire::user_id_field);
        r.status = data.data[L::verify];
        r.punch = data.data[L::punch];
        r.timestamp = decode_event_time(data.data + L::time);
        return r;
    }
    if (data.size == layout::LiveNarrow::size) {
        using L = layout::LiveNarrow;
        r.uid = load_u16le(data.data + L::uid);
        r.status = data.data[L::verify];
        r.punch = data.data[L::punch] & 0x0F;
        r.timestamp = decode_event_time(data.data + L::time);
        return r;
    }
    return std::nullopt;
}

}  // namespace zk::codec
