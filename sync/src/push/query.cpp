/*
 * Splits a URL query into decoded names and values, which query_value then looks up. The text is
 * cut at '&' and '=' before anything is decoded, so an encoded %26 or %3D stays part of its name
 * or value. One bad escape or too many values refuses the whole query.
 */
#include "syncsvc/push/query.hpp"

#include "base/utf8.hpp"

namespace syncsvc::push {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one name or value; nullopt at a '%' not followed by two hex digits.
std::optional<std::string> decode(const std::string& text, std::size_t from, std::size_t to) {
    std::string out;
    out.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            // Both digits must lie before to, so an escape cut short by the end of its piece fails
            // instead of reading into the next one. "%41" gives 4 * 16 + 1 = 65, the letter A.
            const int high = i + 2 < to ? hex_digit(text[i + 1]) : -1;
            const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
            if (low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

}  // namespace

std::variant<Query, QueryError> parse_query(const std::string& text) {
    Query query;
    std::size_t values = 0;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('&', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) {
            // Counts pieces before they are stored, so repeated names use up the limit too; empty
            // pieces, as in "a&&b", do not.
            if (++values > max_query_values)
                return QueryError{"more than " + std::to_string(max_query_values) + " query values"};
            std::size_t eq = text.find('=', at);
            // An '=' beyond end belongs to a later piece: in "a&b=1" the first piece has none and
            // gets an empty value.
            if (eq == std::string::npos || eq > end) eq = end;
            auto name = decode(text, at, eq);
            auto value = eq < end ? decode(text, eq + 1, end) : std::optional<std::string>("");
            if (!name || !value)
                return QueryError{"a '%' in the query is not followed by two hex digits: '" +
                                  base::utf8_prefix(text.substr(at, end - at), 80) + "'"};
            query.emplace(std::move(*name), std::move(*value));
        }
        at = end + 1;
    }
    return query;
}

// A name given without a value yields an empty string; nullopt means that the name is absent.
std::optional<std::string> query_value(const Query& query, const std::string& name) {
    const auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

}  // namespace syncsvc::push
