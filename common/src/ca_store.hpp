// The trusted CAs for HTTPS, loaded once per process and shared by every
// connection, so a large trust store is not parsed again for each upload.
#pragma once

#include <memory>
#include <string>

namespace common::detail {

// Where the trusted CAs come from: CURL_CA_BUNDLE when set, else libcurl's
// own default bundle and folder.
struct TrustSource {
    std::string ca_file;
    std::string ca_path;
    bool operator==(const TrustSource& o) const { return ca_file == o.ca_file && ca_path == o.ca_path; }
};

// One reference to the shared store. Hands the store to an OpenSSL SSL_CTX.
class TrustStoreRef {
public:
    TrustStoreRef() = default;
    explicit TrustStoreRef(void* store);  // takes over one reference
    TrustStoreRef(const TrustStoreRef&) = delete;
    TrustStoreRef& operator=(const TrustStoreRef&) = delete;
    ~TrustStoreRef();
    // Installs the store in `ssl_ctx` (an SSL_CTX*); the context takes its own reference.
    void install(void* ssl_ctx) const;

private:
    void* store_ = nullptr;
};

// The store for `source`, loaded on first use and kept until a request asks
// for another source. Throws HttpsError naming the file when it cannot be read.
std::unique_ptr<TrustStoreRef> shared_trust_store(const TrustSource& source);

}  // namespace common::detail
