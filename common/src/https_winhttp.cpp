// HTTPS on Windows through WinHTTP: the Windows certificate store and the
// system proxy settings; certificate checks are never switched off.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/seconds.hpp"
#include "base/utf8.hpp"
#include "common/https.hpp"
#include "common/windows_text.hpp"
#include "failure_words.hpp"
#include "header_text.hpp"
#include "winhttp_watchdog.hpp"

namespace common {

namespace {

// Each read takes at most this much of the answer.
constexpr DWORD read_block_bytes = 16 * 1024;
// Longer addresses are cut in error texts: an address made long by a setting
// gone wrong would otherwise make each of them that long.
constexpr std::size_t shown_url_bytes = 200;

// The request being made, for the words of its failures.
struct Attempt {
    std::string url;
    double timeout_seconds = 0;
    // Certificate checks left out (SECURITY_FLAG_IGNORE_*): only for the
    // site check's diagnosis of a refusal, never for a request that sends
    // or reads anything.
    DWORD ignored_checks = 0;
};

using Stage = ServiceProbe::Stage;

// The WinHTTP codes a site may meet: the stage a probe failed at, and the
// words of failure_words.hpp. Any other code fails at the answer, in
// WinHTTP's own words.
struct CodeRow {
    DWORD code;
    Stage stage;
    std::string (*words)(const Attempt&);
};

std::string no_answer_in_time(const Attempt& attempt) {
    return detail::no_answer_in_time(detail::seconds_text(attempt.timeout_seconds));
}

std::string secure_channel_failed(const Attempt&) { return detail::secure_channel_failed(); }

std::string connection_broke_off(const Attempt&) { return detail::connection_broke_off(); }

const CodeRow code_rows[] = {
    {ERROR_WINHTTP_TIMEOUT, Stage::answer, no_answer_in_time},
    {WSAETIMEDOUT, Stage::answer, no_answer_in_time},
    // The request given up at its limit.
    {ERROR_WINHTTP_OPERATION_CANCELLED, Stage::answer, no_answer_in_time},
    {ERROR_WINHTTP_SECURE_FAILURE, Stage::tls,
     [](const Attempt&) { return detail::certificate_refused(""); }},
    // Wine reports every refused certificate so, and a handshake the server
    // stopped answering too.
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, Stage::tls, secure_channel_failed},
    // Schannel's own code, passed on as it is by Wine.
    {static_cast<DWORD>(SEC_E_INTERNAL_ERROR), Stage::tls, secure_channel_failed},
    {ERROR_WINHTTP_CANNOT_CONNECT, Stage::connect,
     [](const Attempt& a) { return detail::cannot_connect(a.url); }},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, Stage::name_lookup,
     [](const Attempt& a) { return detail::name_not_found(a.url); }},
    {ERROR_WINHTTP_CONNECTION_ERROR, Stage::answer, connection_broke_off},
    // The socket's own code, passed on as it is by Wine.
    {WSAECONNRESET, Stage::answer, connection_broke_off},
};

