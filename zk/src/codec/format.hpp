// Number formats used in messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace zk::codec {

inline std::string hex16(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// 5 -> "5", 0.5 -> "0.5".
inline std::string seconds_text(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

}  // namespace zk::codec
