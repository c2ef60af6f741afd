/*
 * Turns a fixed-size byte field into a string, with text_end making the same cut for both readers:
 * raw_field then copies the bytes, while text_field decodes them one character at a time.
 */
#include "codec/text.hpp"

#include "base/utf8.hpp"

namespace zk::codec {
namespace {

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
        std::uint32_t code = 0;
        const std::size_t len = base::decode_utf8(field + i, end - i, code);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping a single byte lets a good character after a bad one survive: 41 FF 42
            // becomes A, U+FFFD, B, five bytes from three.
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(field + i), len);
            i += len;
        }
    }
    return out;
}

}  // namespace zk::codec
