/*
 * Serves all datagram peers from one socket on a single thread. run() receives a datagram, decodes
 * it, finds the sender's LinkState by address text, lets the core process the request and passes
 * the outcome to deliver(), which sends the payloads and applies faults. Since deliver() runs on
 * the same thread, its pauses hold up every peer.
 */
#include "udp_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <vector>

#include "zk/wire_constants.hpp"

namespace zksim {
namespace w = zk::wire;

UdpServer::UdpServer(SimCore& core, net::Socket socket) : core_(core), socket_(std::move(socket)) {}

void UdpServer::run() {
    std::map<std::string, LinkState> peers;
    std::vector<std::uint8_t> buf(w::max_udp_datagram);
    while (!core_.is_stopping()) {
        if (!core_.keep_listener(socket_, SimCore::Listener::udp,
                                 [&] { return net::udp_socket(core_.address, core_.port); })) {
            // Without a listener the sessions are forgotten, so peers have to connect again once
            // the socket is back.
            peers.clear();
            core_.pause_one_poll();
            continue;
        }
        // The bounded wait brings the loop back to the stop check even when nothing arrives.
        if (net::wait_readable(socket_.fd(), poll_interval_ms) != 1) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            ::recvfrom(socket_.fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        std::string peer = net::peer_text(from);
        std::string link_name = "udp " + peer;
        core_.transcript->frame("recv", link_name, buf.data(), static_cast<std::size_t>(n));
        const std::uint8_t* data = buf.data();
        std::size_t size = static_cast<std::size_t>(n);
        // A datagram with a matching TCP prefix is accepted without it.
        if (size >= w::tcp_prefix_size && std::equal(w::tcp_magic.begin(), w::tcp_magic.end(), data) &&
            get_u32(data + 4) == size - w::tcp_prefix_size) {
            // Reached only if the length at byte 4 equals the bytes after the prefix; otherwise
            // the datagram is decoded whole.
            data += w::tcp_prefix_size;
            size -= w::tcp_prefix_size;
        }
        Packet request;
        try {
            request = decode_payload(data, size);
        } catch (const std::exception& e) {
            core_.terminal.note_bad_packet();
            core_.transcript->note(link_name, std::string("ignored: ") + e.what());
            continue;
        }
        LinkState& link = peers[peer];
        // Checked before process(), which may give the link its session; a repeated connect on a
        // live session is not counted again.
        if (request.code == w::cmd_connect && link.session == 0) {
            core_.terminal.note_connection();
            core_.note(link_name + " connected");
        }
        Outcome out = core_.process(link, request);
        link.registered = false;  // events go to TCP connections only
        // Erasing the entry drops the session and any prepared dataset; the next datagram from
        // this address starts afresh.
        if (!deliver(link_name, from, out) || out.close_after) {
            peers.erase(peer);
            core_.note(link_name + " closed");
        }
    }
}

// False means the peer is to be forgotten, either through a fault or because a pause was broken
// off. The socket stays open for the others.
bool UdpServer::deliver(const std::string& link_name, const sockaddr_in& to, const Outcome& out) {
    const FaultKind kind = out.fault.kind;
    if (kind == FaultKind::drop_after) return false;
    if (out.payloads.empty()) return true;
    if (kind == FaultKind::reply_late && !core_.pause(out.fault.delay_seconds)) return false;
    auto send = [&](const Bytes& bytes, std::size_t size) {
        core_.transcript->frame("send", link_name, bytes.data(), size);
        ::sendto(socket_.fd(), bytes.data(), size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    for (const Bytes& p : out.payloads) {
        const bool cut = kind == FaultKind::close_mid_frame || kind == FaultKind::truncate;
        if (kind == FaultKind::trickle && !core_.pause(out.fault.delay_seconds)) return false;
        // A cut sends the first half, 10 bytes of a 20-byte payload, and then ends the peer.
        send(p, cut ? p.size() / 2 : p.size());
        if (cut) return false;
        if (out.packet_gap > 0 && !core_.pause(out.packet_gap)) return false;
    }
    // A datagram peer cannot be seen going away: repeat until anyone sends again.
    while (out.repeat && net::wait_readable(socket_.fd(), 0) == 0) {
        // The zero-timeout wait only looks at the socket, so the datagram that ends the repetition
        // is still there for run() to read.
        send(*out.repeat, out.repeat->size());
        if (!core_.pause(out.packet_gap)) return false;
    }
    return true;
}

}  // namespace zksim
