/*
 * Writes JSON strings and flat objects by hand, in pure ASCII. json_object() passes names and
 * values through json_string(), which decodes the UTF-8 one code point at a time and escapes what
 * is not printable ASCII. Members keep the order given, and a repeated name is written twice.
 */
#include "syncsvc/json_text.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace syncsvc {
namespace {

// One UTF-16 code unit as \uXXXX (lower-case hex).
void append_escape(std::string& out, std::uint16_t unit) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    // Takes the four hex digits from the highest down: 0x00E9 gives 0, 0, e, 9.
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        std::size_t length =
            base::decode_utf8(reinterpret_cast<const std::uint8_t*>(text.data()) + i, text.size() - i, code);
        // An undecodable byte becomes U+FFFD, and exactly one byte is skipped; with a length of 0
        // the loop would never advance.
        if (length == 0) {
            code = 0xFFFD;
            length = 1;
        }
        i += length;
        // Each continue goes to the next code point of the for loop, past the general escaping
        // below.
        switch (code) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (code >= 0x20 && code <= 0x7E) {
            out += static_cast<char>(code);
        } else if (code >= 0x10000) {
            // JSON escapes hold 16 bits, so higher code points need a surrogate pair. For U+1F600,
            // v is 0xF600: the upper bits 0x3D give d83d, the lower ten 0x200 give de00.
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
        // A value that is absent becomes null, an empty one becomes "".
        out += members[i].second ? json_string(*members[i].second) : "null";
    }
    out += "}";
    return out;
}

}  // namespace syncsvc
