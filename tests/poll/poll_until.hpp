// "Wait until": what a test means when it waits for another thread or
// process, never a fixed sleep (a fixed sleep is too short under TSan or
// Wine and too long everywhere else). Header-only, so that unit tests share
// it with the end-to-end support.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_poll {

// Asks `done` every 20 ms until it holds (true) or timeout_seconds pass
// (false); `done` is asked once more at the deadline.
inline bool poll_until(double timeout_seconds, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace test_poll
