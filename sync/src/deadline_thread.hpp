// Work on a thread of its own that its starter waits for no longer than a
// deadline: past it, the thread is left to end with the process. For work
// that may hang on a peer (a terminal, the service) while a stop or a
// report must come in bounded time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace syncsvc {

class DeadlineThread {
public:
    // Starts `body`; throws std::system_error when the system refuses a thread.
    explicit DeadlineThread(std::function<void()> body) : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        });
    }
    DeadlineThread(DeadlineThread&&) noexcept = default;
    DeadlineThread& operator=(DeadlineThread&&) noexcept = default;
    // A thread neither finished nor given up on is given up on here.
    ~DeadlineThread() {
        if (thread_.joinable()) thread_.detach();
    }

    // True when the body ended by `deadline`: the thread is joined, and what
    // it wrote may be read. False: the thread is detached and what it
    // shares must outlive it (hold it by shared_ptr).
    bool finish_by(std::chrono::steady_clock::time_point deadline) {
        if (!thread_.joinable()) return true;
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(state_->mutex);
            done = state_->changed.wait_until(lock, deadline, [this] { return state_->done; });
        }
        if (done) {
            thread_.join();
        } else {
            thread_.detach();
        }
        return done;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace syncsvc
