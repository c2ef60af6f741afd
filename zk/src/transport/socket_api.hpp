// The few socket calls the transports need, with deadlines. Only their
// implementation touches the operating system's sockets: socket_common.cpp
// over socket_platform.hpp, with socket_posix.cpp or socket_windows.cpp
// beneath it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

Deadline deadline_after(double seconds);

class Socket {
public:
    Socket() = default;
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    void close() noexcept;
    bool is_open() const { return handle_ >= 0; }
    std::intptr_t handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
};

enum class ConnectResult { connected, refused, timed_out, unreachable };

// Where to connect, in host byte order.
struct Endpoint {
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
};

// Looks a host name up as IPv4 (platform code); throws TransportError when
// it does not resolve, since the resolver may be out of reach for a while.
using NameResolver = std::uint32_t (*)(const std::string& name, int socket_type);

// The address is an IPv4 address or a host name (see base/address_text.hpp). A host
// name goes to `resolve_name` on every call, so a changed name entry is seen
// on the next connection attempt. Throws InvalidArgumentError for a port
// outside 1..65535 or an address that is neither.
Endpoint endpoint_of(const std::string& address, int port, int socket_type, NameResolver resolve_name);

// A TCP connection to the address, bounded by the deadline. Reports
// rather than throws the outcomes a reachability test tells apart; throws
// TransportError for anything else and InvalidArgumentError for a bad address.
ConnectResult connect_stream(const std::string& address, int port, Deadline deadline, Socket& out);

// A UDP socket connected to the address, so only its datagrams come in.
Socket connect_datagram(const std::string& address, int port);

// Sends every byte before the deadline (a datagram socket sends one datagram).
void send_all(Socket& socket, const std::uint8_t* data, std::size_t size, Deadline deadline);

enum class ReceiveStatus { data, closed, timed_out };

struct ReceiveResult {
    ReceiveStatus status = ReceiveStatus::timed_out;
    std::size_t size = 0;
};

// Waits until the deadline for bytes (or one datagram) and reads at most capacity.
ReceiveResult receive_some(Socket& socket, std::uint8_t* buffer, std::size_t capacity, Deadline deadline);

}  // namespace zk::net
