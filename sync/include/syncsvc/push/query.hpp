// The query string of a pushing terminal's request, split into its values.
// It is not HTTP framing (the server library parsed the request), but it is
// outside input: its size and number of values are bounded here.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace syncsvc::push {

// A terminal sends at most half a dozen values (SN, options, pushver,
// language, DeviceType, pushcommkey, table, Stamp, INFO); more is no terminal.
inline constexpr std::size_t max_query_values = 32;

using Query = std::map<std::string, std::string>;

struct QueryError {
    std::string text;  // what is wrong, for the log and the 400 answer
};

// Splits `text` (without the '?') at '&' and '=', decoding percent escapes
// and '+' in names and values. A name given twice keeps its first value.
std::variant<Query, QueryError> parse_query(const std::string& text);

// The value of `name`, or nullopt when absent.
std::optional<std::string> query_value(const Query& query, const std::string& name);

}  // namespace syncsvc::push
