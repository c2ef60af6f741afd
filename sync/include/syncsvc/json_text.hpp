// JSON text written the way the attendance service has always received it:
// ", " and ": " separators, everything outside printable ASCII as \u escapes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace syncsvc {

// A JSON string literal (quotes included) for UTF-8 `text`; bytes that are not
// valid UTF-8 become \ufffd.
std::string json_string(const std::string& text);

// A one-line JSON object of string-or-null members, in the order given.
std::string json_object(const std::vector<std::pair<std::string, std::optional<std::string>>>& members);

}  // namespace syncsvc
