// A TCP relay on loopback that puts a far service near: every chunk waits
// half a round trip in each direction, and the first bytes from the client a
// round trip more (the TCP handshake a far server costs). So each HTTPS
// upload on its own connection pays what it would over a real distance:
// connect, TLS handshake, request.
#pragma once

#include <memory>
#include <string>

namespace bench {

class DelayProxy {
public:
    // Listens on address:port and relays each connection to
    // 127.0.0.1:upstream_port. Throws when it cannot listen.
    DelayProxy(const std::string& address, int port, int upstream_port, double round_trip_seconds);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bench
