// Reading UTF-8: the terminal's text fields and the JSON we upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

// The character at p (at most n bytes there): its length in bytes, with its
// code point in `code`; 0 when the bytes are not valid UTF-8. Overlong forms,
// surrogates, values past U+10FFFF and cut-off sequences are not valid.
inline std::size_t decode_utf8(const std::uint8_t* p, std::size_t n, std::uint32_t& code) {
    const std::uint8_t lead = p[0];
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (length > n) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[k] & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// The first `max_bytes` of `text` or less, never ending inside a character: a
// character the limit cuts is left out whole. Text that fits is kept as it is.
inline std::string utf8_prefix(const std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace base
