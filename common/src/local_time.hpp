// The local clock broken down (platform code: localtime_r / localtime_s).
#pragma once

#include <ctime>

namespace common::detail {

// Throws std::runtime_error when the time cannot be converted.
std::tm local_tm(std::time_t t);

}  // namespace common::detail
