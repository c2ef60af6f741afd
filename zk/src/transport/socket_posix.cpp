// POSIX sockets behind socket_platform.hpp and socket_api.hpp.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstring>

#include "transport/socket_platform.hpp"
#include "zk/errors.hpp"

namespace zk::net {
namespace platform {
namespace {

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw TransportError("cannot make the socket non-blocking: " + error_text(errno));
    }
}

}  // namespace

int last_error() { return errno; }

std::string error_text(int error) { return std::strerror(error); }

std::string lookup_error_text(int rc) { return rc == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(rc); }

void start() {}

Socket new_socket(int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TransportError("cannot create a socket: " + error_text(errno));
    Socket s(fd);
    set_nonblocking(fd);
    return s;
}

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

int poll_once(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    return rc < 0 && errno == EINTR ? 0 : rc;
}

bool connect_under_way(int error) { return error == EINPROGRESS || error == EINTR; }

int connect_error(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
    return error;
}

}  // namespace platform

using platform::error_text;
using platform::native;
using platform::wait_for;

void Socket::close() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

void send_all(Socket& socket, const std::uint8_t* data, std::size_t size, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(native(socket), data + sent, size - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(native(socket), POLLOUT, deadline)) {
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
        ssize_t n = ::recv(native(socket), buffer, capacity, 0);
        if (n > 0) return {ReceiveStatus::data, static_cast<std::size_t>(n)};
        if (n == 0) return {ReceiveStatus::closed, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(native(socket), POLLIN, deadline)) return {ReceiveStatus::timed_out, 0};
            continue;
        }
        if (errno == ECONNREFUSED) throw TransportError("connection refused: nothing listens on the port");
        if (errno == ECONNRESET) throw TransportError("connection reset by the terminal");
        throw TransportError("receiving failed: " + error_text(errno));
    }
}

}  // namespace zk::net
