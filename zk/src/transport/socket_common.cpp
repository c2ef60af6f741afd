// The platform-neutral part of the socket layer.
#include "base/address_text.hpp"
#include "base/seconds.hpp"
#include "transport/socket_api.hpp"
#include "transport/socket_platform.hpp"
#include "zk/errors.hpp"

namespace zk {

using base::address_kind;
using base::AddressKind;

namespace net {

Deadline deadline_after(double seconds) { return base::steady_after(seconds); }

// The old handle is closed before the new one is taken, so the self-check is needed: without it,
// assigning a socket to itself would close it. The source is left at -1, so its destructor closes
// nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Endpoint endpoint_of(const std::string& address, int port, int socket_type, NameResolver resolve_name) {
    // Checked first, so a bad port costs no name lookup, and the narrowing to 16 bits below loses
    // nothing.
    if (port < 1 || port > 65535) {
        throw InvalidArgumentError("port " + std::to_string(port) + " is outside 1..65535");
    }
    Endpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(port);
    switch (address_kind(address)) {
        case AddressKind::ipv4:
            for (std::size_t at = 0; at <= address.size();) {
                std::size_t end = address.find('.', at);
                if (end == std::string::npos) end = address.size();
                endpoint.ipv4 = (endpoint.ipv4 << 8) |
                                static_cast<std::uint32_t>(std::stoi(address.substr(at, end - at)));
                at = end + 1;
            }
            return endpoint;
        case AddressKind::host_name:
            endpoint.ipv4 = resolve_name(address, socket_type);
            return endpoint;
        case AddressKind::invalid:
            break;
    }
    throw InvalidArgumentError("address '" + address +
                               "' is neither an IPv4 address such as 192.168.1.201 nor a host name such as "
                               "terminal-1.school.lan");
}

namespace {

// getaddrinfo has no time limit of its own: a slow name lookup is bounded
// only by the system resolver's timeouts (resolv.conf, the Windows DNS
// client), not by the caller's deadline; the connection attempt after it
// then has what is left.
std::uint32_t resolve_host_name(const std::string& name, int socket_type) {
    // The lookup runs before new_socket, so the socket library has to be started here already.
    platform::start();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socket_type;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        throw TransportError("cannot resolve the host name '" + name +
                             "' to an IPv4 address: " + platform::lookup_error_text(rc));
    }
    // The first result is used. AF_INET in the hints makes the cast to sockaddr_in valid, and the
    // address is copied out before freeaddrinfo releases the list that holds it.
    const std::uint32_t address =
        ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return address;
}

// Both connect functions get their target here; endpoint_of works in host byte order, and htons
// and htonl turn it into the network order the socket calls expect.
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
    // 1500 microseconds left give 2 ms, and 1 microsecond gives 1 ms rather than a poll that
    // returns at once.
    long long ms = (left + 999) / 1000;
    // The cap of an hour keeps the value within int; wait_for polls again when the deadline lies
    // further off.
    return ms > 60 * 60 * 1000 ? 60 * 60 * 1000 : static_cast<int>(ms);
}

// A send or receive that cannot go on.
[[noreturn]] void throw_transfer_failure(platform::Failure failure, int error, const char* doing) {
    // A connected datagram socket can meet this too, when the peer's host answers an earlier
    // datagram with "port unreachable".
    if (failure == platform::Failure::refused)
        throw TransportError("connection refused: nothing listens on the port");
    if (failure == platform::Failure::reset) throw TransportError("connection reset by the terminal");
    throw TransportError(std::string(doing) + " failed: " + platform::error_text(error));
}

}  // namespace

// A poll result of 0 does not prove the deadline passed (a signal or the hour's cap also ends a
// poll), so the clock decides and the time left is worked out anew each round. With the deadline
// already past, one poll of 0 ms still runs, so a socket that is ready counts as ready.
bool platform::wait_for(Native s, short events, Deadline deadline) {
    for (;;) {
        const int rc = poll_once(s, events, millis_left(deadline));
        if (rc > 0) return true;
        if (rc < 0) throw TransportError("waiting on the socket failed: " + error_text(last_error()));
        if (Clock::now() >= deadline) return false;
    }
}

