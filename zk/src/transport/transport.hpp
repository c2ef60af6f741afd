// Packets to and from the terminal; TCP and UDP differ only below this line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "codec/frame.hpp"
#include "transport/socket_api.hpp"

namespace zk::transport {

class Transport {
public:
    virtual ~Transport() = default;

    // Sends one packet (header + data, checksum set) before the deadline.
    virtual void send(const std::vector<std::uint8_t>& packet, net::Deadline deadline) = 0;

    // The next packet, or nullopt when none completed before the deadline. A
    // frame begun but not finished stays buffered for the next call; it must
    // be whole within frame_limit_seconds of its first byte, else TimeoutError.
    // Closed connections throw TransportError, malformed frames ProtocolError.
    virtual std::optional<codec::Packet> receive(net::Deadline deadline) = 0;

    // Bytes of a frame begun but not yet whole.
    virtual std::size_t partial_bytes() const = 0;

    virtual void close() noexcept = 0;
};

// The socket is connected already.
std::unique_ptr<Transport> make_tcp_transport(net::Socket socket, double frame_limit_seconds);
std::unique_ptr<Transport> make_udp_transport(net::Socket socket);

}  // namespace zk::transport
