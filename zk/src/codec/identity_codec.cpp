/*
 * Builds the request for a named option and turns option, version and clock answers into values,
 * with nullopt for an answer that holds no usable one.
 */
#include "codec/identity_codec.hpp"

#include "base/text.hpp"
#include "codec/text.hpp"
#include "codec/time_codec.hpp"

namespace zk::codec {

std::vector<std::uint8_t> option_request(const std::string& name) {
    std::vector<std::uint8_t> body(name.begin(), name.end());
    body.push_back(0);
    return body;
}

std::optional<std::string> decode_option_answer(ByteView data, const std::string& name) {
    const std::string text = text_field(data.data, data.size);
    const auto equals = text.find('=');
    // The name must match in full up to the first "="; later ones belong to the value, so "a=b=c"
    // gives "b=c" for the name "a".
    if (equals == std::string::npos || text.compare(0, equals, name) != 0) return std::nullopt;
    std::string value = base::trim(text.substr(equals + 1));
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> decode_version_answer(ByteView data) {
    std::string text = base::trim(text_field(data.data, data.size));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<DateTime> decode_time_answer(ByteView data) {
    ByteReader in(data, "CMD_GET_TIME answer");
    // Bytes after the first four are ignored.
    return decode_packed_time(in.u32le("time"));
}

}  // namespace zk::codec
