#include "syncsvc/stop_flag.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(StopFlag, WaitRunsItsTimeUnlessSetAndEndsWhenSetFromAnotherThread) {
    syncsvc::StopFlag stop;
    EXPECT_FALSE(stop.wait_for(std::chrono::milliseconds(20)));
    EXPECT_FALSE(stop.is_set());

    // A waiter that is not woken would sit out the whole minute.
    const auto start = Clock::now();
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.set();
    });
    EXPECT_TRUE(stop.wait_for(std::chrono::seconds(60)));
    setter.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));

    EXPECT_TRUE(stop.is_set());
    EXPECT_TRUE(stop.wait_for(std::chrono::seconds(60)));  // already set: no wait at all
}

}  // namespace
