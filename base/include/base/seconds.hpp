// Time limits are kept in seconds (double, as settings and options give
// them); waits need steady-clock durations, and messages the number as text.
#pragma once

#include <chrono>
#include <sstream>
#include <string>

namespace base {

inline std::chrono::steady_clock::duration steady_duration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

// The steady-clock time `seconds` from now.
inline std::chrono::steady_clock::time_point steady_after(double seconds) {
    return std::chrono::steady_clock::now() + steady_duration(seconds);
}

// A time limit in a message: 5 -> "5", 0.5 -> "0.5", 0.25 -> "0.25" (six
// significant digits, so a short limit is never shown as 0).
inline std::string seconds_text(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

}  // namespace base
