// Text fields: NUL-terminated or full; UTF-8 with invalid bytes replaced, or raw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::codec {

// A C0 control byte or DEL: text on the terminal never holds one, in any
// character set (the check of stored records and the writing of users agree).
inline bool control_byte(std::uint8_t b) { return b < 0x20 || b == 0x7F; }
// What an enrolment number on a 72-byte user record and in an attendance
// record is made of: letters, digits, punctuation and the blank.
inline bool printable_ascii(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// The field up to its first NUL (or its end), as valid UTF-8: each invalid
// byte becomes U+FFFD.
std::string text_field(const std::uint8_t* field, std::size_t size);

// The field up to its first NUL (or its end), byte for byte, for fields that
// are written back as read (passwords).
std::string raw_field(const std::uint8_t* field, std::size_t size);

}  // namespace zk::codec
