// The stop flag shared by the supervisor and the workers: clear at start, set once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace syncsvc {

class StopFlag {
public:
    void set() {
        {
            // Under the lock, so a waiter between its look and its sleep cannot miss it.
            std::lock_guard<std::mutex> lock(mutex_);
            set_.store(true);
        }
        changed_.notify_all();
    }
    bool is_set() const { return set_.load(); }

    // Sleeps for `duration`, or less when the flag is set meanwhile; true
    // when the flag is set. A wait that watches the flag wakes at once on a stop.
    template <typename Rep, typename Period>
    bool wait_for(const std::chrono::duration<Rep, Period>& duration) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, duration, [this] { return set_.load(); });
    }

private:
    std::atomic<bool> set_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

}  // namespace syncsvc
