/*
 * Feeds each delay back into next_backoff: it doubles until 32 gives 60, then stays there.
 */
#include "syncsvc/workers.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Backoff, DoublesFromOneAndStopsAtSixty) {
    std::vector<int> delays = {1};
    while (delays.size() < 9) delays.push_back(syncsvc::next_backoff(delays.back()));
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

}  // namespace
