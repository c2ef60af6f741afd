// HTTPS requests with the server certificate and host name always verified.
// One request, one fresh connection: nothing is carried between requests.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace common {

class HttpsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpsResponse {
    long status = 0;
    std::string body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Both throw HttpsError (name lookup, connection, TLS, time limit, malformed
// answer); any HTTP status is an answer, not an error. The time limit covers
// connecting and waiting for the whole answer.
HttpsResponse https_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                         double timeout_seconds);
HttpsResponse https_get(const std::string& url, double timeout_seconds);

// A request that creates nothing (HEAD), for a site check: the same trust
// store, proxy and time limit as every other request, with the stage where
// it stopped when no answer came.
struct ServiceProbe {
    enum class Stage { name_lookup, connect, tls, answer };
    bool answered = false;  // an HTTP answer came; `status` is its code
    long status = 0;
    Stage failed_stage = Stage::answer;
    std::string error;        // the failure's description when !answered
    std::string tls_problem;  // why the certificate was refused, when known
    std::string address;      // the address connected to, when known
};
// Never throws for a failure of the request itself; it is in the result.
ServiceProbe https_probe(const std::string& url, double timeout_seconds);

// Frees what the TLS library keeps for the calling thread (its random
// generators, its error queue) until its next request. For a thread that
// now sleeps a long time: 200 of them held some 3 MB.
void release_thread_tls_state() noexcept;

}  // namespace common
