// A WinHTTP request on a thread of its own, which the caller waits for no
// longer than the time limit. WinHTTP limits each step, not the whole
// request: an answer trickled a byte at a time restarts the receive limit
// with every byte. At the limit the caller closes the request (on Windows
// that cancels the blocked call; Wine goes on until the server stops) and
// returns; the thread ends on its own and nothing it does reaches the caller.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "common/https.hpp"

namespace common::detail {

// What the request's thread and its waiting caller share.
struct Watch;

// What the request's thread ends with: the answer or the failure, and why
// Schannel refused the certificate (WINHTTP_CALLBACK_STATUS_FLAG_*, 0: not
// refused or not watched).
struct RequestOutcome {
    std::optional<HttpsResponse> response;
    std::exception_ptr failure;
    DWORD secure_failure = 0;
};

// The request handle, shared with the waiting caller: closed by the
// request's thread at its end, or by the caller when it gave up.
class WatchedHandle {
public:
    // `watch`: nullptr when the request runs on the caller's thread.
    WatchedHandle(HINTERNET handle, Watch* watch);
    ~WatchedHandle();
    WatchedHandle(const WatchedHandle&) = delete;
    WatchedHandle& operator=(const WatchedHandle&) = delete;
    // The caller had given up before the request was opened: the handle is
    // closed already, and the request must end at once.
    bool given_up() const { return given_up_; }
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
    Watch* watch_;
    bool given_up_ = false;
};

// Requests given up on whose thread still runs. Past this many, a new
// request fails at once: a service that trickles every answer must not
// gather threads without end where closing does not cancel them.
constexpr int max_hanging_requests = 16;
int hanging_requests();

// Runs `request` on a thread of its own and waits for its outcome until
// `end` and a short grace; nullopt when it was given up. Without a thread to
// spare it runs here, bounded per step only (`request` gets no watch then).
// `request` owns what it uses, since the caller may be gone when it ends,
// and throws nothing: its failure is part of its outcome.
std::optional<RequestOutcome> run_watched(std::function<RequestOutcome(Watch*)> request,
                                          std::chrono::steady_clock::time_point end);

}  // namespace common::detail
