// The HTTPS interface on libcurl. Each request gets its own easy handle, so
// no connection, TLS session or cookie outlives it; only the parsed trust
// store is shared (see ca_store.hpp).
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <mutex>

#include "ca_store.hpp"
#include "common/https.hpp"
#include "common/settings.hpp"
#include "header_text.hpp"

namespace common {
namespace {

constexpr std::size_t max_body_bytes = 64u * 1024u * 1024u;

void global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        result = curl_global_init(CURL_GLOBAL_DEFAULT);
        // With CURLOPT_NOSIGNAL the process must not die of SIGPIPE when a
        // server drops the connection; keep a handler the program installed.
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
    if (result != CURLE_OK) throw HttpsError(std::string("cannot start libcurl: ") + curl_easy_strerror(result));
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
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &value) == CURLE_OK && value != nullptr) source.ca_file = value;
    value = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &value) == CURLE_OK && value != nullptr) source.ca_path = value;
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

HttpsResponse perform(const std::string& url, const std::string* post_body, const HttpHeaders& headers,
                      double timeout_seconds) {
    global_init();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) throw HttpsError("cannot create a libcurl handle");
    CURL* h = handle.get();

    std::unique_ptr<curl_slist, ListDeleter> list;
    auto add_header = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) throw HttpsError("cannot build the request headers");
        list.release();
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
    if (post_body != nullptr) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode result = curl_easy_perform(h);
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

}  // namespace

HttpsResponse https_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                         double timeout_seconds) {
    return perform(url, &body, headers, timeout_seconds);
}

HttpsResponse https_get(const std::string& url, double timeout_seconds) {
    return perform(url, nullptr, {}, timeout_seconds);
}

}  // namespace common
