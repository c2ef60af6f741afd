/*
 * Keeps one OpenSSL certificate store for the process and gives out counted references to it.
 * shared_trust_store checks the cache under a mutex, has load_store build a new store when the
 * source differs, and returns a TrustStoreRef that drops its own reference when destroyed. A store
 * replaced in the cache therefore lives on until its last reference or SSL_CTX lets go.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "ca_store.hpp"
#include "common/https.hpp"

namespace common::detail {
namespace {

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    // Drops what is left in this thread's error queue, so a later failure does not report it.
    ERR_clear_error();
    if (code == 0) return "no detail from OpenSSL";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// OpenSSL decodes a certificate's extensions (key identifiers, usage) on
// first use and keeps them in the certificate. Done here, before the store
// is shared, every handshake only reads them; else the first handshakes of
// a burst decoded them side by side in certificates they share.
void compute_cached_extensions(X509_STORE* store) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        // A store can also hold CRLs; for those this gives null and they are passed over.
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            X509_check_purpose(certificate, -1, 0);
    }
}

X509_STORE* load_store(const TrustSource& source) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) throw HttpsError("cannot create a certificate store: " + openssl_error_text());
    bool ok = true;
    std::string what;
    if (!source.ca_file.empty() && X509_STORE_load_file(store, source.ca_file.c_str()) != 1) {
        ok = false;
        what = "cannot load trusted CA certificates from '" + source.ca_file +
               "' (expected a PEM file; CURL_CA_BUNDLE names it when set): " + openssl_error_text();
    }
    if (ok && !source.ca_path.empty() && X509_STORE_load_path(store, source.ca_path.c_str()) != 1) {
        ok = false;
        what = "cannot use the CA certificate folder '" + source.ca_path + "': " + openssl_error_text();
    }
    if (ok && source.ca_file.empty() && source.ca_path.empty() && X509_STORE_set_default_paths(store) != 1) {
        ok = false;
        what = "cannot load the system's trusted CA certificates: " + openssl_error_text();
    }
    if (!ok) {
        X509_STORE_free(store);
        throw HttpsError(what);
    }
    compute_cached_extensions(store);
    return store;
}

std::mutex cache_mutex;
TrustSource cached_source;
X509_STORE* cached_store = nullptr;  // the cache's own reference

}  // namespace

TrustStoreRef::TrustStoreRef(void* store) : store_(store) {}

TrustStoreRef::~TrustStoreRef() {
    if (store_ != nullptr) X509_STORE_free(static_cast<X509_STORE*>(store_));
}

void TrustStoreRef::install(void* ssl_ctx) const {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store_));
}

std::unique_ptr<TrustStoreRef> shared_trust_store(const TrustSource& source) {
    // Held during the load too, so threads that ask at once wait for one load instead of each
    // parsing the files.
    std::lock_guard<std::mutex> lock(cache_mutex);
    if (cached_store == nullptr || !(cached_source == source)) {
        // Loaded before the old store is freed: when this throws, the cache keeps its store and
        // source.
        X509_STORE* fresh = load_store(source);
        if (cached_store != nullptr) X509_STORE_free(cached_store);
        cached_store = fresh;
        cached_source = source;
    }
    // The caller's reference, taken under the lock, before another thread can swap the store and
    // free the cache's own.
    X509_STORE_up_ref(cached_store);
    return std::make_unique<TrustStoreRef>(cached_store);
}

}  // namespace common::detail
