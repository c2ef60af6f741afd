// A local stand-in for the attendance service: an HTTPS server on loopback
// that records every request and answers event uploads and roster requests
// with answers set by the caller. Used by the end-to-end tests and the demo.
// A connection stays open for further requests unless the client closes it
// or asks to, so tests can see whether a client reuses connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace localsvc {

struct ReceivedRequest {
    std::string method;
    std::string target;                               // path with query, as sent
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::uint64_t connection = 0;  // which accepted connection: 1, 2, ... in accept order
};

struct Answer {
    int status = 200;
    std::string body = "{\"status\":\"ok\"}";
    std::string content_type = "application/json";
    double delay_seconds = 0.0;                                     // wait before answering
    std::vector<std::pair<std::string, std::string>> headers = {};  // more answer headers, e.g. Location
    // This many more bytes ('x') after `body`, made while sending: an answer
    // of any size without holding it.
    std::size_t filler_bytes = 0;
    // Without Content-Length: the body in chunks (Transfer-Encoding: chunked).
    bool chunked = false;
    // The status line and headers one byte at a time, this many seconds
    // apart: a service that keeps every per-read time limit from running out.
    double trickle_seconds = 0.0;
};

struct ServiceConfig {
    std::string address = "127.0.0.1";
    int port = 0;                     // 0 picks a free port
    std::filesystem::path cert_file;  // PEM server certificate (chain)
    std::filesystem::path key_file;   // PEM private key
};

class LocalService {
public:
    explicit LocalService(ServiceConfig config);
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    void start();  // returns once the server accepts connections
    void stop();
    int port() const;

    // POST anywhere: the event upload. GET /fetchdata.php: the roster.
    void set_event_answer(Answer answer);
    void set_roster_answer(Answer answer);
    // Called on the server's thread for every request (the demo prints them).
    void on_request(std::function<void(const ReceivedRequest&)> callback);

    std::vector<ReceivedRequest> requests() const;
    void clear_requests();
    // Waits until at least n requests arrived; false after timeout_seconds.
    bool wait_for_requests(std::size_t n, double timeout_seconds) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace localsvc
