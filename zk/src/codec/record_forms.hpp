// The forms of stored records the client reads, one row each: the one place
// that ties a width to its decoder, its plausibility check and the words the
// operator sees (record_forms.cpp). A new form is its layout
// (attendance_layout.hpp, user_layout.hpp), a decoder and a check that read
// it, and a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/byte_reader.hpp"
#include "codec/plausibility.hpp"
#include "codec/user_codec.hpp"
#include "zk/types.hpp"

namespace zk::codec {

// Decoders and checks read a whole record at `record`: the caller has made
// sure of its `width` bytes once (record_bytes).
using RecordCheck = Flaw (*)(const std::uint8_t* record);

struct AttendanceForm {
    std::size_t width;
    const char* name;  // of one record, in messages
    AttendanceRecord (*decode)(const std::uint8_t* record);
    RecordCheck check;
    bool slot_only;     // no enrolment number: the person is named through the user list
    const char* shown;  // what `sync --check` says of the form after "<width>-byte records"
};

struct UserForm {
    std::size_t width;
    const char* name;
    StoredUser (*decode)(const std::uint8_t* record, std::vector<std::string>* notes);
    std::vector<std::uint8_t> (*encode)(const TerminalUser& user, std::uint16_t uid,
                                        const std::array<std::uint8_t, 8>& zones);
    RecordCheck check;
};

// The row of a width; nullptr for a width we do not read.
const AttendanceForm* find_attendance_form(std::size_t width);
const UserForm* find_user_form(std::size_t width);
// The row of a width we read, else ProtocolError "unsupported record width N".
const AttendanceForm& attendance_form(std::size_t width);
const UserForm& user_form(std::size_t width);

// The widths of a kind we read, the two documented ones first: they name
// the records in messages first.
std::vector<std::size_t> widths_read(RecordKind kind);

// The check of a width; nullptr for a width we do not read.
RecordCheck check_for(std::size_t width, RecordKind kind);

// The one length check before a record is read by offset: its first byte,
// or a ProtocolError naming the form when `record` is shorter than `width`.
const std::uint8_t* record_bytes(ByteView record, std::size_t width, const char* name);

}  // namespace zk::codec
