/*
 * Converts through localtime_r into a buffer of its own, so threads share no result.
 */
#include <stdexcept>

#include "local_time.hpp"

namespace common::detail {

std::tm local_tm(std::time_t t) {
    std::tm out{};
    // Null when the year does not fit tm_year's int.
    if (::localtime_r(&t, &out) == nullptr) {
        throw std::runtime_error("cannot convert the clock to local time");
    }
    return out;
}

}  // namespace common::detail
