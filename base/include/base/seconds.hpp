// Time limits are kept in seconds (double, as settings and options give
// them); waits need steady-clock durations.
#pragma once

#include <chrono>

namespace base {

inline std::chrono::steady_clock::duration steady_duration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

// The steady-clock time `seconds` from now.
inline std::chrono::steady_clock::time_point steady_after(double seconds) {
    return std::chrono::steady_clock::now() + steady_duration(seconds);
}

}  // namespace base
