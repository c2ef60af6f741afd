/*
 * Carries packets over a connected UDP socket, one per datagram, and hands the received bytes
 * straight to the codec, so no frame state survives between calls and only the buffer is reused.
 */
#include "transport/transport.hpp"
#include "zk/errors.hpp"
#include "zk/wire_constants.hpp"

namespace zk::transport {
namespace {

class UdpTransport : public Transport {
public:
    // The buffer is one byte longer than the largest datagram, so 65535 bytes never fill it.
    explicit UdpTransport(net::Socket socket)
        : socket_(std::move(socket)), buffer_(wire::max_udp_datagram + 1) {}

    void send(const std::vector<std::uint8_t>& packet, net::Deadline deadline) override {
        net::send_all(socket_, packet.data(), packet.size(), deadline);
    }

    // One datagram is one packet; a lost one shows as a timeout (no retransmission).
    std::optional<codec::Packet> receive(net::Deadline deadline) override {
        net::ReceiveResult got = net::receive_some(socket_, buffer_.data(), buffer_.size(), deadline);
        if (got.status == net::ReceiveStatus::timed_out) return std::nullopt;
        return codec::decode_udp_datagram({buffer_.data(), got.size});
    }

    // A datagram arrives whole or not at all, so no begun frame can wait here.
    std::size_t partial_bytes() const override { return 0; }

    void close() noexcept override { socket_.close(); }

private:
    net::Socket socket_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<Transport> make_udp_transport(net::Socket socket) {
    return std::make_unique<UdpTransport>(std::move(socket));
}

}  // namespace zk::transport
