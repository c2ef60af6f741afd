// Text from outside (a terminal, the service, a roster) on its way to the
// console or a log: a control character there could clear the operator's
// screen, turn the rest of a line around or split one entry into two, so it
// is written as a visible escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace base {

// escape: a line break becomes "\x0a" like any control byte.
// continued: a "\n" stays, and so does a "\r" right before one (an answer
// written with CR LF), and the line after it begins with `continuation`: no
// line of the text can begin at column 0 and pass for an entry of its own.
enum class LineBreaks { escape, continued };

inline constexpr std::string_view continuation = "    ";

namespace visible_detail {

inline constexpr char hex[] = "0123456789abcdef";

inline void append_byte_escape(std::string& out, std::uint8_t byte) {
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
}

inline void append_code_escape(std::string& out, std::uint32_t code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0x0F];
}

// Code points that act instead of showing: the C1 controls (a terminal takes
// U+009B as an escape sequence's start), the line and paragraph separators,
// which some viewers break a line at, and the bidirectional embeddings,
// overrides and isolates, which show the text after them in another order.
inline bool acts_on_display(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace visible_detail

// Bytes below 0x20 and 0x7F become "\xHH" (lower-case hex), and so does each
// byte that is not part of valid UTF-8 (a raw 0x9B, a cut-off sequence); the
// code points above become "\uHHHH". Every other character, UTF-8 included,
// is kept. Escaped text is printable ASCII and the kept characters, so
// escaping it once more changes nothing.
inline std::string visible_text(std::string_view text, LineBreaks breaks = LineBreaks::escape) {
    using namespace visible_detail;
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t byte = bytes[i];
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
            continue;
        }
        if (breaks == LineBreaks::continued &&
            (byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))) {
            out += text[i++];
            if (byte == '\n') out += continuation;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = byte < 0x80 ? 0 : decode_utf8(bytes + i, text.size() - i, code);
        if (length == 0) {
            append_byte_escape(out, byte);
            ++i;
        } else if (acts_on_display(code)) {
            append_code_escape(out, code);
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace base
