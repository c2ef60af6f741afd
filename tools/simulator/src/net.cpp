#include "net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zksim::net {

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        // Frees the descriptor held so far before taking the other's; without the self test a
        // self-move would close its own.
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Socket::shutdown_both() const {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

in_addr loopback_address(const std::string& address) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
        throw std::invalid_argument("expected an IPv4 address such as 127.0.0.1, got '" + address + "'");
    }
    if ((ntohl(a.s_addr) >> 24) != 127) {
        throw std::invalid_argument("the simulator listens on loopback only (127.0.0.0/8), got " + address);
    }
    return a;
}

namespace {

Socket bound(int type, in_addr address, int port) {
    Socket s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!s.is_open()) return s;
    int one = 1;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Socket();
    return s;
}

}  // namespace

Socket tcp_listener(in_addr address, int port) {
    Socket s = bound(SOCK_STREAM, address, port);
    if (s.is_open() && ::listen(s.fd(), 64) != 0) return Socket();
    return s;
}

Socket udp_socket(in_addr address, int port) { return bound(SOCK_DGRAM, address, port); }

int local_port(const Socket& s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // After a bind to port 0 this yields the port the system picked; 0 means the query failed.
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

int wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    // A signal that interrupts the wait reads as a timeout, not as an error.
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    return 1;
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // send() may take part of the data, so the loop goes on from the first unsent byte.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void set_send_timeout(int fd, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    // 1500 ms gives 1 s and 500000 us.
    tv.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void set_no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string peer_text(const sockaddr_in& addr) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace zksim::net
