// Whether record bytes read at a given width look like real records of that
// layout: the evidence for the record width when the count cannot settle it,
// and the odd stored records reported to the operator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/byte_reader.hpp"

namespace zk::codec {

enum class RecordKind { attendance, users };

// What is wrong with a record, with the value that shows it (worded once,
// in plausibility.cpp).
struct Flaw {
    enum class What {
        none,
        user_id_byte,
        user_id_padding,
        user_id_empty,
        slot_zero,
        nonzero_byte_3,
        zero_time,
        reserved_and_work_code,
        impossible_date,
        late_date,
        punch_state,
        zeroed,
        privilege,
        password_byte,
        name_byte,
        name_unterminated,
    };
    What what = What::none;
    std::uint32_t value = 0;  // the byte, state, privilege or packed time

    explicit operator bool() const { return what != What::none; }
};

// The checks of record_forms.cpp's rows, each reading its layout at
// `record`, whose bytes the caller has checked.
Flaw check_wide_attendance(const std::uint8_t* record);
Flaw check_narrow_attendance(const std::uint8_t* record);
Flaw check_slot_attendance(const std::uint8_t* record);
Flaw check_wide_user(const std::uint8_t* record);
Flaw check_narrow_user(const std::uint8_t* record);

// The records of a dataset read at one width that fail a check of its layout.
struct OddRecords {
    std::size_t width = 0;
    std::size_t records = 0;   // records at this width
    std::size_t count = 0;     // of them odd
    std::size_t first = 0;     // index of the first odd one (when count > 0)
    std::string first_reason;  // what is wrong with it, e.g. "punch state 17, above 15"
};

// Checks every record of the width (plausibility.cpp says which checks).
// `records` must be a multiple of the width, which must be one we parse.
OddRecords odd_records(ByteView records, std::size_t width, RecordKind kind);

// One line for the operator: "2 of 12 attendance records look odd; the
// first, record 5, has an impossible date (2024-02-31 08:00:00)".
std::string describe_odd_records(const OddRecords& odd, RecordKind kind);

}  // namespace zk::codec
