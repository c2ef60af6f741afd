// The tests' side of a pushing terminal: HTTP requests to sync's receiver
// from a chosen loopback source address (127.0.0.x), and raw connections
// for the receiver's bounds.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace e2e {

// A loopback TCP port free at the moment of asking.
int free_loopback_port();

// Listens on 127.0.0.1:`port` (and never accepts) while it lives: another
// program holding the port.
class PortHolder {
public:
    explicit PortHolder(int port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct PushAnswer {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
};

// One request (HTTP/1.1, Connection: close) from `source` to 127.0.0.1:`port`.
// Throws std::runtime_error when there is no answer within `timeout_seconds`.
PushAnswer push_request(int port, const std::string& method, const std::string& target,
                        const std::string& body = "", const std::string& source = "127.0.0.1",
                        double timeout_seconds = 30);

// A connection to 127.0.0.1:`port` whose bytes the test writes itself.
class RawConnection {
public:
    RawConnection(int port, const std::string& source = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Writes `bytes`; false when the peer closed or reset the connection.
    bool send(const std::string& bytes);
    // Everything the peer sends until it closes, within `timeout_seconds`;
    // the bytes so far when the time runs out, or the connection is reset.
    std::string read_all(double timeout_seconds);
    // True when the peer closed the connection within `timeout_seconds`.
    bool closed_within(double timeout_seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace e2e
