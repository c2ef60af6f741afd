// The HTTPS interface on libcurl. Each request gets its own easy handle, so
// no connection, TLS session or cookie outlives it; only the parsed trust
// store is shared (see ca_store.hpp).
#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "ca_store.hpp"
#include "common/https.hpp"
#include "common/settings.hpp"
#include "header_text.hpp"
#include "sigpipe.hpp"

namespace common {
namespace {

constexpr std::size_t max_body_bytes = 64u * 1024u * 1024u;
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

// CURL_CA_BUNDLE (as curl's own tool reads it), else libcurl's built-in default.
detail::TrustSource trust_source(CURL* handle) {
    detail::TrustSource source;
    const std::string bundle = get_env_or("CURL_CA_BUNDLE", "");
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
    std::string body;
    bool too_large = false;
    const detail::TrustStoreRef* store = nullptr;
};

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (transfer->body.size() + n > max_body_bytes) {
        transfer->too_large = true;
        return 0;
    }
    try {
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

// What a probe wants to know beyond the answer.
struct ProbeDetails {
    bool performed = false;  // false: it failed before connecting (the trust store)
    CURLcode result = CURLE_OK;
    std::string error;
    long verify_result = 0;
    curl_off_t lookup_us = 0, connect_us = 0, tls_us = 0;
    std::string address;
};

HttpsResponse perform(const std::string& url, Method method, const std::string* post_body,
                      const HttpHeaders& headers, double timeout_seconds, ProbeDetails* probe = nullptr) {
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
    const auto store = detail::shared_trust_store(trust_source(h));
    transfer.store = store.get();

    char error_text[CURL_ERROR_SIZE] = {0};
    const long limit_ms = std::max(1L, static_cast<long>(std::lround(timeout_seconds * 1000.0)));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // Every request has buffers of its own and all of sync's workers may
    // upload at once; the defaults (16 KiB in, 64 KiB out) are far beyond
    // our requests and answers, and larger answers just take more reads.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, send_buffer_bytes);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // The shared store replaces the files curl would otherwise parse per connection.
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx) == CURLE_OK) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &transfer);
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    } else {
        const std::string bundle = get_env_or("CURL_CA_BUNDLE", "");
        if (!bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, bundle.c_str());
    }
    if (method == Method::head) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == Method::post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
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
        if (transfer.too_large) {
            throw HttpsError("answer body larger than " + std::to_string(max_body_bytes / (1024 * 1024)) +
                             " MiB from " + url);
        }
        std::string what = curl_easy_strerror(result);
        if (error_text[0] != '\0') what += std::string(": ") + error_text;
        throw HttpsError(what);
    }
    HttpsResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

// OpenSSL's verify results, in words an installer can act on.
std::string tls_problem(long verify_result, const std::string& error) {
    switch (verify_result) {
        case 9:  // X509_V_ERR_CERT_NOT_YET_VALID
            return "the certificate is not valid yet (check this PC's date)";
        case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
            return "the certificate has expired (or this PC's date is wrong)";
        case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
        case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
        case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
        case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
        case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
            return "untrusted issuer: no CA of the trust store signed the certificate";
        case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
            return "wrong host name: the certificate is for another name";
        default:
            break;
    }
    if (error.find("subject name") != std::string::npos || error.find("host name") != std::string::npos) {
        return "wrong host name: the certificate is for another name";
    }
    return {};
}

}  // namespace

HttpsResponse https_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                         double timeout_seconds) {
    return perform(url, Method::post, &body, headers, timeout_seconds);
}

HttpsResponse https_get(const std::string& url, double timeout_seconds) {
    return perform(url, Method::get, nullptr, {}, timeout_seconds);
}

ServiceProbe https_probe(const std::string& url, double timeout_seconds) {
    ServiceProbe probe;
    ProbeDetails details;
    try {
        const HttpsResponse answer = perform(url, Method::head, nullptr, {}, timeout_seconds, &details);
        probe.answered = true;
        probe.status = answer.status;
        probe.address = details.address;
        return probe;
    } catch (const std::exception& e) {
        probe.error = details.error.empty() ? e.what() : details.error;
    }
    probe.address = details.address;
    if (!details.performed) {
        probe.failed_stage = ServiceProbe::Stage::tls;
        probe.tls_problem = "the trust store cannot be used";
        return probe;
    }
    switch (details.result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            probe.failed_stage = ServiceProbe::Stage::name_lookup;
            break;
        case CURLE_COULDNT_CONNECT:
            probe.failed_stage = ServiceProbe::Stage::connect;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            probe.failed_stage = ServiceProbe::Stage::tls;
            break;
        default:
            // A time limit: the last stage that finished tells where it stuck.
            if (details.connect_us == 0) {
                probe.failed_stage =
                    details.lookup_us == 0 ? ServiceProbe::Stage::name_lookup : ServiceProbe::Stage::connect;
            } else if (details.tls_us == 0) {
                probe.failed_stage = ServiceProbe::Stage::tls;
            } else {
                probe.failed_stage = ServiceProbe::Stage::answer;
            }
    }
    if (probe.failed_stage == ServiceProbe::Stage::tls)
        probe.tls_problem = tls_problem(details.verify_result, probe.error);
    return probe;
}

void release_thread_tls_state() noexcept { OPENSSL_thread_stop(); }

}  // namespace common
