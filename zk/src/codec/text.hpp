// Text fields: NUL-terminated or full; UTF-8 with invalid bytes replaced, or raw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::codec {

// The field up to its first NUL (or its end), as valid UTF-8: each invalid
// byte becomes U+FFFD.
std::string text_field(const std::uint8_t* field, std::size_t size);

// The field up to its first NUL (or its end), byte for byte, for fields that
// are written back as read (passwords).
std::string raw_field(const std::uint8_t* field, std::size_t size);

// The longest prefix of text of at most max_bytes that does not split a
// UTF-8 character.
std::string cut_utf8(const std::string& text, std::size_t max_bytes);

}  // namespace zk::codec
