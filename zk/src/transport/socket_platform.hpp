// The platform's socket calls that socket_common.cpp builds on, one
// implementation each in socket_posix.cpp and socket_windows.cpp. Only this
// header and those two files name a platform.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/socket_api.hpp"

namespace zk::net::platform {

#ifdef _WIN32
using Native = SOCKET;
// connect() outcomes a reachability test tells apart.
constexpr int refused = WSAECONNREFUSED;
constexpr int timed_out = WSAETIMEDOUT;
constexpr int net_unreachable = WSAENETUNREACH;
constexpr int host_unreachable = WSAEHOSTUNREACH;
constexpr int host_down = WSAEHOSTDOWN;
#else
using Native = int;
constexpr int refused = ECONNREFUSED;
constexpr int timed_out = ETIMEDOUT;
constexpr int net_unreachable = ENETUNREACH;
constexpr int host_unreachable = EHOSTUNREACH;
constexpr int host_down = EHOSTDOWN;
#endif

inline Native native(const Socket& s) { return static_cast<Native>(s.handle()); }

// The error of the socket call that just failed (errno, WSAGetLastError()).
int last_error();
std::string error_text(int error);
// Why getaddrinfo returned `rc` (or found nothing, with rc 0).
std::string lookup_error_text(int rc);
// Readies the socket library (Winsock must be started); cheap when done.
void start();
// A non-blocking IPv4 socket of SOCK_STREAM or SOCK_DGRAM.
Socket new_socket(int type);
// A dead peer shows up within about a minute even on an idle connection.
void enable_keepalive(Native s);
// One wait for the events: > 0 when they came, 0 when the time ran out or
// a signal cut the wait short, < 0 on failure (see last_error()).
int poll_once(Native s, short events, int timeout_ms);
// connect() on a non-blocking socket failed with `error` only because the
// connection is under way.
bool connect_under_way(int error);
// The outcome of a connection that was under way, once the socket is writable.
int connect_error(Native s);
// One send() or recv(): the bytes moved, 0 for a closed connection (recv),
// < 0 on failure (see last_error()).
long send_once(Native s, const std::uint8_t* data, std::size_t size);
long receive_once(Native s, std::uint8_t* buffer, std::size_t capacity);

// What a failed send() or recv() means for the caller.
enum class Failure { interrupted, would_block, refused, reset, datagram_too_large, other };
Failure failure_of(int error);

// Platform-neutral, in socket_common.cpp: waits for the events; false when
// the deadline passed first.
bool wait_for(Native s, short events, Deadline deadline);

}  // namespace zk::net::platform
