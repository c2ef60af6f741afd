// Text from outside (a terminal, the service, a roster) on its way to the
// console or a log: a control byte there could clear the operator's screen
// or split one entry into two, so it is written as a visible escape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

enum class LineBreaks { escape, keep };

// Bytes below 0x20 and 0x7F become "\xHH" (lower-case hex); every other byte,
// UTF-8 included, is kept. With LineBreaks::keep a "\n" stays, and so does a
// "\r" right before one (an answer written with CR LF).
inline std::string visible_text(std::string_view text, LineBreaks breaks = LineBreaks::escape) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool control = byte < 0x20 || byte == 0x7F;
        const bool line_break =
            breaks == LineBreaks::keep &&
            (byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
        if (!control || line_break) {
            out += text[i];
            continue;
        }
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

}  // namespace base
