// The HTTPS interface on libcurl. Each request gets its own easy handle, so
// no connection, TLS session or cookie outlives it; only the parsed trust
// store is shared (see ca_store.hpp).
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ca_store.hpp"
#include "common/https.hpp"
#include "common/settings.hpp"
#include "failure_words.hpp"
#include "header_text.hpp"
#include "sigpipe.hpp"

namespace common {
namespace {

constexpr long receive_buffer_bytes = 4 * 1024;
constexpr long send_buffer_bytes = 16 * 1024;  // libcurl's smallest

void global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        result = curl_global_init(CURL_GLOBAL_DEFAULT);
        // CURLOPT_NOSIGNAL leaves SIGPIPE to us.
        detail::ignore_sigpipe();
    });
    if (result != CURLE_OK)
        throw HttpsError(std::string("cannot start libcurl: ") + curl_easy_strerror(result));
}

// CURL_CA_BUNDLE, else libcurl's built-in default.
detail::TrustSource trust_source(CURL* handle) {
    detail::TrustSource source;
    const std::string bundle = ca_bundle_path();
    if (!bundle.empty()) {
        source.ca_file = bundle;
        return source;
    }
    char* value = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &value) == CURLE_OK && value != nullptr)
        source.ca_file = value;
    value = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &value) == CURLE_OK && value != nullptr)
        source.ca_path = value;
    return source;
}

struct Transfer {
    CURL* handle = nullptr;
    std::size_t max_answer_bytes = 0;
    std::string body;
    bool head_checked = false;  // the Content-Length, at the first bytes of the body
    bool too_large = false;
    std::optional<std::uint64_t> announced;  // the Content-Length of an answer too large
    const detail::TrustStoreRef* store = nullptr;
};

// Refusing (returning less than `count`) ends the transfer at once.
extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        if (!transfer->head_checked) {
            // libcurl has read the head before the first bytes of the body.
            transfer->head_checked = true;
            curl_off_t length = -1;  // -1: no Content-Length (chunked, or until the end)
            if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
                length = -1;
            if (length > static_cast<curl_off_t>(transfer->max_answer_bytes)) {
                transfer->too_large = true;
                transfer->announced = static_cast<std::uint64_t>(length);
                return 0;
            }
            // One block of the announced size, instead of doubling up to it.
            if (length > 0) transfer->body.reserve(static_cast<std::size_t>(length));
        }
        if (n > transfer->max_answer_bytes - transfer->body.size()) {
            transfer->too_large = true;
            return 0;
        }
        transfer->body.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

extern "C" CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    static_cast<Transfer*>(user)->store->install(ssl_ctx);
    return CURLE_OK;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

enum class Method { get, post, head };

HttpsError refused(const std::string& what, CURLcode result) {
    return HttpsError(what + " was refused by libcurl: " + curl_easy_strerror(result));
}

// Every option is checked: one libcurl refuses would otherwise show only
// later, as another failure ("No URL set" after an address too long).
// `what` names the setting in words, for the person who reads the error.
template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value, const char* what) {
    const CURLcode result = curl_easy_setopt(handle, option, value);
    if (result != CURLE_OK) throw refused(what, result);
}

// What a probe wants to know beyond the answer.
struct ProbeDetails {
    bool store_loaded = false;  // false: the trust store failed
    bool performed = false;     // false: it failed before connecting (the store, or a setting)
    CURLcode result = CURLE_OK;
    std::string error;
    long verify_result = 0;
    curl_off_t lookup_us = 0, connect_us = 0, tls_us = 0;
    std::string address;
};

std::string untrusted_issuer() { return detail::untrusted_issuer("the trust store"); }

// OpenSSL's verify results, in words an installer can act on.
struct VerifyRow {
    long result;
    std::string (*words)();
};
const VerifyRow verify_rows[] = {
    {X509_V_ERR_CERT_NOT_YET_VALID, detail::certificate_not_yet_valid},
    {X509_V_ERR_CERT_HAS_EXPIRED, detail::certificate_expired},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, untrusted_issuer},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, untrusted_issuer},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, untrusted_issuer},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, untrusted_issuer},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, untrusted_issuer},
    {X509_V_ERR_HOSTNAME_MISMATCH, detail::wrong_host_name},
};

std::string tls_problem(long verify_result, const std::string& error) {
    for (const VerifyRow& row : verify_rows) {
        if (row.result == verify_result) return row.words();
    }
    if (error.find("subject name") != std::string::npos || error.find("host name") != std::string::npos) {
        return detail::wrong_host_name();
    }
    return {};
}

// What a failed request knew, for the words of its failure.
struct Failure {
    const std::string& raw;  // libcurl's text
    long verify_result;
    long os_errno;
    const std::string& url;
    double timeout_seconds;
};

bool through_proxy_refused(const Failure& failure) {
    return failure.raw.find("CONNECT tunnel failed") != std::string::npos;
}

