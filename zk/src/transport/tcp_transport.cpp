#include <algorithm>

#include "base/seconds.hpp"
#include "transport/transport.hpp"
#include "zk/errors.hpp"

namespace zk::transport {
namespace {

// What one read takes when no larger frame is under way. Small, because a
// live connection keeps its buffer for as long as it lasts and sees only
// small frames; a bulk answer's frame grows the buffer to that frame's size.
constexpr std::size_t read_chunk = 4 * 1024;

class TcpTransport : public Transport {
public:
    TcpTransport(net::Socket socket, double frame_limit_seconds)
        : socket_(std::move(socket)), frame_limit_seconds_(frame_limit_seconds) {}

    void send(const std::vector<std::uint8_t>& packet, net::Deadline deadline) override {
        const std::vector<std::uint8_t> frame = codec::tcp_frame(codec::view_of(packet));
        net::send_all(socket_, frame.data(), frame.size(), deadline);
    }

    std::optional<codec::Packet> receive(net::Deadline deadline) override {
        for (;;) {
            if (std::optional<codec::Packet> packet = take_frame()) return packet;
            net::Deadline wait_until = deadline;
            bool frame_begun = buffered() > 0;
            if (frame_begun) wait_until = std::min(deadline, frame_deadline_);
            make_room();
            net::ReceiveResult got =
                net::receive_some(socket_, buffer_.data() + end_, buffer_.size() - end_, wait_until);
            if (got.status == net::ReceiveStatus::closed) {
                throw TransportError(frame_begun
                                         ? "connection closed by the terminal in the middle of a frame (" +
                                               std::to_string(buffered()) + " bytes of it received)"
                                         : "connection closed by the terminal");
            }
            if (got.status == net::ReceiveStatus::timed_out) {
                if (frame_begun && net::Clock::now() >= frame_deadline_) {
                    throw TimeoutError("a frame did not arrive whole within " +
                                       base::seconds_text(frame_limit_seconds_) + " s of its first byte (" +
                                       std::to_string(buffered()) + " bytes came)");
                }
                return std::nullopt;
            }
            if (!frame_begun) frame_deadline_ = net::deadline_after(frame_limit_seconds_);
            end_ += got.size;
        }
    }

    std::size_t partial_bytes() const override { return buffered(); }

    void close() noexcept override { socket_.close(); }

private:
    std::size_t buffered() const { return end_ - begin_; }

    // A whole frame from the buffer, if there is one; throws on a bad prefix,
    // after which the connection is not trusted again.
    std::optional<codec::Packet> take_frame() {
        if (buffered() == 0) return std::nullopt;
        codec::ByteView pending{buffer_.data() + begin_, buffered()};
        std::optional<std::size_t> size = codec::tcp_frame_size(pending);
        if (!size) return std::nullopt;
        if (pending.size < *size) {
            frame_size_ = *size;
            return std::nullopt;
        }
        codec::Packet packet = codec::decode_tcp_frame({pending.data, *size});
        begin_ += *size;
        frame_size_ = 0;
        // The next frame, if already here in part, started arriving now.
        if (buffered() > 0) frame_deadline_ = net::deadline_after(frame_limit_seconds_);
        return packet;
    }

    // Moves a partial frame to the front so a whole frame always fits.
    void make_room() {
        if (begin_ > 0) {
            std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
            end_ -= begin_;
            begin_ = 0;
        }
        std::size_t wanted = std::max(read_chunk, frame_size_);
        if (buffer_.size() < wanted) buffer_.resize(wanted);
    }

    net::Socket socket_;
    double frame_limit_seconds_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t frame_size_ = 0;  // of the frame in progress, once its prefix is here
    net::Deadline frame_deadline_{};
};

}  // namespace

std::unique_ptr<Transport> make_tcp_transport(net::Socket socket, double frame_limit_seconds) {
    return std::make_unique<TcpTransport>(std::move(socket), frame_limit_seconds);
}

}  // namespace zk::transport
