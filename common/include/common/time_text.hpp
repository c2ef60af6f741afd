// Time text "%Y-%m-%d %H:%M:%S", used in log lines and uploads.
#pragma once

#include <string>

#include "zk/types.hpp"

namespace common {

// Throws std::invalid_argument for a date-time outside the representable range.
std::string format_time_text(const zk::DateTime& time);
// The local wall-clock time now.
std::string now_time_text();
zk::DateTime now_local();

}  // namespace common