// The libcurl codes a site may meet: the stage a probe failed at (none: the
// times of the stages tell), and the words of failure_words.hpp (none:
// libcurl's own text, or the proxy's refusal where that is what it says).
struct CodeRow {
    CURLcode code;
    std::optional<ServiceProbe::Stage> stage;
    std::string (*words)(const Failure&);
};
using Stage = ServiceProbe::Stage;
const CodeRow code_rows[] = {
    {CURLE_COULDNT_RESOLVE_HOST, Stage::name_lookup,
     [](const Failure& f) { return detail::name_not_found(f.url); }},
    {CURLE_COULDNT_RESOLVE_PROXY, Stage::name_lookup,
     [](const Failure&) { return detail::proxy_name_not_found(); }},
    {CURLE_COULDNT_CONNECT, Stage::connect,
     [](const Failure& f) {
         if (through_proxy_refused(f)) return detail::proxy_refused();
         return f.os_errno == ECONNREFUSED ? detail::connection_refused(f.url) : detail::cannot_reach(f.url);
     }},
    {CURLE_OPERATION_TIMEDOUT, std::nullopt,
     [](const Failure& f) { return detail::no_answer_in_time(detail::seconds_text(f.timeout_seconds)); }},
    {CURLE_PEER_FAILED_VERIFICATION, Stage::tls,
     [](const Failure& f) { return detail::certificate_refused(tls_problem(f.verify_result, f.raw)); }},
    {CURLE_SSL_CONNECT_ERROR, Stage::tls, [](const Failure&) { return detail::secure_channel_failed(); }},
    {CURLE_SSL_CERTPROBLEM, Stage::tls, nullptr},
    {CURLE_SSL_CACERT_BADFILE, Stage::tls, nullptr},
    {CURLE_SEND_ERROR, std::nullopt, [](const Failure&) { return detail::connection_broke_off(); }},
    {CURLE_RECV_ERROR, std::nullopt, [](const Failure&) { return detail::connection_broke_off(); }},
    {CURLE_GOT_NOTHING, std::nullopt, [](const Failure&) { return detail::connection_broke_off(); }},
    {CURLE_PARTIAL_FILE, std::nullopt, [](const Failure&) { return detail::connection_broke_off(); }},
};

