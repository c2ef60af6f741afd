// Number formats used in messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zk::codec {

inline std::string hex16(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

}  // namespace zk::codec
