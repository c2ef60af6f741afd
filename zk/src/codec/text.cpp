#include "codec/text.hpp"

namespace zk::codec {
namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 if invalid.
std::size_t utf8_sequence(const std::uint8_t* p, std::size_t n) {
    std::uint8_t b = p[0];
    if (b < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

std::size_t text_end(const std::uint8_t* field, std::size_t size) {
    std::size_t end = 0;
    while (end < size && field[end] != 0) ++end;
    return end;
}

}  // namespace

std::string raw_field(const std::uint8_t* field, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(field), text_end(field, size));
}

std::string text_field(const std::uint8_t* field, std::size_t size) {
    const std::size_t end = text_end(field, size);
    std::string out;
    out.reserve(end);
    for (std::size_t i = 0; i < end;) {
        std::size_t len = utf8_sequence(field + i, end - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(field + i), len);
            i += len;
        }
    }
    return out;
}

std::string cut_utf8(const std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace zk::codec
