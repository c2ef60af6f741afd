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
    // The present flags are read first so that setting O_NONBLOCK keeps the others.
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw TransportError("cannot make the socket non-blocking: " + error_text(errno));
    }
}

}  // namespace

int last_error() { return errno; }

std::string error_text(int error) { return std::strerror(error); }

// EAI_SYSTEM only says that the cause is in errno.
std::string lookup_error_text(int rc) { return rc == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(rc); }

void start() {}

Socket new_socket(int type) {
    // SOCK_CLOEXEC keeps the descriptor from programs this process may start.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TransportError("cannot create a socket: " + error_text(errno));
    // Owned before the next call, which can throw; the descriptor is then closed on the way out.
    Socket s(fd);
    set_nonblocking(fd);
    return s;
}

void enable_keepalive(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    // A silent peer is probed after 30 s and given up after 3 probes 5 s apart, about 45 s in all.
    // TCP_NODELAY below has small packets sent at once instead of held back to be joined.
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
    // A signal counts as a wait that brought nothing, so wait_for goes on with the time left.
    return rc < 0 && errno == EINTR ? 0 : rc;
}

// A connect cut short by a signal carries on in the background, so it is awaited like EINPROGRESS.
bool connect_under_way(int error) { return error == EINPROGRESS || error == EINTR; }

int connect_error(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
    return error;
}

long send_once(int fd, const std::uint8_t* data, std::size_t size) {
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
    // process by default; this way it fails with EPIPE, which failure_of reports as a reset.
    return static_cast<long>(::send(fd, data, size, MSG_NOSIGNAL));
}

long receive_once(int fd, std::uint8_t* buffer, std::size_t capacity) {
    return static_cast<long>(::recv(fd, buffer, capacity, 0));
}

Failure failure_of(int error) {
    if (error == EINTR) return Failure::interrupted;
    if (error == EAGAIN || error == EWOULDBLOCK) return Failure::would_block;
    if (error == ECONNREFUSED) return Failure::refused;
    if (error == ECONNRESET || error == EPIPE) return Failure::reset;
    return Failure::other;
}

}  // namespace platform

void Socket::close() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        // Makes a second close, such as the destructor's, do nothing; the system may have given
        // the number to another descriptor by then.
        handle_ = -1;
    }
}

}  // namespace zk::net
