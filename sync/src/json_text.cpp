#include <cstdint>

#include "syncsvc/json_text.hpp"

namespace syncsvc {
namespace {

// One UTF-16 code unit as \uXXXX (lower-case hex).
void append_escape(std::string& out, std::uint16_t unit) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 character at text[i]; returns its length, or 0 when the
// bytes there are not valid UTF-8.
std::size_t decode(const std::string& text, std::size_t i, std::uint32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    std::uint32_t min;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        std::size_t length = decode(text, i, code);
        if (length == 0) {
            code = 0xFFFD;
            length = 1;
        }
        i += length;
        switch (code) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (code >= 0x20 && code <= 0x7E) {
            out += static_cast<char>(code);
        } else if (code >= 0x10000) {
            const std::uint32_t v = code - 0x10000;
            append_escape(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            append_escape(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            append_escape(out, static_cast<std::uint16_t>(code));
        }
    }
    out += '"';
    return out;
}

std::string json_object(const std::vector<std::pair<std::string, std::optional<std::string>>>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ", ";
        out += json_string(members[i].first);
        out += ": ";
        out += members[i].second ? json_string(*members[i].second) : "null";
    }
    out += "}";
    return out;
}

}  // namespace syncsvc
