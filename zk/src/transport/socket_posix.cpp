// POSIX sockets behind socket_api.hpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "transport/socket_api.hpp"
#include "zk/errors.hpp"

namespace zk::net {
namespace {

int fd_of(const Socket& s) { return static_cast<int>(s.handle()); }

std::string error_text(int error) { return std::strerror(error); }

// getaddrinfo has no time limit of its own: a slow name lookup is bounded
// only by the system resolver's timeouts (resolv.conf), not by the caller's
// deadline; the connection attempt after it then has what is left.
std::uint32_t resolve_host_name(const std::string& name, int socket_type) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socket_type;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        const std::string why = rc == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(rc);
        throw TransportError("cannot resolve the host name '" + name + "' to an IPv4 address: " + why);
    }
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return address;
}

sockaddr_in socket_address(const std::string& address, int port, int socket_type) {
    const Endpoint endpoint = endpoint_of(address, port, socket_type, resolve_host_name);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(endpoint.port);
    sa.sin_addr.s_addr = htonl(endpoint.ipv4);
    return sa;
}

// Milliseconds left, rounded up so a wait never ends early; 0 when past.
int millis_left(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    long long ms = (left + 999) / 1000;
    return ms > 60 * 60 * 1000 ? 60 * 60 * 1000 : static_cast<int>(ms);
}

// Waits for the event; false when the deadline passed first.
bool wait_for(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, millis_left(deadline));
        if (rc > 0) return true;
        if (rc == 0) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        if (errno == EINTR) continue;
        throw TransportError("waiting on the socket failed: " + error_text(errno));
    }
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw TransportError("cannot make the socket non-blocking: " + error_text(errno));
    }
}

// A dead peer shows up within about a minute even on an idle connection.
void enable_keepalive(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    int idle = 30, interval = 5, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Socket new_socket(int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TransportError("cannot create a socket: " + error_text(errno));
    Socket s(fd);
    set_nonblocking(fd);
    return s;
}

}  // namespace

void Socket::close() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

ConnectResult connect_stream(const std::string& address, int port, Deadline deadline, Socket& out) {
    sockaddr_in sa = socket_address(address, port, SOCK_STREAM);
    Socket s = new_socket(SOCK_STREAM);
    int rc = ::connect(fd_of(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    int error = rc == 0 ? 0 : errno;
    if (error == EINPROGRESS || error == EINTR) {
        if (!wait_for(fd_of(s), POLLOUT, deadline)) return ConnectResult::timed_out;
        socklen_t len = sizeof error;
        if (::getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
    }
    switch (error) {
        case 0:
            enable_keepalive(fd_of(s));
            out = std::move(s);
            return ConnectResult::connected;
        case ECONNREFUSED:
            return ConnectResult::refused;
        case ETIMEDOUT:
            return ConnectResult::timed_out;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return ConnectResult::unreachable;
        default:
            throw TransportError("TCP connection failed: " + error_text(error));
    }
}

Socket connect_datagram(const std::string& address, int port) {
    sockaddr_in sa = socket_address(address, port, SOCK_DGRAM);
    Socket s = new_socket(SOCK_DGRAM);
    if (::connect(fd_of(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        throw TransportError("cannot set up UDP towards the terminal: " + error_text(errno));
    }
    return s;
}

void send_all(Socket& socket, const std::uint8_t* data, std::size_t size, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fd_of(socket), data + sent, size - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd_of(socket), POLLOUT, deadline)) {
                throw TimeoutError("could not send a request within the time limit (" + std::to_string(sent) +
                                   " of " + std::to_string(size) + " bytes sent)");
            }
            continue;
        }
        if (errno == ECONNREFUSED) throw TransportError("connection refused: nothing listens on the port");
        if (errno == ECONNRESET || errno == EPIPE) throw TransportError("connection reset by the terminal");
        throw TransportError("sending failed: " + error_text(errno));
    }
}

ReceiveResult receive_some(Socket& socket, std::uint8_t* buffer, std::size_t capacity, Deadline deadline) {
    for (;;) {
        ssize_t n = ::recv(fd_of(socket), buffer, capacity, 0);
        if (n > 0) return {ReceiveStatus::data, static_cast<std::size_t>(n)};
        if (n == 0) return {ReceiveStatus::closed, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd_of(socket), POLLIN, deadline)) return {ReceiveStatus::timed_out, 0};
            continue;
        }
        if (errno == ECONNREFUSED) throw TransportError("connection refused: nothing listens on the port");
        if (errno == ECONNRESET) throw TransportError("connection reset by the terminal");
        throw TransportError("receiving failed: " + error_text(errno));
    }
}

}  // namespace zk::net
