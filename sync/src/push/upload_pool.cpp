/*
 * Runs submitted jobs on a set of threads fixed at construction. submit queues a job under the
 * mutex and wakes one thread; a thread takes the front job and runs it with the mutex released, so
 * jobs start in queue order but may overlap and finish in another. stop_by sets the stopping flag,
 * drops the jobs not yet started and waits for the running ones up to the deadline; from then on
 * submit returns false.
 */
#include "syncsvc/push/upload_pool.hpp"

#include "../deadline_thread.hpp"

namespace syncsvc::push {

struct UploadPool::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
};

struct UploadPool::Threads {
    std::vector<DeadlineThread> threads;
};

UploadPool::UploadPool(int threads)
    : state_(std::make_shared<State>()), threads_(std::make_unique<Threads>()) {
    try {
        for (int i = 0; i < threads; ++i) {
            // Each thread holds the state: one left running past the stop
            // must find it still there.
            threads_->threads.emplace_back([state = state_] {
                for (;;) {
                    std::function<void()> job;
                    {
                        std::unique_lock<std::mutex> lock(state->mutex);
                        state->changed.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
                        if (state->stopping) return;
                        job = std::move(state->jobs.front());
                        state->jobs.pop_front();
                    }
                    job();
                }
            });
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the threads already started
        // are told to stop here.
        stop_by(std::chrono::steady_clock::now());
        throw;
    }
}

UploadPool::~UploadPool() { stop_by(std::chrono::steady_clock::now()); }

bool UploadPool::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopping) return false;
        state_->jobs.push_back(std::move(job));
    }
    state_->changed.notify_one();
    return true;
}

bool UploadPool::stop_by(std::chrono::steady_clock::time_point deadline) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->jobs);
    }
    state_->changed.notify_all();
    dropped.clear();  // outside the lock: a job may hold what takes it
    bool all = true;
    // finish_by stands first: with `all` on the left, one late thread would keep the rest from
    // being waited for.
    for (DeadlineThread& t : threads_->threads) all = t.finish_by(deadline) && all;
    threads_->threads.clear();
    return all;
}

}  // namespace syncsvc::push
