// HTTPS on Windows through WinHTTP: the Windows certificate store and the
// system proxy settings; certificate checks are never switched off.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/seconds.hpp"
#include "common/https.hpp"
#include "common/windows_text.hpp"
#include "failure_words.hpp"
#include "header_text.hpp"

namespace common {

namespace {

// Each read takes at most this much of the answer.
constexpr DWORD read_block_bytes = 16 * 1024;
// Longer addresses are cut in error texts: an address made long by a setting
// gone wrong would otherwise make each of them that long.
constexpr std::size_t shown_url_bytes = 200;

// The request this thread is making, for the words of a failure.
struct Attempt {
    std::string url;
    double timeout_seconds = 0;
};
thread_local const Attempt* current_attempt = nullptr;

class AttemptScope {
public:
    explicit AttemptScope(const Attempt& attempt) { current_attempt = &attempt; }
    ~AttemptScope() { current_attempt = nullptr; }
    AttemptScope(const AttemptScope&) = delete;
    AttemptScope& operator=(const AttemptScope&) = delete;
};

// WinHTTP's code in the words of failure_words.hpp; empty when none fit.
std::string failure_words(DWORD code) {
    const std::string url = current_attempt != nullptr ? current_attempt->url : std::string();
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
        case ERROR_WINHTTP_OPERATION_CANCELLED:  // the request given up at its limit
            return detail::no_answer_in_time(
                detail::seconds_text(current_attempt != nullptr ? current_attempt->timeout_seconds : 0));
        case ERROR_WINHTTP_SECURE_FAILURE:
            return detail::certificate_refused("");
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            // Wine reports every refused certificate so, and a handshake the
            // server stopped answering too.
        case static_cast<DWORD>(SEC_E_INTERNAL_ERROR):  // Schannel's own code, passed on as it is by Wine
            return detail::secure_channel_failed();
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return detail::cannot_connect(url);
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return detail::name_not_found(url);
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:  // the socket's own code, passed on as it is by Wine
            return detail::connection_broke_off();
        default:
            return {};
    }
}

std::string shown(const std::string& url) {
    if (url.size() <= shown_url_bytes) return url;
    std::size_t cut = shown_url_bytes;
    while (cut > 0 && (static_cast<unsigned char>(url[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return url.substr(0, cut) + "... (" + std::to_string(url.size()) + " bytes)";
}

// Carries the WinHTTP code, so that a site check can tell the stages apart.
class WinHttpFailure : public HttpsError {
public:
    WinHttpFailure(const std::string& what, DWORD code) : HttpsError(what), code_(code) {}
    DWORD code() const { return code_; }

private:
    DWORD code_;
};

// "Words (WinHTTP error N: what went wrong where)", the shape of the libcurl build's texts.
[[noreturn]] void fail(const std::string& what) {
    const DWORD code = GetLastError();
    const std::string raw = "error " + std::to_string(code) + ": " + what;
    const std::string words = failure_words(code);
    throw WinHttpFailure(words.empty() ? "WinHTTP " + raw : detail::with_raw(words, "WinHTTP", raw), code);
}

// The request's own limit ran out between two steps.
[[noreturn]] void fail_in_time(const std::string& url, double seconds) {
    throw WinHttpFailure(detail::with_raw(detail::no_answer_in_time(detail::seconds_text(seconds)), "WinHTTP",
                                          shown(url) + " given up at its time limit"),
                         ERROR_WINHTTP_TIMEOUT);
}

// Why Schannel refused the certificate, as WinHTTP's secure-failure callback reports it.
void CALLBACK on_secure_failure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                                DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || information == nullptr ||
        length < sizeof(DWORD)) {
        return;
    }
    *reinterpret_cast<DWORD*>(context) = *static_cast<const DWORD*>(information);
}

// Closes a WinHTTP handle on every path.
class Handle {
public:
    explicit Handle(HINTERNET handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// One request on a thread of its own, which the caller waits for no longer
// than the time limit. WinHTTP limits each step, not the whole request: an
// answer trickled a byte at a time restarts the receive limit with every
// byte. At the limit the caller closes the session (on Windows that cancels
// the blocked call; Wine goes on until the server stops) and returns.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    bool abandoned = false;
    HINTERNET request = nullptr;  // while it runs; the caller closes it when giving up
    std::optional<HttpsResponse> response;
    std::exception_ptr failure;
};

// The request handle, shared with the waiting caller: closed by the
// request's thread at its end, or by the caller when it gave up.
class RequestHandle {
public:
    RequestHandle(HINTERNET handle, Pending* pending, const std::string& url)
        : handle_(handle), pending_(pending) {
        if (handle_ == nullptr || pending_ == nullptr) return;
        std::lock_guard<std::mutex> lock(pending_->mutex);
        if (pending_->abandoned) {
            WinHttpCloseHandle(handle_);
            fail_in_time(url, current_attempt != nullptr ? current_attempt->timeout_seconds : 0);
        }
        pending_->request = handle_;
    }
    ~RequestHandle() {
        if (handle_ == nullptr) return;
        if (pending_ != nullptr) {
            std::lock_guard<std::mutex> lock(pending_->mutex);
            if (pending_->request == nullptr) return;  // the caller closed it
            pending_->request = nullptr;
        }
        WinHttpCloseHandle(handle_);
    }
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
    Pending* pending_;
};

// Requests given up on whose thread still runs. Past this many, a new
// request fails at once: a service that trickles every answer must not
// gather threads without end where closing does not cancel them.
constexpr int max_abandoned_requests = 16;
std::atomic<int> abandoned_requests{0};
// Past the limit, the request's own per-step limits may just be ending it.
constexpr double abandon_grace_seconds = 0.5;

// WinHTTP limits each step, not the whole request: before every step the
// limits are cut to what is left, so connecting plus the whole answer stay
// within the one time limit, also against a server that trickles.
//
// The limit counts from the caller's call, not from when the request's
// thread got going: a thread was seen to take seconds to start on a busy
// machine, and those seconds are part of what the caller waits.
class Deadline {
public:
    Deadline(double seconds, std::chrono::steady_clock::time_point end) : seconds_(seconds), end_(end) {}

    int left_ms() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    void apply(HINTERNET call, const std::string& url) const {
        const int left = left_ms();
        if (left <= 0) fail_in_time(url, seconds_);
        DWORD receive_limit = static_cast<DWORD>(left);
        // Enforced per request (the session-wide time limits alone are not, under every WinHTTP).
        if (!WinHttpSetTimeouts(call, left, left, left, left) ||
            !WinHttpSetOption(call, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_limit,
                              sizeof receive_limit) ||
            !WinHttpSetOption(call, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive_limit, sizeof receive_limit)) {
            fail("the time limit of the request to " + shown(url) + " was refused");
        }
    }

private:
    double seconds_;
    std::chrono::steady_clock::time_point end_;
};

// The system's proxy settings (automatic where this Windows has it).
HINTERNET open_session() {
    HINTERNET session = WinHttpOpen(L"attendance-link", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session != nullptr) return session;
    return WinHttpOpen(L"attendance-link", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0);
}

// The answer's Content-Length, when it sent one that is a number.
std::optional<std::uint64_t> announced_length(HINTERNET call) {
    wchar_t text[24] = {};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(call, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;  // none, or too long for a number: reading stops at the cap then
    }
    std::uint64_t length = 0;
    const std::size_t digits = size / sizeof(wchar_t);
    if (digits == 0 || digits > 19) return std::nullopt;  // 19 digits cannot overflow
    for (std::size_t i = 0; i < digits; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    }
    return length;
}

// Reads the body, never more than `max_answer_bytes` of it.
void read_body(HINTERNET call, const Deadline& deadline, const std::string& url, std::size_t max_answer_bytes,
               std::string& body) {
    std::vector<char> block(read_block_bytes);
    for (;;) {
        deadline.apply(call, url);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(call, &available)) fail("answer from " + shown(url) + " broke off");
        if (available == 0) return;
        if (body.size() == max_answer_bytes) throw HttpsAnswerTooLarge(max_answer_bytes, std::nullopt);
        const DWORD wanted = static_cast<DWORD>(
            std::min<std::size_t>({available, block.size(), max_answer_bytes - body.size()}));
        DWORD read = 0;
        if (!WinHttpReadData(call, block.data(), wanted, &read))
            fail("answer from " + shown(url) + " broke off");
        if (read == 0) return;
        body.append(block.data(), read);
    }
}

HttpsResponse run_request(const wchar_t* method, const std::string& url, const std::string* body,
                          const HttpHeaders& headers, double timeout_seconds,
                          std::chrono::steady_clock::time_point end, std::size_t max_answer_bytes,
                          DWORD* secure_failure, Pending* pending) {
    const Attempt attempt{url, timeout_seconds};
    const AttemptScope scope(attempt);
    std::string header_block;
    for (const auto& [name, value] : headers) header_block += name + ": " + value + "\r\n";

    // The parts point into the address itself, so no length of ours limits them.
    const std::wstring wide_url = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        fail("the address of the request (" + std::to_string(url.size()) +
             " bytes) was refused: " + shown(url));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS)
        throw HttpsError("Unsupported protocol: not an https URL: " + shown(url));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // A session per request, so nothing (connection, TLS session, cookie) is shared.
    Handle session(open_session());
    if (!session) fail("cannot start WinHTTP");
    const Deadline deadline(timeout_seconds, end);
    const int limit_ms = deadline.left_ms();
    if (!WinHttpSetTimeouts(session.get(), limit_ms, limit_ms, limit_ms, limit_ms))
        fail("the time limit of the request to " + shown(url) + " was refused");

    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) fail("cannot connect to " + shown(url));
    const RequestHandle call(
        WinHttpOpenRequest(connection.get(), method, target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE),
        pending, url);
    if (!call) {
        fail("the request to " + shown(url) + " (an address of " + std::to_string(url.size()) +
             " bytes) was refused");
    }
    deadline.apply(call.get(), url);
    // As with libcurl: a redirect is the answer, not a hop to follow. No
    // keep-alive either: the connection pool outlives the session handle, so
    // a kept connection would carry the next request.
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    if (!WinHttpSetOption(call.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
        fail("cannot prepare the request to " + shown(url));
    }
    if (secure_failure != nullptr) {
        if (!WinHttpSetOption(call.get(), WINHTTP_OPTION_CONTEXT_VALUE, &secure_failure,
                              sizeof secure_failure) ||
            WinHttpSetStatusCallback(call.get(), on_secure_failure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            fail("cannot watch the certificate check of the request to " + shown(url));
        }
    }
    const std::wstring wide_headers = wide(header_block);
    const void* data = body != nullptr ? body->data() : WINHTTP_NO_REQUEST_DATA;
    const DWORD size = body != nullptr ? static_cast<DWORD>(body->size()) : 0;
    if (!WinHttpSendRequest(
            call.get(), wide_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wide_headers.c_str(),
            static_cast<DWORD>(wide_headers.size()), const_cast<void*>(data), size, size, 0)) {
        fail("cannot send the request to " + shown(url));
    }
    deadline.apply(call.get(), url);
    if (!WinHttpReceiveResponse(call.get(), nullptr)) fail("no answer from " + shown(url));

    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        fail("malformed answer from " + shown(url));
    }
    HttpsResponse response;
    response.status = static_cast<long>(status);
    // A HEAD answer's Content-Length is that of a body it does not send.
    if (std::wcscmp(method, L"HEAD") != 0) {
        const auto announced = announced_length(call.get());
        if (announced && *announced > max_answer_bytes)
            throw HttpsAnswerTooLarge(max_answer_bytes, announced);
        // One block of the announced size, instead of doubling up to it.
        if (announced) response.body.reserve(static_cast<std::size_t>(*announced));
    }
    read_body(call.get(), deadline, url, max_answer_bytes, response.body);
    return response;
}

// What can be refused without WinHTTP is refused on the caller's thread:
// under Wine a new thread was seen to take seconds to start when the
// machine is busy, and such a refusal must not wait for one.
void check_request(const std::string* body, const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        detail::check_header_text(name);
        detail::check_header_text(value);
    }
    if (body != nullptr && body->size() > MAXDWORD) {
        throw HttpsError("the request body (" + std::to_string(body->size()) +
                         " bytes) is too large for WinHTTP");
    }
}

HttpsResponse request(const wchar_t* method, const std::string& url, const std::string* body,
                      const HttpHeaders& headers, double timeout_seconds, std::size_t max_answer_bytes,
                      DWORD* secure_failure = nullptr) {
    check_request(body, headers);
    if (abandoned_requests.load() >= max_abandoned_requests) {
        throw HttpsError(detail::with_raw(
            detail::no_answer_in_time(detail::seconds_text(timeout_seconds)), "WinHTTP",
            std::to_string(abandoned_requests.load()) + " earlier requests to the service still hang; " +
                shown(url) + " not tried"));
    }
    const auto end = base::steady_after(timeout_seconds);
    auto pending = std::make_shared<Pending>();
    // The thread gets copies: the caller may be gone when it ends.
    auto work = [pending, method, url, body = body ? std::optional<std::string>(*body) : std::nullopt,
                 headers, timeout_seconds, end, max_answer_bytes, secure_failure]() mutable {
        std::optional<HttpsResponse> response;
        std::exception_ptr failure;
        DWORD own_failure = 0;
        try {
            response = run_request(method, url, body ? &*body : nullptr, headers, timeout_seconds, end,
                                   max_answer_bytes, secure_failure != nullptr ? &own_failure : nullptr,
                                   pending.get());
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(pending->mutex);
        if (pending->abandoned) {
            --abandoned_requests;
        } else {
            if (secure_failure != nullptr) *secure_failure = own_failure;
            pending->response = std::move(response);
            pending->failure = failure;
        }
        pending->done = true;
        pending->done_changed.notify_all();
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the request runs here, bounded per step only.
        return run_request(method, url, body, headers, timeout_seconds, end, max_answer_bytes, secure_failure,
                           nullptr);
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done_changed.wait_until(lock, end + base::steady_duration(abandon_grace_seconds),
                                          [&] { return pending->done; })) {
        pending->abandoned = true;
        ++abandoned_requests;
        if (pending->request != nullptr) WinHttpCloseHandle(pending->request);
        pending->request = nullptr;
        fail_in_time(url, timeout_seconds);
    }
    if (pending->failure) std::rethrow_exception(pending->failure);
    return std::move(*pending->response);
}

}  // namespace

HttpsResponse https_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                         double timeout_seconds, std::size_t max_answer_bytes) {
    return request(L"POST", url, &body, headers, timeout_seconds, max_answer_bytes);
}