const CodeRow* row_of(CURLcode code) {
    for (const CodeRow& row : code_rows) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

// The words for a libcurl failure; empty when none fit.
std::string failure_words(CURLcode result, const Failure& failure) {
    const CodeRow* row = row_of(result);
    if (row != nullptr && row->words != nullptr) return row->words(failure);
    if (through_proxy_refused(failure)) return detail::proxy_refused();
    return {};
}

HttpsResponse perform(const std::string& url, Method method, const std::string* post_body,
                      const HttpHeaders& headers, double timeout_seconds, std::size_t max_answer_bytes,
                      ProbeDetails* probe = nullptr) {
    global_init();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) throw HttpsError("cannot create a libcurl handle");
    CURL* h = handle.get();

    std::unique_ptr<curl_slist, ListDeleter> list;
    auto add_header = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) throw HttpsError("cannot build the request headers");
        static_cast<void>(list.release());  // its nodes are part of `grown` now
        list.reset(grown);
    };
    for (const auto& [name, value] : headers) {
        detail::check_header_text(name);
        detail::check_header_text(value);
        // "Name:" alone would remove the header; "Name;" sends it empty.
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    add_header("Expect:");  // no 100-continue round trip

    Transfer transfer;
    transfer.handle = h;
    transfer.max_answer_bytes = max_answer_bytes;
    const auto store = detail::shared_trust_store(trust_source(h));
    transfer.store = store.get();
    if (probe != nullptr) probe->store_loaded = true;

    char error_text[CURL_ERROR_SIZE] = {0};
    const long limit_ms = std::max(1L, static_cast<long>(std::lround(timeout_seconds * 1000.0)));
    // The address may come with a setting of any length; its size says which.
    const CURLcode url_set = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (url_set != CURLE_OK)
        throw refused("the address of the request (" + std::to_string(url.size()) + " bytes)", url_set);
    set_option(h, CURLOPT_PROTOCOLS_STR, "https", "the limit to https");
    set_option(h, CURLOPT_NOSIGNAL, 1L, "name lookup without signals");
    set_option(h, CURLOPT_ERRORBUFFER, error_text, "the buffer for error texts");
    set_option(h, CURLOPT_CONNECTTIMEOUT_MS, limit_ms, "the time limit for connecting");
    set_option(h, CURLOPT_TIMEOUT_MS, limit_ms, "the time limit for the request");
    set_option(h, CURLOPT_FRESH_CONNECT, 1L, "a new connection for the request");
    set_option(h, CURLOPT_FORBID_REUSE, 1L, "closing the connection after the request");
    set_option(h, CURLOPT_SSL_SESSIONID_CACHE, 0L, "no reuse of TLS sessions");
    // Every request has buffers of its own and all of sync's workers may
    // upload at once; the defaults (16 KiB in, 64 KiB out) are far beyond
    // our requests and answers, and larger answers just take more reads.
    set_option(h, CURLOPT_BUFFERSIZE, receive_buffer_bytes, "the size of the receive buffer");
    set_option(h, CURLOPT_UPLOAD_BUFFERSIZE, send_buffer_bytes, "the size of the send buffer");
    set_option(h, CURLOPT_SSL_VERIFYPEER, 1L, "verifying the server certificate");
    set_option(h, CURLOPT_SSL_VERIFYHOST, 2L, "verifying the server's host name");
    set_option(h, CURLOPT_HTTPHEADER, list.get(), "the request headers");
    set_option(h, CURLOPT_WRITEFUNCTION, on_body, "the reader of the answer");
    set_option(h, CURLOPT_WRITEDATA, &transfer, "the reader of the answer");
    // The shared store replaces the files curl would otherwise parse per
    // connection; a TLS backend without this callback parses them itself.
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx) == CURLE_OK) {
        set_option(h, CURLOPT_SSL_CTX_DATA, &transfer, "the shared trust store");
        set_option(h, CURLOPT_CAINFO, nullptr, "the shared trust store");
        set_option(h, CURLOPT_CAPATH, nullptr, "the shared trust store");
    } else {
        const std::string bundle = ca_bundle_path();
        if (!bundle.empty())
            set_option(h, CURLOPT_CAINFO, bundle.c_str(), "the CA file CURL_CA_BUNDLE names");
    }
    if (method == Method::head) {
        set_option(h, CURLOPT_NOBODY, 1L, "a request without an answer body (HEAD)");
    } else if (method == Method::post) {
        set_option(h, CURLOPT_POST, 1L, "a POST request");
        set_option(h, CURLOPT_POSTFIELDS, post_body->data(), "the request body");
        set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()),
                   "the size of the request body");
    } else {
        set_option(h, CURLOPT_HTTPGET, 1L, "a GET request");
    }

    const CURLcode result = curl_easy_perform(h);
    if (probe != nullptr) {
        probe->performed = true;
        probe->result = result;
        probe->error = curl_easy_strerror(result);
        if (error_text[0] != '\0') probe->error += std::string(": ") + error_text;
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &probe->verify_result);
        curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &probe->lookup_us);
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &probe->connect_us);
        curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &probe->tls_us);
        char* ip = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) probe->address = ip;
    }
    if (result != CURLE_OK) {
        if (transfer.too_large) throw HttpsAnswerTooLarge(max_answer_bytes, transfer.announced);
        std::string raw = curl_easy_strerror(result);
        if (error_text[0] != '\0') raw += std::string(": ") + error_text;
        long verify_result = 0;
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify_result);
        long os_errno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
        const std::string words = failure_words(result, {raw, verify_result, os_errno, url, timeout_seconds});
        throw HttpsError(words.empty() ? raw : detail::with_raw(words, "libcurl", raw));
    }
    HttpsResponse response;
    const CURLcode status_read = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (status_read != CURLE_OK)
        throw HttpsError(std::string("cannot read the answer's status: ") + curl_easy_strerror(status_read));
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace

HttpsResponse https_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                         double timeout_seconds, std::size_t max_answer_bytes) {
    return perform(url, Method::post, &body, headers, timeout_seconds, max_answer_bytes);
}

HttpsResponse https_get(const std::string& url, double timeout_seconds, std::size_t max_answer_bytes) {
    return perform(url, Method::get, nullptr, {}, timeout_seconds, max_answer_bytes);
}

ServiceProbe https_probe(const std::string& url, double timeout_seconds) {
    ServiceProbe probe;
    ProbeDetails details;
    try {
        // A HEAD answer has no body to read.
        const HttpsResponse answer = perform(url, Method::head, nullptr, {}, timeout_seconds, 0, &details);
        probe.answered = true;
        probe.status = answer.status;
        probe.address = details.address;
        return probe;
    } catch (const std::exception& e) {
        probe.error = details.error.empty() ? e.what() : details.error;
    }
    probe.address = details.address;
    if (!details.performed && details.store_loaded) {
        // libcurl refused a setting: nothing was tried, not even the lookup.
        probe.failed_stage = ServiceProbe::Stage::name_lookup;
        return probe;
    }
    if (!details.performed) {
        probe.failed_stage = ServiceProbe::Stage::tls;
        probe.tls_problem = detail::trust_store_unusable();
        return probe;
    }
    const CodeRow* row = row_of(details.result);
    if (row != nullptr && row->stage) {
        probe.failed_stage = *row->stage;
    } else if (details.connect_us == 0) {
        // A time limit: the last stage that finished tells where it stuck.
        probe.failed_stage = details.lookup_us == 0 ? Stage::name_lookup : Stage::connect;
    } else if (details.tls_us == 0) {
        probe.failed_stage = Stage::tls;
    } else {
        probe.failed_stage = Stage::answer;
    }
    if (probe.failed_stage == ServiceProbe::Stage::tls)
        probe.tls_problem = tls_problem(details.verify_result, probe.error);
    return probe;
}

void release_thread_tls_state() noexcept { OPENSSL_thread_stop(); }

}  // namespace common
