#include "common/time_text.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "base/seconds.hpp"

namespace {

base::DateTime at(int y, int mo, int d, int h, int mi, int s) {
    base::DateTime t;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    return t;
}

TEST(TimeText, PadsEveryField) {
    EXPECT_EQ(common::format_time_text(at(2026, 1, 2, 3, 4, 5)), "2026-01-02 03:04:05");
    EXPECT_EQ(common::format_time_text(at(999, 12, 31, 23, 59, 59)), "0999-12-31 23:59:59");
    EXPECT_EQ(common::format_time_text(at(2024, 2, 29, 0, 0, 0)), "2024-02-29 00:00:00");
}

TEST(TimeText, RejectsDatesThatDoNotExist) {
    for (const auto& t :
         {at(0, 1, 1, 0, 0, 0), at(10000, 1, 1, 0, 0, 0), at(2026, 13, 1, 0, 0, 0), at(2026, 0, 1, 0, 0, 0),
          at(2025, 2, 29, 0, 0, 0), at(1900, 2, 29, 0, 0, 0), at(2026, 4, 31, 0, 0, 0),
          at(2026, 1, 1, 24, 0, 0), at(2026, 1, 1, 0, 60, 0), at(2026, 1, 1, 0, 0, -1)}) {
        EXPECT_THROW(common::format_time_text(t), std::invalid_argument)
            << t.year << "-" << t.month << "-" << t.day;
    }
}

TEST(TimeText, SecondsBetweenWallClockTimes) {
    struct Case {
        base::DateTime from, to;
        long long seconds;
    };
    const Case cases[] = {
        {at(2026, 3, 4, 8, 0, 0), at(2026, 3, 4, 8, 3, 0), 180},
        {at(2026, 3, 4, 8, 0, 0), at(2026, 3, 4, 6, 0, 0), -7200},
        {at(2025, 12, 31, 23, 59, 59), at(2026, 1, 1, 0, 0, 0), 1},     // across a year
        {at(2024, 2, 28, 12, 0, 0), at(2024, 3, 1, 12, 0, 0), 172800},  // a leap day between
        {at(2000, 1, 1, 0, 0, 0), at(2026, 1, 1, 0, 0, 0), 820540800},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(common::seconds_between(c.from, c.to), c.seconds) << c.to.year << "-" << c.to.month;
    }
}

TEST(TimeText, NowHasTheShape) {
    EXPECT_TRUE(std::regex_match(common::now_time_text(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(TimeText, SpansInTheUnitAPersonReads) {
    const struct {
        long long seconds;
        std::string text;
    } cases[] = {
        {0, "0 s"},     {119, "119 s"},   {120, "2 min"},     {7199, "119 min"},   {7200, "2 h"},
        {-9000, "2 h"}, {172799, "47 h"}, {172800, "2 days"}, {-400000, "4 days"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::duration_text(c.seconds), c.text) << c.seconds;
}

TEST(TimeText, TimeLimitsKeepTheirDigits) {
    const struct {
        double seconds;
        std::string text;
    } cases[] = {{10, "10"}, {0.5, "0.5"}, {0.25, "0.25"}, {0.04, "0.04"}, {656030, "656030"}};
    for (const auto& c : cases) EXPECT_EQ(base::seconds_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
