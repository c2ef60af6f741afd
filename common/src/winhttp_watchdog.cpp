#include "winhttp_watchdog.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/seconds.hpp"

namespace common::detail {

struct Watch {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    bool abandoned = false;
    HINTERNET request = nullptr;  // while it runs; the caller closes it when giving up
    RequestOutcome outcome;
};

namespace {

std::atomic<int> abandoned_requests{0};
// Past the limit, the request's own per-step limits may just be ending it.
constexpr double abandon_grace_seconds = 0.5;

}  // namespace

WatchedHandle::WatchedHandle(HINTERNET handle, Watch* watch) : handle_(handle), watch_(watch) {
    if (handle_ == nullptr || watch_ == nullptr) return;
    std::lock_guard<std::mutex> lock(watch_->mutex);
    if (watch_->abandoned) {
        WinHttpCloseHandle(handle_);
        handle_ = nullptr;
        given_up_ = true;
        return;
    }
    watch_->request = handle_;
}

WatchedHandle::~WatchedHandle() {
    if (handle_ == nullptr) return;
    if (watch_ != nullptr) {
        std::lock_guard<std::mutex> lock(watch_->mutex);
        if (watch_->request == nullptr) return;  // the caller closed it
        watch_->request = nullptr;
    }
    WinHttpCloseHandle(handle_);
}

int hanging_requests() { return abandoned_requests.load(); }

std::optional<RequestOutcome> run_watched(std::function<RequestOutcome(Watch*)> request,
                                          std::chrono::steady_clock::time_point end) {
    auto watch = std::make_shared<Watch>();
    // Shared, not copied: it holds the request's body, and a thread that
    // cannot start leaves it to the caller's thread.
    const auto shared = std::make_shared<std::function<RequestOutcome(Watch*)>>(std::move(request));
    auto work = [watch, shared]() {
        RequestOutcome outcome = (*shared)(watch.get());
        std::lock_guard<std::mutex> lock(watch->mutex);
        if (watch->abandoned) {
            --abandoned_requests;
        } else {
            watch->outcome = std::move(outcome);
        }
        watch->done = true;
        watch->done_changed.notify_all();
    };
    std::thread thread;
    try {
        thread = std::thread(std::move(work));
    } catch (const std::system_error&) {
        return (*shared)(nullptr);
    }
    std::unique_lock<std::mutex> lock(watch->mutex);
    if (!watch->done_changed.wait_until(lock, end + base::steady_duration(abandon_grace_seconds),
                                        [&] { return watch->done; })) {
        watch->abandoned = true;
        ++abandoned_requests;
        if (watch->request != nullptr) WinHttpCloseHandle(watch->request);
        watch->request = nullptr;
        thread.detach();
        return std::nullopt;
    }
    RequestOutcome outcome = std::move(watch->outcome);
    lock.unlock();
    // Joined, not detached, once it is done: a thread still ending while
    // the program returns from main races the C runtime's teardown (seen
    // under Wine: a check that printed its whole report, then crashed).
    thread.join();
    return outcome;
}

}  // namespace common::detail
