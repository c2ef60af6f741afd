// Winsock behind socket_api.hpp.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <mutex>
#include <string>

#include "transport/socket_api.hpp"
#include "zk/errors.hpp"

namespace zk::net {
namespace {

SOCKET sock_of(const Socket& s) { return static_cast<SOCKET>(s.handle()); }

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

void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw TransportError("cannot start Winsock");
    });
}

// getaddrinfo has no time limit of its own: a slow name lookup is bounded
// only by the Windows DNS client's timeouts, not by the caller's deadline;
// the connection attempt after it then has what is left.
std::uint32_t resolve_host_name(const std::string& name, int socket_type) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socket_type;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        // Not gai_strerror: Winsock's keeps its text in one buffer for all threads.
        throw TransportError("cannot resolve the host name '" + name + "' to an IPv4 address: " +
                             error_text(rc != 0 ? rc : WSAHOST_NOT_FOUND));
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

int millis_left(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    long long ms = (left + 999) / 1000;
    return ms > 60 * 60 * 1000 ? 60 * 60 * 1000 : static_cast<int>(ms);
}

// Waits for the event; false when the deadline passed first.
bool wait_for(SOCKET s, short events, Deadline deadline) {
    for (;;) {
        WSAPOLLFD p{s, events, 0};
        const int rc = WSAPoll(&p, 1, millis_left(deadline));
        if (rc > 0) return true;
        if (rc == 0) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        throw TransportError("waiting on the socket failed: " + error_text(WSAGetLastError()));
    }
}

// A dead peer shows up within about a minute even on an idle connection.
void enable_keepalive(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive settings{1, 30 * 1000, 5 * 1000};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

Socket new_socket(int type, int protocol) {
    start_winsock();
    SOCKET s = ::socket(AF_INET, type, protocol);
    if (s == INVALID_SOCKET) throw TransportError("cannot create a socket: " + error_text(WSAGetLastError()));
    Socket owned(static_cast<std::intptr_t>(s));
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        throw TransportError("cannot make the socket non-blocking: " + error_text(WSAGetLastError()));
    }
    return owned;
}

}  // namespace

void Socket::close() noexcept {
    if (handle_ >= 0) {
        closesocket(static_cast<SOCKET>(handle_));
        handle_ = -1;
    }
}

ConnectResult connect_stream(const std::string& address, int port, Deadline deadline, Socket& out) {
    sockaddr_in sa = socket_address(address, port, SOCK_STREAM);
    Socket s = new_socket(SOCK_STREAM, IPPROTO_TCP);
    int error = 0;
    if (::connect(sock_of(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        error = WSAGetLastError();
    }
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) {
        // Winsock reports a failed connect as an error/hang-up event, not as writable.
        if (!wait_for(sock_of(s), POLLOUT, deadline)) return ConnectResult::timed_out;
        int so_error = 0;
        int len = sizeof so_error;
        getsockopt(sock_of(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
        error = so_error;
    }
    switch (error) {
        case 0:
            enable_keepalive(sock_of(s));
            out = std::move(s);
            return ConnectResult::connected;
        case WSAECONNREFUSED:
            return ConnectResult::refused;
        case WSAETIMEDOUT:
            return ConnectResult::timed_out;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAEHOSTDOWN:
            return ConnectResult::unreachable;
        default:
            throw TransportError("TCP connection failed: " + error_text(error));
    }
}

Socket connect_datagram(const std::string& address, int port) {
    sockaddr_in sa = socket_address(address, port, SOCK_DGRAM);
    Socket s = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (::connect(sock_of(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        throw TransportError("cannot set up UDP towards the terminal: " + error_text(WSAGetLastError()));
    }
    return s;
}

void send_all(Socket& socket, const std::uint8_t* data, std::size_t size, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        const int n = ::send(sock_of(socket), reinterpret_cast<const char*>(data + sent),
                             static_cast<int>(size - sent), 0);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            if (!wait_for(sock_of(socket), POLLOUT, deadline)) {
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
        const int n = ::recv(sock_of(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
        if (n > 0) return {ReceiveStatus::data, static_cast<std::size_t>(n)};
        if (n == 0) return {ReceiveStatus::closed, 0};
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            if (!wait_for(sock_of(socket), POLLIN, deadline)) return {ReceiveStatus::timed_out, 0};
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
