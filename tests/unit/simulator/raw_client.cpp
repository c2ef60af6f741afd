/*
 * Gives the tests a plain socket client and the helpers to build and take apart packets. Received
 * TCP bytes collect in a buffer from which frame() cuts whole frames, while receive_some() returns
 * what one read brings and bypasses that buffer. TcpSession sits on top: its constructor connects
 * and keeps the session number, send() numbers the requests, and next() parses the following
 * frame. Malformed packets are reported as test failures, and a missing answer in a session is an
 * exception.
 */
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "frame.hpp"

namespace zksim::test {

RawClient::RawClient(Kind kind, int port) {
    fd_ = ::socket(AF_INET, kind == Kind::tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // For UDP this sends nothing. It only fixes the peer, so that send() and recv() work the same
    // for both kinds.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // errno is saved first because close() may change it. The descriptor is closed here since
        // a constructor that throws never gets its destructor run.
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(err));
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(const Bytes& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed check instead of a SIGPIPE
    // that would end the whole test program.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// An empty result means either that nothing came in time or that the connection is over; closed_
// tells the two apart.
Bytes RawClient::receive_some(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
    // Larger than the biggest possible UDP datagram, so none is cut short.
    std::uint8_t buf[70000];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        closed_ = true;
        return {};
    }
    return Bytes(buf, buf + n);
}

std::optional<Bytes> RawClient::frame(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (pending_.size() >= 8) {
            // The length field is little-endian and leaves out the 8 prefix bytes: 08 00 00 00
            // gives a frame of 16 bytes. Bytes beyond it stay in pending_ for the next call.
            std::size_t total = 8 + (pending_[4] | pending_[5] << 8 | pending_[6] << 16 | pending_[7] << 24);
            if (pending_.size() >= total) {
                Bytes f(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
                return f;
            }
        }
        // The rest of one common deadline, so a frame that arrives in many pieces cannot stretch
        // the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || closed_) return std::nullopt;
        Bytes more = receive_some(left);
        pending_.insert(pending_.end(), more.begin(), more.end());
    }
}

Bytes RawClient::until_closed(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Bytes that frame() has read but not returned come first, so none are missing from the count.
    Bytes all = std::move(pending_);
    pending_.clear();
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        Bytes more = receive_some(left);
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

Bytes request(std::uint16_t code, std::uint16_t session, std::uint16_t reply, const Bytes& data) {
    return encode_payload(Packet{code, session, reply, data});
}

Bytes with_prefix(const Bytes& payload) { return add_tcp_prefix(payload); }

// Mismatches are recorded and parsing goes on. A frame too short for its header gives a result
// with all fields zero.
Parsed parse(const Bytes& frame, bool tcp) {
    Parsed p{};
    std::size_t at = 0;
    if (tcp) {
        EXPECT_GE(frame.size(), 16u);
        if (frame.size() < 16) return p;
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x50, 0x50, 0x82, 0x7D}));
        EXPECT_EQ(get_u32(frame.data() + 4), frame.size() - 8) << "length field";
        at = 8;
    }
    if (frame.size() < at + 8) {
        ADD_FAILURE() << "frame of " << frame.size() << " bytes has no header";
        return p;
    }
    Bytes payload(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end());
    p.code = get_u16(payload.data());
    p.checksum = get_u16(payload.data() + 2);
    p.session = get_u16(payload.data() + 4);
    p.reply = get_u16(payload.data() + 6);
    p.data.assign(payload.begin() + 8, payload.end());
    Bytes zeroed = payload;
    zeroed[2] = zeroed[3] = 0;
    EXPECT_EQ(p.checksum, checksum(zeroed.data(), zeroed.size())) << "checksum";
    return p;
}

const Bytes b01 = {0x50, 0x50, 0x82, 0x7D, 0x08, 0x00, 0x00, 0x00,
                   0xE8, 0x03, 0x17, 0xFC, 0x00, 0x00, 0x00, 0x00};
const Bytes wrrq_users_body = {0x01, 0x09, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes wrrq_attendance_body = {0x01, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Low byte first: u32s(1100, 104) gives 4C 04 00 00 68 00 00 00.
Bytes u32s(std::uint32_t a, std::uint32_t b) {
    return {static_cast<std::uint8_t>(a),       static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 24),
            static_cast<std::uint8_t>(b),       static_cast<std::uint8_t>(b >> 8),
            static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 24)};
}

TcpSession::TcpSession(int port) : client(RawClient::Kind::tcp, port) {
    client.send(b01);
    auto answer = client.frame();
    if (!answer) throw std::runtime_error("no answer to CMD_CONNECT");
    // The code of the answer is not checked, so a refused connect also yields a session object.
    session = parse(*answer).session;
}

void TcpSession::send(std::uint16_t code, const Bytes& data) {
    // Counted up before use, so afterwards reply is the number of the latest request, which tests
    // compare with the answer.
    client.send(with_prefix(request(code, session, ++reply, data)));
}

// Returns the next frame whatever it is; an event that arrives first is taken for the answer.
Parsed TcpSession::call(std::uint16_t code, const Bytes& data) {
    send(code, data);
    return next();
}

Parsed TcpSession::next() {
    auto f = client.frame();
    if (!f) throw std::runtime_error("the next packet did not come");
    return parse(*f);
}

}  // namespace zksim::test
