/*
 * Counts punches per hour in a fixed ring of buckets. The hour number modulo the ring's size picks
 * the slot, and each bucket keeps its hour, so a later hour takes a slot over and an earlier one
 * cannot take it back.
 */
#include "syncsvc/punch_hours.hpp"

#include <algorithm>
#include <limits>

#include "common/time_text.hpp"

namespace syncsvc {
namespace {

constexpr base::DateTime hour_zero{1970, 1, 1, 0, 0, 0};
constexpr long long seconds_per_hour = 3600;

bool within(long long hour, long long now_hour) {
    return hour > now_hour - punch_hours_shown && hour <= now_hour + 1;
}

}  // namespace

// One second before 1970 gives -((1 + 3599) / 3600) = -1; plain division would give 0, the number
// of the first hour of 1970.
long long hour_number(const base::DateTime& time) {
    const long long seconds = common::seconds_between(hour_zero, time);
    // Rounded down for times before 1970 too, so each hour is one number.
    return seconds >= 0 ? seconds / seconds_per_hour
                        : -((-seconds + seconds_per_hour - 1) / seconds_per_hour);
}

void PunchHours::add(long long hour, long long now_hour) {
    if (!within(hour, now_hour)) return;
    // The remainder of a negative hour is not positive in C++; adding buckets and reducing again
    // keeps the slot within 0 to buckets - 1.
    const long long slot = ((hour % buckets) + buckets) % buckets;
    Bucket& bucket = buckets_[static_cast<std::size_t>(slot)];
    if (bucket.hour > hour) return;  // its slot holds a later hour already
    if (bucket.hour < hour) bucket = {hour, 0};
    if (bucket.count < std::numeric_limits<std::uint32_t>::max()) ++bucket.count;
}

void PunchHours::add_all(const PunchHours& other, long long now_hour) {
    for (const Bucket& from : other.buckets_) {
        if (from.count == 0 || !within(from.hour, now_hour)) continue;
        const long long slot = ((from.hour % buckets) + buckets) % buckets;
        Bucket& to = buckets_[static_cast<std::size_t>(slot)];
        if (to.hour > from.hour) continue;
        if (to.hour < from.hour) to = {from.hour, 0};
        // Added in 64 bits, so two large 32-bit counts cannot wrap before the cap.
        const std::uint64_t sum = std::uint64_t{to.count} + from.count;
        to.count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    }
}

std::array<std::uint32_t, punch_hours_shown> PunchHours::counts(long long now_hour) const {
    std::array<std::uint32_t, punch_hours_shown> counts{};
    for (const Bucket& bucket : buckets_) {
        const long long age = now_hour - bucket.hour;
        if (bucket.count == 0 || age < 0 || age >= punch_hours_shown) continue;
        // Oldest first: age 0 lands in the last element. An hour ahead of now, which within() lets
        // in, shows only once its age is 0.
        counts[static_cast<std::size_t>(punch_hours_shown - 1 - age)] = bucket.count;
    }
    return counts;
}

}  // namespace syncsvc
