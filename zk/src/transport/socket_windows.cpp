// Winsock behind socket_platform.hpp and socket_api.hpp.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <mutex>
#include <string>

#include "transport/socket_platform.hpp"
#include "zk/errors.hpp"

namespace zk::net {
namespace platform {

int last_error() { return WSAGetLastError(); }

std::string error_text(int error) {
    char text[256] = {};
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, size);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return (message.empty() ? "Winsock error" : message) + " (" + std::to_string(error) + ")";
}

// Not gai_strerror: Winsock's keeps its text in one buffer for all threads.
std::string lookup_error_text(int rc) { return error_text(rc != 0 ? rc : WSAHOST_NOT_FOUND); }

void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw TransportError("cannot start Winsock");
    });
}

Socket new_socket(int type) {
    start();
    SOCKET s = ::socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) throw TransportError("cannot create a socket: " + error_text(WSAGetLastError()));
    Socket owned(static_cast<std::intptr_t>(s));
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        throw TransportError("cannot make the socket non-blocking: " + error_text(WSAGetLastError()));
    }
    return owned;
}

void enable_keepalive(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive settings{1, 30 * 1000, 5 * 1000};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

int poll_once(SOCKET s, short events, int timeout_ms) {
    WSAPOLLFD p{s, events, 0};
    return WSAPoll(&p, 1, timeout_ms);
}

bool connect_under_way(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

// Winsock reports a failed connect as an error/hang-up event, not as
// writable; either ends the wait, and SO_ERROR tells which it was.
int connect_error(SOCKET s) {
    int so_error = 0;
    int len = sizeof so_error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
    return so_error;
}

}  // namespace platform

using platform::error_text;
using platform::native;
using platform::wait_for;

void Socket::close() noexcept {
    if (handle_ >= 0) {
        closesocket(static_cast<SOCKET>(handle_));
        handle_ = -1;
    }
}

void send_all(Socket& socket, const std::uint8_t* data, std::size_t size, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        const int n = ::send(native(socket), reinterpret_cast<const char*>(data + sent),
                             static_cast<int>(size - sent), 0);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            if (!wait_for(native(socket), POLLOUT, deadline)) {
                throw TimeoutError("could not send a request within the time limit (" + std::to_string(sent) +
                                   " of " + std::to_string(size) + " bytes sent)");
            }
            continue;
        }
        if (error == WSAECONNREFUSED) throw TransportError("connection refused: nothing listens on the port");
        if (error == WSAECONNRESET || error == WSAECONNABORTED) {
            throw TransportError("connection reset by the terminal");
        }
        throw TransportError("sending failed: " + error_text(error));
    }
}

ReceiveResult receive_some(Socket& socket, std::uint8_t* buffer, std::size_t capacity, Deadline deadline) {
    for (;;) {
        const int n = ::recv(native(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
        if (n > 0) return {ReceiveStatus::data, static_cast<std::size_t>(n)};
        if (n == 0) return {ReceiveStatus::closed, 0};
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            if (!wait_for(native(socket), POLLIN, deadline)) return {ReceiveStatus::timed_out, 0};
            continue;
        }
        if (error == WSAECONNREFUSED) throw TransportError("connection refused: nothing listens on the port");
        if (error == WSAECONNRESET || error == WSAECONNABORTED) {
            throw TransportError("connection reset by the terminal");
        }
        if (error == WSAEMSGSIZE) throw ProtocolError("a datagram was larger than any accepted packet");
        throw TransportError("receiving failed: " + error_text(error));
    }
}

}  // namespace zk::net
