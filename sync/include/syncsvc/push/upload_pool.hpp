// A fixed set of threads that run the receiver's blocking work (uploads,
// name lookups), so the thread that reads and writes the terminals'
// connections never waits on the service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace syncsvc::push {

class UploadPool {
public:
    // Starts `threads` threads; throws std::system_error when the system
    // refuses one.
    explicit UploadPool(int threads);
    ~UploadPool();
    UploadPool(const UploadPool&) = delete;
    UploadPool& operator=(const UploadPool&) = delete;

    // Queues `job`; false once stopping (the job is dropped). Jobs run in
    // the order queued. The queue needs no bound of its own: every caller
    // bounds what it has queued at once.
    bool submit(std::function<void()> job);

    // No job starts any more and the queued ones are dropped; jobs running
    // go on. True when every thread ended by `deadline`; the threads still
    // running then are left to end with the process.
    bool stop_by(std::chrono::steady_clock::time_point deadline);

private:
    struct State;
    std::shared_ptr<State> state_;
    struct Threads;
    std::unique_ptr<Threads> threads_;
};

}  // namespace syncsvc::push
