// A bare loopback client for talking to the simulator byte by byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zksim::test {

using Bytes = std::vector<std::uint8_t>;

class RawClient {
public:
    enum class Kind { tcp, udp };
    RawClient(Kind kind, int port);  // throws when the connection fails
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(const Bytes& bytes);
    // Whatever arrives within `limit` (TCP: appended to the stream; UDP: one
    // datagram). Empty on timeout; for TCP, closed() tells about EOF.
    Bytes receive_some(std::chrono::milliseconds limit);
    // TCP: exactly one whole frame (prefix included), or nullopt when it did
    // not come within `limit` or the peer closed first.
    std::optional<Bytes> frame(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // TCP: all bytes until the peer closes, bounded by `limit`.
    Bytes until_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    Bytes pending_;
};

// Packet builders from hand-typed bytes for the tests: header + data with
// the checksum the golden frames confirm; TCP adds the prefix.
Bytes request(std::uint16_t code, std::uint16_t session, std::uint16_t reply, const Bytes& data = {});
Bytes with_prefix(const Bytes& payload);

struct Parsed {
    std::uint16_t code, checksum, session, reply;
    Bytes data;
};
// Parses a TCP frame (or a UDP payload when tcp is false) and checks its
// framing and checksum with gtest assertions.
Parsed parse(const Bytes& frame, bool tcp = true);

// B01, the captured connect request; the two literal bulk-read bodies.
extern const Bytes b01;
extern const Bytes wrrq_users_body;
extern const Bytes wrrq_attendance_body;
Bytes u32s(std::uint32_t a, std::uint32_t b);

// A connected TCP session: B01 sent, the session id kept. Calls throw when
// the answer does not come within the limit.
struct TcpSession {
    explicit TcpSession(int port);
    Parsed call(std::uint16_t code, const Bytes& data = {});
    void send(std::uint16_t code, const Bytes& data = {});  // next reply number, no wait
    Parsed next();
    RawClient client;
    std::uint16_t session = 0;
    std::uint16_t reply = 0;
};

}  // namespace zksim::test
