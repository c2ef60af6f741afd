// Each request header goes out as one line: a CR, LF or NUL in a name or a
// value would end it early or slip another header in after it.
#pragma once

#include <string>

#include "common/https.hpp"

namespace common::detail {

inline void check_header_text(const std::string& text) {
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw HttpsError("header text must be a single line, got '" + text + "'");
    }
}

}  // namespace common::detail