const CodeRow* row_of(DWORD code) {
    for (const CodeRow& row : code_rows) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

std::string shown(const std::string& url) {
    if (url.size() <= shown_url_bytes) return url;
    return base::utf8_prefix(url, shown_url_bytes) + "... (" + std::to_string(url.size()) + " bytes)";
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
[[noreturn]] void fail(const Attempt& attempt, const std::string& what) {
    const DWORD code = GetLastError();
    const std::string raw = "error " + std::to_string(code) + ": " + what;
    const CodeRow* row = row_of(code);
    throw WinHttpFailure(
        row == nullptr ? "WinHTTP " + raw : detail::with_raw(row->words(attempt), "WinHTTP", raw), code);
}

// The request's own limit ran out between two steps.
[[noreturn]] void fail_in_time(const Attempt& attempt) {
    throw WinHttpFailure(detail::with_raw(no_answer_in_time(attempt), "WinHTTP",
                                          shown(attempt.url) + " given up at its time limit"),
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

// Schannel's reason for refusing the certificate, in words; nullopt when
// the flags name none we know.
std::optional<std::string> refusal_reason(DWORD secure_failure) {
    if (secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
        return detail::certificate_out_of_date();
    if (secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return detail::wrong_host_name();
    if (secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return detail::certificate_revoked();
    if (secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        return detail::untrusted_issuer("the Windows certificate store");
    return std::nullopt;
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

// WinHTTP limits each step, not the whole request: before every step the
// limits are cut to what is left, so connecting plus the whole answer stay
// within the one time limit, also against a server that trickles.
//
// The limit counts from the caller's call, not from when the request's
// thread got going: a thread was seen to take seconds to start on a busy
// machine, and those seconds are part of what the caller waits.
class Deadline {
public:
    Deadline(const Attempt& attempt, std::chrono::steady_clock::time_point end)
        : attempt_(attempt), end_(end) {}

    int left_ms() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    void apply(HINTERNET call) const {
        const int left = left_ms();
        if (left <= 0) fail_in_time(attempt_);
        DWORD receive_limit = static_cast<DWORD>(left);
        // Enforced per request (the session-wide time limits alone are not, under every WinHTTP).
        if (!WinHttpSetTimeouts(call, left, left, left, left) ||
            !WinHttpSetOption(call, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_limit,
                              sizeof receive_limit) ||
            !WinHttpSetOption(call, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive_limit, sizeof receive_limit)) {
            fail(attempt_, "the time limit of the request to " + shown(attempt_.url) + " was refused");
        }
    }

private:
    const Attempt& attempt_;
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
void read_body(HINTERNET call, const Attempt& attempt, const Deadline& deadline, std::size_t max_answer_bytes,
               std::string& body) {
    std::vector<char> block(read_block_bytes);
    for (;;) {
        deadline.apply(call);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(call, &available))
            fail(attempt, "answer from " + shown(attempt.url) + " broke off");
        if (available == 0) return;
        if (body.size() == max_answer_bytes) throw HttpsAnswerTooLarge(max_answer_bytes, std::nullopt);
        const DWORD wanted = static_cast<DWORD>(
            std::min<std::size_t>({available, block.size(), max_answer_bytes - body.size()}));
        DWORD read = 0;
        if (!WinHttpReadData(call, block.data(), wanted, &read))
            fail(attempt, "answer from " + shown(attempt.url) + " broke off");
        if (read == 0) return;
        body.append(block.data(), read);
    }
}

// `secure_failure`: where Schannel's reason for refusing the certificate goes
// (nullptr: not watched). WinHTTP's callback writes it during this call's own
// WinHTTP calls, on this thread, so it must outlive only this call.
HttpsResponse run_request(const wchar_t* method, const Attempt& attempt, const std::string* body,
                          const HttpHeaders& headers, std::chrono::steady_clock::time_point end,
                          std::size_t max_answer_bytes, DWORD* secure_failure, detail::Watch* watch) {
    const std::string& url = attempt.url;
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
        fail(attempt, "the address of the request (" + std::to_string(url.size()) +
                          " bytes) was refused: " + shown(url));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS)
        throw HttpsError("Unsupported protocol: not an https URL: " + shown(url));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // A session per request, so nothing (connection, TLS session, cookie) is shared.
    Handle session(open_session());
    if (!session) fail(attempt, "cannot start WinHTTP");
    const Deadline deadline(attempt, end);
    const int limit_ms = deadline.left_ms();
    if (!WinHttpSetTimeouts(session.get(), limit_ms, limit_ms, limit_ms, limit_ms))
        fail(attempt, "the time limit of the request to " + shown(url) + " was refused");

    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) fail(attempt, "cannot connect to " + shown(url));
    const detail::WatchedHandle call(
        WinHttpOpenRequest(connection.get(), method, target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE),
        watch);
    if (call.given_up()) fail_in_time(attempt);
    if (!call) {
        fail(attempt, "the request to " + shown(url) + " (an address of " + std::to_string(url.size()) +
                          " bytes) was refused");
    }
    deadline.apply(call.get());
    // As with libcurl: a redirect is the answer, not a hop to follow. No
    // keep-alive either: the connection pool outlives the session handle, so
    // a kept connection would carry the next request.
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    if (!WinHttpSetOption(call.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
        fail(attempt, "cannot prepare the request to " + shown(url));
    }
    if (attempt.ignored_checks != 0) {
        DWORD flags = attempt.ignored_checks;
        if (!WinHttpSetOption(call.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
            fail(attempt, "cannot prepare the request to " + shown(url));
    }
    if (secure_failure != nullptr) {
        if (!WinHttpSetOption(call.get(), WINHTTP_OPTION_CONTEXT_VALUE, &secure_failure,
                              sizeof secure_failure) ||
            WinHttpSetStatusCallback(call.get(), on_secure_failure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            fail(attempt, "cannot watch the certificate check of the request to " + shown(url));
        }
    }
    const std::wstring wide_headers = wide(header_block);
    const void* data = body != nullptr ? body->data() : WINHTTP_NO_REQUEST_DATA;
    const DWORD size = body != nullptr ? static_cast<DWORD>(body->size()) : 0;
    if (!WinHttpSendRequest(
            call.get(), wide_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wide_headers.c_str(),
            static_cast<DWORD>(wide_headers.size()), const_cast<void*>(data), size, size, 0)) {
        fail(attempt, "cannot send the request to " + shown(url));
    }
    deadline.apply(call.get());
    if (!WinHttpReceiveResponse(call.get(), nullptr)) fail(attempt, "no answer from " + shown(url));

    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        fail(attempt, "malformed answer from " + shown(url));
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
    read_body(call.get(), attempt, deadline, max_answer_bytes, response.body);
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

// `secure_failure`: see run_request; written here, on the caller's thread.
HttpsResponse request(const wchar_t* method, const std::string& url, const std::string* body,
                      const HttpHeaders& headers, double timeout_seconds, std::size_t max_answer_bytes,
                      DWORD* secure_failure = nullptr, DWORD ignored_checks = 0) {
    check_request(body, headers);
    if (detail::hanging_requests() >= detail::max_hanging_requests) {
        throw HttpsError(detail::with_raw(
            detail::no_answer_in_time(detail::seconds_text(timeout_seconds)), "WinHTTP",
            std::to_string(detail::hanging_requests()) + " earlier requests to the service still hang; " +
                shown(url) + " not tried"));
    }
    const Attempt attempt{url, timeout_seconds, ignored_checks};
    const auto end = base::steady_after(timeout_seconds);
    // The request's thread gets copies, and the certificate's reason goes
    // into its own outcome, never into the caller's `secure_failure`: the
    // caller may be gone when it ends.
    auto outcome = detail::run_watched(
        [method, attempt, body = body ? std::optional<std::string>(*body) : std::nullopt, headers, end,
         max_answer_bytes](detail::Watch* watch) {
            detail::RequestOutcome outcome;
            try {
                outcome.response = run_request(method, attempt, body ? &*body : nullptr, headers, end,
                                               max_answer_bytes, &outcome.secure_failure, watch);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            return outcome;
        },
        end);
    if (!outcome) fail_in_time(attempt);
    if (secure_failure != nullptr) *secure_failure = outcome->secure_failure;
    if (!outcome->failure) return std::move(*outcome->response);
    const auto reason = refusal_reason(outcome->secure_failure);
    // The probe words the reason itself; an upload or a roster read says it
    // in its failure, where WinHTTP alone would only say "secure channel".
    if (secure_failure != nullptr || !reason) std::rethrow_exception(outcome->failure);
    try {
        std::rethrow_exception(outcome->failure);
    } catch (const WinHttpFailure& e) {
        throw WinHttpFailure(detail::with_raw(detail::certificate_refused(*reason), "WinHTTP",
                                              "error " + std::to_string(e.code()) + ": " + shown(url)),
                             e.code());
    }
}

}  // namespace

HttpsResponse https_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                         double timeout_seconds, std::size_t max_answer_bytes) {
    return request(L"POST", url, &body, headers, timeout_seconds, max_answer_bytes);
}

HttpsResponse https_get(const std::string& url, double timeout_seconds, std::size_t max_answer_bytes) {
    return request(L"GET", url, nullptr, {}, timeout_seconds, max_answer_bytes);
}

// Why the handshake failed when WinHTTP gave no reason (Wine's does not):
// the HEAD is tried again with one certificate check left out at a time,
// and the one whose absence lets it through is the reason. Nothing but a
// HEAD goes over such a connection; empty when none of them is it.
std::string diagnosed_refusal(const std::string& url, double timeout_seconds) {
    struct Check {
        DWORD ignored;
        std::string (*words)();
    };
    static const Check checks[] = {
        {SECURITY_FLAG_IGNORE_CERT_CN_INVALID, [] { return detail::wrong_host_name(); }},
        {SECURITY_FLAG_IGNORE_UNKNOWN_CA,
         [] { return detail::untrusted_issuer("the Windows certificate store"); }},
        {SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, [] { return detail::certificate_out_of_date(); }},
    };
    for (const Check& check : checks) {
        try {
            request(L"HEAD", url, nullptr, {}, timeout_seconds, 0, nullptr, check.ignored);
            return check.words();
        } catch (const std::exception&) {
        }
    }
    return {};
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
        const CodeRow* row = row_of(e.code());
        probe.failed_stage = row != nullptr ? row->stage : Stage::answer;
    } catch (const std::exception& e) {
        probe.error = e.what();
    }
    probe.tls_problem = refusal_reason(secure_failure).value_or("");
    if (!probe.answered && probe.failed_stage == Stage::tls && probe.tls_problem.empty())
        probe.tls_problem = diagnosed_refusal(url, timeout_seconds);
    return probe;
}

// Schannel keeps nothing per thread that a sleeping thread needs to give back.
void release_thread_tls_state() noexcept {}

}  // namespace common
