/*
 * Accepts TCP clients and serves each on its own thread until the client leaves, a fault ends the
 * connection or the simulator stops. Received bytes are split into frames, decoded, answered
 * through SimCore::process and sent by deliver, which also acts out the faults in how bytes leave.
 * Punches come in from other threads through push_event, so each connection has a write mutex that
 * keeps events out of the middle of a frame. Finished threads are joined by the accept loop;
 * close_all joins the rest and must come after that loop has ended.
 */
#include "tcp_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "zk/wire_constants.hpp"

namespace zksim {
namespace w = zk::wire;
namespace {

// Bounds a blocked send, so a client that stops reading cannot hold its thread and write mutex for
// good.
constexpr int send_time_limit_ms = 5000;
// Larger than any length a client accepts (8 + 65 536).
constexpr std::uint32_t oversize_length_value = 0x01000000;

}  // namespace

// Shared between the list, the connection's own thread and push_event, hence the atomics and the
// mutex.
struct TcpConnection {
    TcpConnection(net::Socket s, int n)
        : socket(std::move(s)), id(n), link_name("tcp#" + std::to_string(n)) {}
    net::Socket socket;
    const int id;
    const std::string link_name;
    std::mutex write_mutex;  // one frame sequence at a time: answers and events interleave whole
    // Copy of link.registered that push_event can read from another thread.
    std::atomic<bool> registered{false};
    std::atomic<bool> done{false};
    std::thread thread;
    LinkState link;  // touched by the connection's thread only
};

TcpServer::TcpServer(SimCore& core, net::Socket listener) : core_(core), listener_(std::move(listener)) {}

TcpServer::~TcpServer() { close_all(); }

// Each pass joins finished connections, follows the refuse fault and then waits at most one poll
// interval for a client, so a stop or a new fault is noticed soon even when nobody connects.
void TcpServer::run() {
    while (!core_.is_stopping()) {
        reap_connections();
        if (!core_.keep_listener(listener_, SimCore::Listener::tcp,
                                 [&] { return net::tcp_listener(core_.address, core_.port); })) {
            core_.pause_one_poll();
            continue;
        }
        if (net::wait_readable(listener_.fd(), poll_interval_ms) != 1) continue;
        net::Socket s(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!s.is_open()) continue;
        net::set_send_timeout(s.fd(), send_time_limit_ms);
        net::set_no_delay(s.fd());
        // Held until the thread member is set, so whoever takes the connection from the list finds
        // a thread to join.
        std::lock_guard<std::mutex> lock(conns_mutex_);
        auto conn = std::make_shared<TcpConnection>(std::move(s), next_conn_id_++);
        core_.terminal.note_connection();
        // The thread gets a plain pointer because the list keeps the connection alive until the
        // thread is joined. A shared pointer could let the thread destroy its own std::thread
        // object, which ends the program.
        TcpConnection* raw = conn.get();
        conns_.push_back(conn);
        conn->thread = std::thread([this, raw] { serve(*raw); });
    }
}

// The list is emptied under the lock but joined outside it, so push_event is not held up. All
// sockets are shut down before the first join, which wakes threads blocked in a receive or send
// and lets them end side by side.
void TcpServer::close_all() {
    std::list<std::shared_ptr<TcpConnection>> all;
    {
        std::lock_guard<std::mutex> lock(conns_mutex_);
        all.swap(conns_);
    }
    for (auto& c : all) c->socket.shutdown_both();
    for (auto& c : all) c->thread.join();
    listener_.close();
}

// Joining takes only a moment, as done is the last thing serve sets.
void TcpServer::reap_connections() {
    std::list<std::shared_ptr<TcpConnection>> finished;
    {
        std::lock_guard<std::mutex> lock(conns_mutex_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            if ((*it)->done) {
                finished.push_back(*it);
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) c->thread.join();
}

void TcpServer::serve(TcpConnection& conn) {
    core_.note(conn.link_name + " connected");
    TcpFrameSplitter splitter;
    std::uint8_t buf[8192];
    bool open = true;
    while (open && !core_.is_stopping()) {
        int r = net::wait_readable(conn.socket.fd(), poll_interval_ms);
        // A timeout only leads back to the check for a stop.
        if (r == 0) continue;
        if (r < 0) break;
        ssize_t n = ::recv(conn.socket.fd(), buf, sizeof buf, 0);
        // 0 means the client closed its side, a negative value an error.
        if (n <= 0) break;
        splitter.append(buf, static_cast<std::size_t>(n));
        try {
            // One receive can bring several frames or just a part of one; the splitter keeps the
            // rest for the next round.
            while (open) {
                std::optional<Bytes> payload = splitter.next();
                if (!payload) break;
                open = on_payload(conn, *payload);
            }
        } catch (const std::exception& e) {
            // The stream cannot be resynchronised after a bad prefix.
            core_.terminal.note_bad_packet();
            core_.transcript->note(conn.link_name, std::string("bad frame, closing: ") + e.what());
            core_.note(conn.link_name + " sent a bad frame (" + e.what() + "), closing");
            break;
        }
    }
    // Takes back the registration only if on_payload had counted it, so the number of registered
    // clients stays balanced.
    if (conn.registered.exchange(false)) core_.terminal.note_registered(-1);
    // Shut down but not closed: push_event may still hold this connection, and a closed descriptor
    // number could be reused by another socket.
    conn.socket.shutdown_both();
    core_.note(conn.link_name + " closed");
    conn.done = true;
}

// Returns false when the connection should end. A payload that cannot be decoded is ignored and
// the connection goes on, because the frame boundary is still known; a bad prefix ends it in
// serve.
bool TcpServer::on_payload(TcpConnection& conn, const Bytes& payload) {
    // The splitter hands over the payload alone, so the prefix is built again for the transcript.
    core_.transcript->frame("recv", conn.link_name, add_tcp_prefix(payload).data(),
                            payload.size() + w::tcp_prefix_size);
    Packet request;
    try {
        request = decode_payload(payload.data(), payload.size());
    } catch (const std::exception& e) {
        core_.terminal.note_bad_packet();
        core_.transcript->note(conn.link_name, std::string("ignored: ") + e.what());
        return true;
    }
    Outcome out = core_.process(conn.link, request);
    bool now_registered = conn.link.registered;
    // Counts only a change: false to true adds one, true to false takes one away, and the same
    // value again does nothing.
    if (conn.registered.exchange(now_registered) != now_registered) {
        core_.terminal.note_registered(now_registered ? 1 : -1);
        if (now_registered) core_.note(conn.link_name + " registered for events");
    }
    if (out.fault.kind == FaultKind::drop_after) core_.note(conn.link_name + " dropped (fault)");
    bool keep = deliver(conn, out);
    return keep && !out.close_after;
}

// After a failed send ok stays false, and the remaining calls of a sequence neither log nor send.
void TcpServer::send_logged(TcpConnection& conn, const Bytes& bytes, std::size_t size, bool& ok) {
    if (!ok || size == 0) return;
    core_.transcript->frame("send", conn.link_name, bytes.data(), size);
    ok = net::send_all(conn.socket.fd(), bytes.data(), size);
}

bool TcpServer::deliver(TcpConnection& conn, const Outcome& out) {
    if (out.payloads.empty()) return true;
    const FaultKind kind = out.fault.kind;
    std::vector<Bytes> frames;
    for (const Bytes& p : out.payloads) frames.push_back(add_tcp_prefix(p));
    // Only the length field in the first prefix is changed; the payload behind it stays as it was.
    if (kind == FaultKind::oversize_length) put_u32(frames.front(), 4, oversize_length_value);
    // Waits before taking the write mutex, so events can still go out during the delay.
    if (kind == FaultKind::reply_late && !core_.pause(out.fault.delay_seconds)) return false;
    if (out.packet_gap > 0 || out.repeat) return deliver_paced(conn, frames, out);

    std::lock_guard<std::mutex> lock(conn.write_mutex);
    bool ok = true;
    switch (kind) {
        // Sends byte by byte with the mutex held throughout, so events wait for the whole answer:
        // 20 bytes at 0.1 s each take about 2 s.
        case FaultKind::trickle:
            for (const Bytes& f : frames) {
                core_.transcript->frame("send", conn.link_name, f.data(), f.size());
                for (std::size_t i = 0; i < f.size() && ok; ++i) {
                    if (!core_.pause(out.fault.delay_seconds)) return false;
                    ok = net::send_all(conn.socket.fd(), &f[i], 1);
                }
            }
            return ok;
        case FaultKind::close_mid_frame:
            // Half is rounded down: of a 17-byte frame 8 bytes go out before the connection ends.
            send_logged(conn, frames.front(), frames.front().size() / 2, ok);
            return false;
        // Cuts the answer as a whole rather than its first frame: frames of 16 and 1032 bytes give
        // 524 bytes, so the cut falls inside the second.
        case FaultKind::truncate: {
            Bytes all;
            for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
            send_logged(conn, all, all.size() / 2, ok);
            return false;
        }
        default:
            for (const Bytes& f : frames) send_logged(conn, f, f.size(), ok);
            return ok;
    }
}

// Takes the mutex for one frame at a time, unlike deliver, so events can go out between the
// packets during the gaps.
bool TcpServer::deliver_paced(TcpConnection& conn, const std::vector<Bytes>& frames, const Outcome& out) {
    bool ok = true;
    auto send_one = [&](const Bytes& frame) {
        std::lock_guard<std::mutex> lock(conn.write_mutex);
        send_logged(conn, frame, frame.size(), ok);
        return ok;
    };
    for (const Bytes& f : frames) {
        if (!send_one(f) || (out.packet_gap > 0 && !core_.pause(out.packet_gap))) return false;
    }
    if (!out.repeat) return true;
    // Until the client goes away: then sending fails.
    const Bytes frame = add_tcp_prefix(*out.repeat);
    // Ends when a send fails or the simulator stops, and either way the connection is given up.
    while (send_one(frame) && core_.pause(out.packet_gap)) {
    }
    return false;
}

// Copies the matching connections under the list lock and sends after releasing it, so a slow
// client does not block accepting others. The shared pointers keep a connection valid even if it
// is reaped meanwhile.
void TcpServer::push_event(const SimPunch& punch) {
    if (core_.faults.kind() == FaultKind::silent) return;
    std::vector<std::shared_ptr<TcpConnection>> targets;
    {
        std::lock_guard<std::mutex> lock(conns_mutex_);
        for (auto& c : conns_) {
            if (c->registered && !c->done) targets.push_back(c);
        }
    }
    Bytes frame = encode_tcp(core_.terminal.event_packet(punch));
    for (auto& c : targets) {
        std::lock_guard<std::mutex> lock(c->write_mutex);
        core_.transcript->frame("send", c->link_name, frame.data(), frame.size());
        // The failed connection is only shut down here; its own thread then sees the end and
        // cleans up.
        if (!net::send_all(c->socket.fd(), frame.data(), frame.size())) c->socket.shutdown_both();
    }
    core_.note("punch of user " + punch.user_id + " sent to " + std::to_string(targets.size()) +
               " connection(s)");
}

}  // namespace zksim
