// Punches per hour over the last day, by each punch's own time, for the
// site page's chart: a terminal that went quiet shows as a gap. Kept in
// memory only; a restart starts from the next full read of the log.
#pragma once

#include <array>
#include <cstdint>

#include "base/date_time.hpp"

namespace syncsvc {

// The hours the chart shows: the current one and the 23 before it.
inline constexpr int punch_hours_shown = 24;

// Hours from 1970-01-01 00:00 to `time`, both wall-clock times of the
// terminal's zone (which a site sets to its PC's).
long long hour_number(const base::DateTime& time);

// Counts per hour for the hours shown and one ahead of them: a terminal's
// clock running minutes fast must not lose the punches it stamps into the
// next hour. Not thread-safe: the health board guards it.
class PunchHours {
public:
    // Counts one punch of hour `hour`; one outside the hours shown (or the
    // one ahead of them) at `now_hour` is not counted.
    void add(long long hour, long long now_hour);
    // Adds the counts of `other` that are still within the hours shown.
    void add_all(const PunchHours& other, long long now_hour);
    // Oldest first: counts[punch_hours_shown - 1] is the hour `now_hour`.
    std::array<std::uint32_t, punch_hours_shown> counts(long long now_hour) const;

private:
    struct Bucket {
        long long hour = -1;
        std::uint32_t count = 0;
    };
    static constexpr int buckets = punch_hours_shown + 1;
    std::array<Bucket, buckets> buckets_{};
};

}  // namespace syncsvc
