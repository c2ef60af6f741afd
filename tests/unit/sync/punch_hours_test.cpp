// The page's punches per hour: the window of 24 hours by the punches' own
// time, and the board's rule that a pass's read replaces the counts without
// losing or doubling the live punches around it.
#include "syncsvc/punch_hours.hpp"

#include <gtest/gtest.h>

#include "common/time_text.hpp"
#include "syncsvc/health.hpp"

namespace {

using syncsvc::hour_number;
using syncsvc::PunchHours;
constexpr std::size_t newest = syncsvc::punch_hours_shown - 1;

TEST(PunchHours, HourNumbersAndTheWindowOfTheLastDay) {
    EXPECT_EQ(hour_number({1970, 1, 1, 0, 59, 59}), 0);
    EXPECT_EQ(hour_number({1970, 1, 2, 1, 0, 0}), 25);
    EXPECT_EQ(hour_number({1969, 12, 31, 23, 30, 0}), -1);  // rounded down before 1970 too
    // Across a month's and a leap day's end, one hour apart.
    EXPECT_EQ(hour_number({2028, 3, 1, 0, 0, 0}) - hour_number({2028, 2, 29, 23, 0, 0}), 1);

    const long long now = hour_number({2026, 12, 19, 9, 30, 0});
    struct Case {
        const char* name;
        long long hour;
        int at;  // index in counts(now), -1: not counted
    };
    const Case cases[] = {
        {"this hour", now, static_cast<int>(newest)},
        {"the hour before", now - 1, static_cast<int>(newest) - 1},
        {"23 hours ago: the oldest shown", now - 23, 0},
        {"24 hours ago: not shown", now - 24, -1},
        {"a week ago", now - 24 * 7, -1},
        {"an hour ahead (a fast clock): kept for when it comes", now + 1, -1},
        {"two hours ahead: no clock of this site", now + 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PunchHours hours;
        hours.add(c.hour, now);
        hours.add(c.hour, now);
        const auto counts = hours.counts(now);
        for (std::size_t i = 0; i < counts.size(); ++i)
            EXPECT_EQ(counts[i], static_cast<int>(i) == c.at ? 2u : 0u) << "index " << i;
    }
    // The hour ahead shows once it is the current one, and the counts move
    // left as time goes on until they fall out.
    PunchHours hours;
    hours.add(now + 1, now);
    hours.add(now - 22, now);
    EXPECT_EQ(hours.counts(now + 1)[newest], 1u);
    EXPECT_EQ(hours.counts(now + 1)[0], 1u);
    EXPECT_EQ(hours.counts(now + 2)[0], 0u);
    // A slot's new hour replaces its old one; an old punch never overwrites a newer hour.
    hours.add(now + 2, now + 2);
    hours.add(now - 23, now);
    EXPECT_EQ(hours.counts(now + 2)[newest], 1u);
    EXPECT_EQ(hours.counts(now + 2)[newest - 1], 1u);
}

TEST(PunchHours, APassReplacesTheCountsAndKeepsTheLivePunchesSinceItsRead) {
    syncsvc::HealthBoard board;
    const base::DateTime now = common::now_local();
    const long long hour = hour_number(now);
    board.add_terminal("10.0.0.5");
    // Before the pass: two live punches; the pass's read then holds both.
    board.count_punch("10.0.0.5", now);
    board.count_punch("10.0.0.5", now);
    board.log_read("10.0.0.5");
    // While the pass uploads, one more live punch, not in what it read.
    board.count_punch("10.0.0.5", now);
    PunchHours read;
    read.add(hour, hour);
    read.add(hour, hour);
    read.add(hour - 3, hour);
    board.log_punches("10.0.0.5", read);
    auto counts = board.punch_counts(hour);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].first, "10.0.0.5");
    EXPECT_EQ(counts[0].second[newest], 3u);  // two read, one live since: none twice
    EXPECT_EQ(counts[0].second[newest - 3], 1u);
    // The next pass reads them all; the counts do not grow from re-reading.
    board.log_read("10.0.0.5");
    read.add(hour, hour);
    board.log_punches("10.0.0.5", read);
    EXPECT_EQ(board.punch_counts(hour)[0].second[newest], 3u);
    // Pushed punches add up as batches are taken.
    PunchHours pushed;
    pushed.add(hour, hour);
    board.count_punches("10.0.0.5", pushed);
    EXPECT_EQ(board.punch_counts(hour)[0].second[newest], 4u);
}

}  // namespace
