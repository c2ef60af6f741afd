// The stop flag shared by the supervisor and the workers: clear at start, set once.
#pragma once

#include <atomic>

namespace syncsvc {

class StopFlag {
public:
    void set() { set_.store(true); }
    bool is_set() const { return set_.load(); }

private:
    std::atomic<bool> set_{false};
};

}  // namespace syncsvc
