// HTTPS requests with the server certificate and host name always verified.
// One request, one fresh connection: nothing is carried between requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace common {

class HttpsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer whose body is longer than the caller's cap. The request fails
// and nothing of the body is kept: reading stops at the cap, and an answer
// whose Content-Length is already past it is not read at all.
class HttpsAnswerTooLarge : public HttpsError {
public:
    // `announced`: the answer's Content-Length, when the service sent one.
    HttpsAnswerTooLarge(std::size_t max_answer_bytes, std::optional<std::uint64_t> announced)
        : HttpsError(text(max_answer_bytes, announced)) {}

private:
    static std::string text(std::size_t max_answer_bytes, std::optional<std::uint64_t> announced) {
        const std::string cap = std::to_string(max_answer_bytes);
        if (announced) {
            return "answer too large: the service announced " + std::to_string(*announced) +
                   " bytes (Content-Length), more than the " + cap + " bytes read for one answer";
        }
        return "answer too large: the service sent more than " + cap + " bytes, the most read for one answer";
    }
};

struct HttpsResponse {
    long status = 0;
    std::string body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Both throw HttpsError (name lookup, connection, TLS, time limit, malformed
// answer, a setting the HTTPS library refused) and HttpsAnswerTooLarge for a
// body longer than `max_answer_bytes`; any HTTP status is an answer, not an
// error. The time limit covers connecting and waiting for the whole answer.
HttpsResponse https_post(const std::string& url, const std::string& body, const HttpHeaders& headers,
                         double timeout_seconds, std::size_t max_answer_bytes);
HttpsResponse https_get(const std::string& url, double timeout_seconds, std::size_t max_answer_bytes);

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