HttpsResponse https_get(const std::string& url, double timeout_seconds, std::size_t max_answer_bytes) {
    return request(L"GET", url, nullptr, {}, timeout_seconds, max_answer_bytes);
}

ServiceProbe https_probe(const std::string& url, double timeout_seconds) {
    ServiceProbe probe;
    DWORD secure_failure = 0;
    try {
        // A HEAD answer has no body to read.
        const HttpsResponse answer = request(L"HEAD", url, nullptr, {}, timeout_seconds, 0, &secure_failure);
        probe.answered = true;
        probe.status = answer.status;
        return probe;
    } catch (const WinHttpFailure& e) {
        probe.error = e.what();
        switch (e.code()) {
            case ERROR_WINHTTP_NAME_NOT_RESOLVED:
                probe.failed_stage = ServiceProbe::Stage::name_lookup;
                break;
            case ERROR_WINHTTP_CANNOT_CONNECT:
                probe.failed_stage = ServiceProbe::Stage::connect;
                break;
            case ERROR_WINHTTP_SECURE_FAILURE:
            case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:  // Wine's code for every rejected certificate
            case static_cast<DWORD>(SEC_E_INTERNAL_ERROR):
                probe.failed_stage = ServiceProbe::Stage::tls;
                break;
            default:
                probe.failed_stage = ServiceProbe::Stage::answer;
        }
    } catch (const std::exception& e) {
        probe.error = e.what();
    }
    if (secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        probe.tls_problem = "the certificate has expired or is not valid yet (or this PC's date is wrong)";
    } else if (secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        probe.tls_problem = "wrong host name: the certificate is for another name";
    } else if (secure_failure &
               (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)) {
        probe.tls_problem =
            (secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
                ? "the certificate was revoked"
                : "untrusted issuer: no CA of the Windows certificate store signed the certificate";
    }
    return probe;
}

// Schannel keeps nothing per thread that a sleeping thread needs to give back.
void release_thread_tls_state() noexcept {}

}  // namespace common