// out is assigned only on success; on every other path the local socket closes itself and out
// keeps what it held.
ConnectResult connect_stream(const std::string& address, int port, Deadline deadline, Socket& out) {
    const sockaddr_in sa = socket_address(address, port, SOCK_STREAM);
    Socket s = platform::new_socket(SOCK_STREAM);
    const int rc = ::connect(platform::native(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    // Read straight after connect, before another call can replace the thread's last error.
    int error = rc == 0 ? 0 : platform::last_error();
    if (platform::connect_under_way(error)) {
        if (!platform::wait_for(platform::native(s), POLLOUT, deadline)) return ConnectResult::timed_out;
        // Readiness alone does not mean success, since a failed attempt ends the wait as well; the
        // socket's own error tells them apart, with 0 for connected.
        error = platform::connect_error(platform::native(s));
    }
    switch (error) {
        case 0:
            platform::enable_keepalive(platform::native(s));
            out = std::move(s);
            return ConnectResult::connected;
        case platform::refused:
            return ConnectResult::refused;
        case platform::timed_out:
            return ConnectResult::timed_out;
        case platform::net_unreachable:
        case platform::host_unreachable:
        case platform::host_down:
            return ConnectResult::unreachable;
        default:
            throw TransportError("TCP connection failed: " + platform::error_text(error));
    }
}

// Sends first and waits only when the system's buffer is full, so the deadline is looked at only
// then. After a partial send the rest follows from where it stopped: with 600 of 1000 bytes taken,
// the next call offers 400 from offset 600.
void send_all(Socket& socket, const std::uint8_t* data, std::size_t size, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        const long n = platform::send_once(platform::native(socket), data + sent, size - sent);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = platform::last_error();
        const platform::Failure failure = platform::failure_of(error);
        if (failure == platform::Failure::interrupted) continue;
        if (failure != platform::Failure::would_block) throw_transfer_failure(failure, error, "sending");
        if (!platform::wait_for(platform::native(socket), POLLOUT, deadline)) {
            // The bytes counted in sent have already been handed to the system, so on a stream the
            // peer may get the start of a request without its end.
            throw TimeoutError("could not send a request within the time limit (" + std::to_string(sent) +
                               " of " + std::to_string(size) + " bytes sent)");
        }
    }
}

// Reads before it waits, so bytes already here are returned even when the deadline has passed.
// After a wait it reads again; if the socket turns out to have nothing after all, that read would
// block and the wait resumes.
ReceiveResult receive_some(Socket& socket, std::uint8_t* buffer, std::size_t capacity, Deadline deadline) {
    for (;;) {
        const long n = platform::receive_once(platform::native(socket), buffer, capacity);
        if (n > 0) return {ReceiveStatus::data, static_cast<std::size_t>(n)};
        if (n == 0) return {ReceiveStatus::closed, 0};
        const int error = platform::last_error();
        const platform::Failure failure = platform::failure_of(error);
        if (failure == platform::Failure::interrupted) continue;
        // Of the two failure_of functions only the Winsock one gives this value.
        if (failure == platform::Failure::datagram_too_large) {
            throw ProtocolError("a datagram was larger than any accepted packet");
        }
        if (failure != platform::Failure::would_block) throw_transfer_failure(failure, error, "receiving");
        if (!platform::wait_for(platform::native(socket), POLLIN, deadline))
            return {ReceiveStatus::timed_out, 0};
    }
}

// Connecting a datagram socket only records the peer and sends nothing, so there is no wait and no
// deadline, and success does not show that the terminal is there.
Socket connect_datagram(const std::string& address, int port) {
    const sockaddr_in sa = socket_address(address, port, SOCK_DGRAM);
    Socket s = platform::new_socket(SOCK_DGRAM);
    if (::connect(platform::native(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        throw TransportError("cannot set up UDP towards the terminal: " +
                             platform::error_text(platform::last_error()));
    }
    return s;
}

}  // namespace net
}  // namespace zk
