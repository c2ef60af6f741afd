// Winsock behind socket_platform.hpp and socket_api.hpp.
// Winsock first: the others build on its types.
// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
// clang-format on

#include <mutex>
#include <string>

#include "transport/socket_platform.hpp"
#include "zk/errors.hpp"

namespace zk::net {
namespace platform {

int last_error() { return WSAGetLastError(); }

std::string error_text(int error) {
    char text[256] = {};
    // No arguments are passed for placeholders in the system's text, hence IGNORE_INSERTS. For a
    // code without a text the size is 0, and the result reads "Winsock error (12345)".
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, size);
    // System messages end in a full stop and a line break, which would split the sentence they are
    // put into.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return (message.empty() ? "Winsock error" : message) + " (" + std::to_string(error) + ")";
}

// Not gai_strerror: Winsock's keeps its text in one buffer for all threads.
std::string lookup_error_text(int rc) { return error_text(rc != 0 ? rc : WSAHOST_NOT_FOUND); }

void start() {
    static std::once_flag once;
    // If the start throws, the flag stays unset, so the next call tries again; once it has
    // succeeded, later calls return at once.
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw TransportError("cannot start Winsock");
    });
}

Socket new_socket(int type) {
    // Needed here as well as in the name lookup, because a target given as an IPv4 address is
    // never looked up.
    start();
    SOCKET s = ::socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) throw TransportError("cannot create a socket: " + error_text(WSAGetLastError()));
    // Owned from here on, so a failure below closes it. The error text is built before that close
    // runs and so still describes the failed call.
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
    // On, 30 s of silence before the first probe, then 5 s between probes, in milliseconds. This
    // structure has no field for the number of probes, so the system's own count applies.
    tcp_keepalive settings{1, 30 * 1000, 5 * 1000};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

int poll_once(SOCKET s, short events, int timeout_ms) {
    WSAPOLLFD p{s, events, 0};
    return WSAPoll(&p, 1, timeout_ms);
}

// Winsock reports a non-blocking connect that has begun as WSAEWOULDBLOCK, where POSIX has
// EINPROGRESS.
bool connect_under_way(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

// Winsock reports a failed connect as an error/hang-up event, not as
// writable; either ends the wait, and SO_ERROR tells which it was.
int connect_error(SOCKET s) {
    int so_error = 0;
    int len = sizeof so_error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
    return so_error;
}

long send_once(SOCKET s, const std::uint8_t* data, std::size_t size) {
    // Winsock takes char pointers and an int length, hence the casts.
    return ::send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
}

long receive_once(SOCKET s, std::uint8_t* buffer, std::size_t capacity) {
    return ::recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
}

// Has no interrupted case, so the retry branches in send_all and receive_some are not taken on
// Windows.
Failure failure_of(int error) {
    if (error == WSAEWOULDBLOCK) return Failure::would_block;
    if (error == WSAECONNREFUSED) return Failure::refused;
    if (error == WSAECONNRESET || error == WSAECONNABORTED) return Failure::reset;
    // The datagram was longer than the receive buffer; Winsock fails the call where POSIX recv
    // would return the part that fits.
    if (error == WSAEMSGSIZE) return Failure::datagram_too_large;
    return Failure::other;
}

}  // namespace platform

void Socket::close() noexcept {
    // INVALID_SOCKET becomes -1 when cast to intptr_t, so the same test covers both platforms.
    // Winsock handles need closesocket, not the C library's close.
    if (handle_ >= 0) {
        closesocket(static_cast<SOCKET>(handle_));
        handle_ = -1;
    }
}

}  // namespace zk::net
