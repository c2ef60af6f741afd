// The few socket calls the simulator needs, on loopback only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zksim::net {

// Owns one socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }
    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close();
    // Wakes any thread blocked on the socket; the descriptor stays valid.
    void shutdown_both() const;

private:
    int fd_ = -1;
};

// Parses a dotted IPv4 address; throws std::invalid_argument unless it is in
// 127.0.0.0/8.
in_addr loopback_address(const std::string& address);

// Bind (and listen) on address:port; an invalid Socket when the bind fails.
Socket tcp_listener(in_addr address, int port);
Socket udp_socket(in_addr address, int port);
int local_port(const Socket& s);

// Waits up to timeout_ms for the socket to become readable: 1 readable,
// 0 timeout, -1 error.
int wait_readable(int fd, int timeout_ms);
// Sends every byte (no SIGPIPE); false when the connection is gone or the
// send time limit passed.
bool send_all(int fd, const std::uint8_t* data, std::size_t size);
// Bounds every blocking send on the socket.
void set_send_timeout(int fd, int milliseconds);
// Sends small answers at once, as a terminal does, instead of waiting on the
// peer's delayed acknowledgement.
void set_no_delay(int fd);
std::string peer_text(const sockaddr_in& addr);

}  // namespace zksim::net
