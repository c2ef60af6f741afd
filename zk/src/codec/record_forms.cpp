/*
 * Ties a record width to its functions and wording through two constant tables, one for attendance
 * and one for users. Shared templates scan a table by width, and the public lookups wrap them,
 * handing out pointers or references to the rows themselves, which live as long as the program and
 * must not be freed. record_bytes uses no table: it guards the length before a decoder or check
 * reads by offset.
 */
#include "codec/record_forms.hpp"

#include <string>

#include "codec/attendance_codec.hpp"
#include "zk/errors.hpp"
#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

// Row order shows outside: widths_read returns it, and record_width makes and lists its readings
// in it. Fields are filled by position, so each row must follow the member order of
// AttendanceForm.
const AttendanceForm attendance_rows[] = {
    {wire::attendance_record_wide, "40-byte attendance record", decode_wide_attendance, check_wide_attendance,
     false, " (enrolment number, time, punch state, verify type)"},
    {wire::attendance_record_narrow, "16-byte attendance record", decode_narrow_attendance,
     check_narrow_attendance, false, " (user number, time, punch state, verify type)"},
    // Field reports (no bytes seen): read with a 40-byte stride, the first
    // record of such a log is right and the rest garbage, so the record
    // starts with the 40-byte layout. The 9 bytes after it have no known
    // meaning and stay unread, and unchecked: guessing a field there would
    // upload whatever it happens to hold.
    {wire::attendance_record_extended, "49-byte attendance record", decode_wide_attendance,
     check_wide_attendance, false, ", read as the 40-byte form (their last 9 bytes have no known meaning)"},
    {wire::attendance_record_slot, "8-byte attendance record", decode_slot_attendance, check_slot_attendance,
     true, " (user slot and time; persons named through the user list, no event code)"},
};

const UserForm user_rows[] = {
    {wire::user_record_wide, "72-byte user record", decode_wide_user, encode_wide_user, check_wide_user},
    {wire::user_record_narrow, "28-byte user record", decode_narrow_user, encode_narrow_user,
     check_narrow_user},
};

// N is deduced from the table, so a new row needs no count changed. The first match wins: a second
// row of the same width would never be found.
template <class Form, std::size_t N>
const Form* find_form(const Form (&rows)[N], std::size_t width) {
    for (const Form& f : rows) {
        if (f.width == width) return &f;
    }
    return nullptr;
}

template <class Form, std::size_t N>
const Form& form_or_error(const Form (&rows)[N], std::size_t width) {
    if (const Form* form = find_form(rows, width)) return *form;
    throw ProtocolError("unsupported record width " + std::to_string(width));
}

template <class Form, std::size_t N>
std::vector<std::size_t> widths_of(const Form (&rows)[N]) {
    std::vector<std::size_t> widths;
    for (const Form& f : rows) widths.push_back(f.width);
    return widths;
}

}  // namespace

const AttendanceForm* find_attendance_form(std::size_t width) { return find_form(attendance_rows, width); }

const UserForm* find_user_form(std::size_t width) { return find_form(user_rows, width); }

const AttendanceForm& attendance_form(std::size_t width) { return form_or_error(attendance_rows, width); }

const UserForm& user_form(std::size_t width) { return form_or_error(user_rows, width); }

std::vector<std::size_t> widths_read(RecordKind kind) {
    return kind == RecordKind::users ? widths_of(user_rows) : widths_of(attendance_rows);
}

// Uses the find lookups, not the throwing ones, so that an unknown width reaches the caller as
// nullptr, to be tested before the call.
RecordCheck check_for(std::size_t width, RecordKind kind) {
    if (kind == RecordKind::users) {
        const UserForm* form = find_user_form(width);
        return form ? form->check : nullptr;
    }
    const AttendanceForm* form = find_attendance_form(width);
    return form ? form->check : nullptr;
}

// Only a short record fails: for width 40, 39 bytes throw, while 41 pass and the last one is left
// to the caller.
const std::uint8_t* record_bytes(ByteView record, std::size_t width, const char* name) {
    if (record.size < width) {
        throw ProtocolError(std::string(name) + ": " + std::to_string(record.size) + " bytes, needs " +
                            std::to_string(width));
    }
    return record.data;
}

}  // namespace zk::codec
