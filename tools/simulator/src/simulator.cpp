#include "zksim/simulator.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/seconds.hpp"
#include "fault_plan.hpp"
#include "fault_shaping.hpp"
#include "frame.hpp"
#include "net.hpp"
#include "terminal.hpp"
#include "transcript.hpp"
#include "zk/wire_constants.hpp"

namespace zksim {
namespace w = zk::wire;
namespace {

constexpr int poll_interval_ms = 50;
constexpr int send_time_limit_ms = 5000;
constexpr auto listener_change_limit = std::chrono::seconds(5);
constexpr int bind_attempts = 50;
// Larger than any length a client accepts (8 + 65 536).
constexpr std::uint32_t oversize_length_value = 0x01000000;

}  // namespace

struct TcpConnection {
    TcpConnection(net::Socket s, int n)
        : socket(std::move(s)), id(n), link_name("tcp#" + std::to_string(n)) {}
    net::Socket socket;
    const int id;
    const std::string link_name;
    std::mutex write_mutex;  // one frame sequence at a time: answers and events interleave whole
    std::atomic<bool> registered{false};
    std::atomic<bool> done{false};
    std::thread thread;
    LinkState link;  // touched by the connection's thread only
};

struct Simulator::Impl {
    explicit Impl(SimulatorConfig c)
        : config(std::move(c)),
          // The records move to the terminal before it copies the rest of config.
          terminal(config, std::move(config.attendance)),
          address(net::loopback_address(config.address)) {
        if (config.transcript)
            transcript = std::make_unique<Transcript>(*config.transcript);
        else
            transcript = std::make_unique<Transcript>();
    }

    SimulatorConfig config;
    Terminal terminal;
    FaultPlan faults;
    std::unique_ptr<Transcript> transcript;
    in_addr address;
    std::atomic<int> port{0};

    std::mutex note_mutex;
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    bool started = false;

    // Listening sockets belong to their loop threads once started.
    net::Socket tcp_listener;
    net::Socket udp;
    std::thread accept_thread;
    std::thread udp_thread;
    std::mutex listen_mutex;
    std::condition_variable listen_cv;
    bool tcp_closed = false;
    bool udp_closed = false;

    std::mutex conns_mutex;
    std::list<std::shared_ptr<TcpConnection>> conns;
    int next_conn_id = 1;

    void note(const std::string& text) {
        if (!config.on_note) return;
        std::lock_guard<std::mutex> lock(note_mutex);
        config.on_note(text);
    }

    bool is_running() {
        std::lock_guard<std::mutex> lock(stop_mutex);
        return started && !stopping;
    }

    bool is_stopping() {
        std::lock_guard<std::mutex> lock(stop_mutex);
        return stopping;
    }

    // Sleeps unless stop() comes first; false when stopping.
    bool pause(double seconds) {
        std::unique_lock<std::mutex> lock(stop_mutex);
        stop_cv.wait_for(lock, base::steady_duration(seconds), [&] { return stopping; });
        return !stopping;
    }

    void bind_sockets() {
        int wanted = config.port;
        for (int attempt = 0; attempt < bind_attempts; ++attempt) {
            net::Socket t = net::tcp_listener(address, wanted);
            if (!t.is_open()) {
                throw std::runtime_error("cannot listen on TCP " + config.address + ":" +
                                         std::to_string(wanted) + ": " + std::strerror(errno));
            }
            int real = net::local_port(t);
            net::Socket u = net::udp_socket(address, real);
            if (u.is_open()) {
                tcp_listener = std::move(t);
                udp = std::move(u);
                port = real;
                return;
            }
            if (wanted != 0) {
                throw std::runtime_error("cannot bind UDP " + config.address + ":" + std::to_string(wanted) +
                                         ": " + std::strerror(errno));
            }
        }
        throw std::runtime_error("found no port free for both TCP and UDP on " + config.address + " after " +
                                 std::to_string(bind_attempts) + " attempts");
    }

    // What a person watching the simulator wants to see among the
    // connections: the terminal disabled and enabled, its users changed.
    void note_change(const LinkState& link, const Packet& request, std::uint16_t answer_code) {
        const char* what = request.code == w::cmd_enable_device    ? "enabled the terminal"
                           : request.code == w::cmd_disable_device ? "disabled the terminal"
                           : request.code == w::cmd_user_wrq       ? "wrote a user"
                           : request.code == w::cmd_delete_user    ? "deleted a user"
                                                                   : nullptr;
        if (what == nullptr) return;
        std::string slot;
        // Both user requests start with the slot (u16).
        const bool names_a_slot = request.code == w::cmd_user_wrq || request.code == w::cmd_delete_user;
        if (names_a_slot && request.data.size() >= 2)
            slot = " in slot " + std::to_string(get_u16(request.data.data()));
        note("session " + std::to_string(link.session) + " " + what + slot +
             (answer_code == w::ack_ok ? "" : " (refused: answer " + std::to_string(answer_code) + ")"));
    }

    Outcome process(LinkState& link, const Packet& request) {
        Outcome out = shape_answer(terminal, faults, link, request);
        if (out.answer_code) note_change(link, request, *out.answer_code);
        return out;
    }

    // ---- TCP ----

    void accept_loop() {
        while (!is_stopping()) {
            reap_connections();
            if (!keep_listener(tcp_listener, tcp_closed, [&] { return net::tcp_listener(address, port); })) {
                pause(poll_interval_ms / 1000.0);
                continue;
            }
            if (net::wait_readable(tcp_listener.fd(), poll_interval_ms) != 1) continue;
            net::Socket s(::accept4(tcp_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!s.is_open()) continue;
            net::set_send_timeout(s.fd(), send_time_limit_ms);
            net::set_no_delay(s.fd());
            std::lock_guard<std::mutex> lock(conns_mutex);
            auto conn = std::make_shared<TcpConnection>(std::move(s), next_conn_id++);
            terminal.note_connection();
            TcpConnection* raw = conn.get();
            conns.push_back(conn);
            conn->thread = std::thread([this, raw] { serve_tcp(*raw); });
        }
    }

    // Closes or reopens a listening socket as the refuse fault demands; true
    // when the socket is open afterwards.
    template <typename Open>
    bool keep_listener(net::Socket& socket, bool& closed_flag, Open open) {
        bool refuse = faults.kind() == FaultKind::refuse;
        if (refuse && socket.is_open()) {
            socket.close();
            note("listening stopped (refuse)");
        } else if (!refuse && !socket.is_open()) {
            socket = open();
            if (socket.is_open()) note("listening again on port " + std::to_string(port));
        }
        {
            std::lock_guard<std::mutex> lock(listen_mutex);
            closed_flag = !socket.is_open();
        }
        listen_cv.notify_all();
        return socket.is_open();
    }

    void wait_listeners(bool closed) {
        std::unique_lock<std::mutex> lock(listen_mutex);
        listen_cv.wait_for(lock, listener_change_limit,
                           [&] { return tcp_closed == closed && udp_closed == closed; });
    }

    void reap_connections() {
        std::list<std::shared_ptr<TcpConnection>> finished;
        {
            std::lock_guard<std::mutex> lock(conns_mutex);
            for (auto it = conns.begin(); it != conns.end();) {
                if ((*it)->done) {
                    finished.push_back(*it);
                    it = conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : finished) c->thread.join();
    }

    void serve_tcp(TcpConnection& conn) {
        note(conn.link_name + " connected");
        TcpFrameSplitter splitter;
        std::uint8_t buf[8192];
        bool open = true;
        while (open && !is_stopping()) {
            int r = net::wait_readable(conn.socket.fd(), poll_interval_ms);
            if (r == 0) continue;
            if (r < 0) break;
            ssize_t n = ::recv(conn.socket.fd(), buf, sizeof buf, 0);
            if (n <= 0) break;
            splitter.append(buf, static_cast<std::size_t>(n));
            try {
                while (open) {
                    std::optional<Bytes> payload = splitter.next();
                    if (!payload) break;
                    open = on_tcp_payload(conn, *payload);
                }
            } catch (const std::exception& e) {
                // The stream cannot be resynchronised after a bad prefix.
                terminal.note_bad_packet();
                transcript->note(conn.link_name, std::string("bad frame, closing: ") + e.what());
                note(conn.link_name + " sent a bad frame (" + e.what() + "), closing");
                break;
            }
        }
        if (conn.registered.exchange(false)) terminal.note_registered(-1);
        conn.socket.shutdown_both();
        note(conn.link_name + " closed");
        conn.done = true;
    }

    // Handles one received payload; false when the connection is to close.
    bool on_tcp_payload(TcpConnection& conn, const Bytes& payload) {
        transcript->frame("recv", conn.link_name, add_tcp_prefix(payload).data(),
                          payload.size() + w::tcp_prefix_size);
        Packet request;
        try {
            request = decode_payload(payload.data(), payload.size());
        } catch (const std::exception& e) {
            terminal.note_bad_packet();
            transcript->note(conn.link_name, std::string("ignored: ") + e.what());
            return true;
        }
        Outcome out = process(conn.link, request);
        bool now_registered = conn.link.registered;
        if (conn.registered.exchange(now_registered) != now_registered) {
            terminal.note_registered(now_registered ? 1 : -1);
            if (now_registered) note(conn.link_name + " registered for events");
        }
        if (out.fault.kind == FaultKind::drop_after) note(conn.link_name + " dropped (fault)");
        bool keep = deliver_tcp(conn, out);
        return keep && !out.close_after;
    }

    void send_logged(TcpConnection& conn, const Bytes& bytes, std::size_t size, bool& ok) {
        if (!ok || size == 0) return;
        transcript->frame("send", conn.link_name, bytes.data(), size);
        ok = net::send_all(conn.socket.fd(), bytes.data(), size);
    }

    // Sends the outcome's frames; false when the connection is to close.
    bool deliver_tcp(TcpConnection& conn, const Outcome& out) {
        if (out.payloads.empty()) return true;
        const FaultKind kind = out.fault.kind;
        std::vector<Bytes> frames;
        for (const Bytes& p : out.payloads) frames.push_back(add_tcp_prefix(p));
        if (kind == FaultKind::oversize_length) put_u32(frames.front(), 4, oversize_length_value);
        if (kind == FaultKind::reply_late && !pause(out.fault.delay_seconds)) return false;
        if (out.packet_gap > 0 || out.repeat) return deliver_paced(conn, frames, out);

        std::lock_guard<std::mutex> lock(conn.write_mutex);
        bool ok = true;
        switch (kind) {
            case FaultKind::trickle:
                for (const Bytes& f : frames) {
                    transcript->frame("send", conn.link_name, f.data(), f.size());
                    for (std::size_t i = 0; i < f.size() && ok; ++i) {
                        if (!pause(out.fault.delay_seconds)) return false;
                        ok = net::send_all(conn.socket.fd(), &f[i], 1);
                    }
                }
                return ok;
            case FaultKind::close_mid_frame:
                send_logged(conn, frames.front(), frames.front().size() / 2, ok);
                return false;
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

    // Frames with pauses between them; events may go out in the pauses.
    bool deliver_paced(TcpConnection& conn, const std::vector<Bytes>& frames, const Outcome& out) {
        bool ok = true;
        auto send_one = [&](const Bytes& frame) {
            std::lock_guard<std::mutex> lock(conn.write_mutex);
            send_logged(conn, frame, frame.size(), ok);
            return ok;
        };
        for (const Bytes& f : frames) {
            if (!send_one(f) || (out.packet_gap > 0 && !pause(out.packet_gap))) return false;
        }
        if (!out.repeat) return true;
        // Until the client goes away: then sending fails.
        const Bytes frame = add_tcp_prefix(*out.repeat);
        while (send_one(frame) && pause(out.packet_gap)) {
        }
        return false;
    }

    // ---- UDP ----

    void udp_loop() {
        std::map<std::string, LinkState> peers;
        std::vector<std::uint8_t> buf(w::max_udp_datagram);
        while (!is_stopping()) {
            if (!keep_listener(udp, udp_closed, [&] { return net::udp_socket(address, port); })) {
                peers.clear();
                pause(poll_interval_ms / 1000.0);
                continue;
            }
            if (net::wait_readable(udp.fd(), poll_interval_ms) != 1) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                ::recvfrom(udp.fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            std::string peer = net::peer_text(from);
            std::string link_name = "udp " + peer;
            transcript->frame("recv", link_name, buf.data(), static_cast<std::size_t>(n));
            const std::uint8_t* data = buf.data();
            std::size_t size = static_cast<std::size_t>(n);
            // A datagram with a matching TCP prefix is accepted without it.
            if (size >= w::tcp_prefix_size && std::equal(w::tcp_magic.begin(), w::tcp_magic.end(), data) &&
                get_u32(data + 4) == size - w::tcp_prefix_size) {
                data += w::tcp_prefix_size;
                size -= w::tcp_prefix_size;
            }
            Packet request;
            try {
                request = decode_payload(data, size);
            } catch (const std::exception& e) {
                terminal.note_bad_packet();
                transcript->note(link_name, std::string("ignored: ") + e.what());
                continue;
            }
            auto [it, fresh] = peers.try_emplace(peer);
            if (request.code == w::cmd_connect && it->second.session == 0) {
                terminal.note_connection();
                note(link_name + " connected");
            }
            (void)fresh;
            Outcome out = process(it->second, request);
            it->second.registered = false;  // events go to TCP connections only
            if (!deliver_udp(link_name, from, out) || out.close_after) {
                peers.erase(peer);
                note(link_name + " closed");
            }
        }
    }

    bool deliver_udp(const std::string& link_name, const sockaddr_in& to, const Outcome& out) {
        const FaultKind kind = out.fault.kind;
        if (kind == FaultKind::drop_after) return false;
        if (out.payloads.empty()) return true;
        if (kind == FaultKind::reply_late && !pause(out.fault.delay_seconds)) return false;
        for (const Bytes& p : out.payloads) {
            std::size_t size = p.size();
            bool cut = kind == FaultKind::close_mid_frame || kind == FaultKind::truncate;
            if (cut) size /= 2;
            if (kind == FaultKind::trickle && !pause(out.fault.delay_seconds)) return false;
            transcript->frame("send", link_name, p.data(), size);
            ::sendto(udp.fd(), p.data(), size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (cut) return false;
            if (out.packet_gap > 0 && !pause(out.packet_gap)) return false;
        }
        // A datagram peer cannot be seen going away: repeat until anyone sends again.
        while (out.repeat && net::wait_readable(udp.fd(), 0) == 0) {
            transcript->frame("send", link_name, out.repeat->data(), out.repeat->size());
            ::sendto(udp.fd(), out.repeat->data(), out.repeat->size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (!pause(out.packet_gap)) return false;
        }
        return true;
    }

    // ---- events ----

    void push_event(const SimPunch& punch) {
        if (faults.kind() == FaultKind::silent) return;
        std::vector<std::shared_ptr<TcpConnection>> targets;
        {
            std::lock_guard<std::mutex> lock(conns_mutex);
            for (auto& c : conns) {
                if (c->registered && !c->done) targets.push_back(c);
            }
        }
        Bytes frame = encode_tcp(terminal.event_packet(punch));
        for (auto& c : targets) {
            std::lock_guard<std::mutex> lock(c->write_mutex);
            transcript->frame("send", c->link_name, frame.data(), frame.size());
            if (!net::send_all(c->socket.fd(), frame.data(), frame.size())) c->socket.shutdown_both();
        }
        note("punch of user " + punch.user_id + " sent to " + std::to_string(targets.size()) +
             " connection(s)");
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(stop_mutex);
            if (!started || stopping) return;
            stopping = true;
        }
        stop_cv.notify_all();
        listen_cv.notify_all();
        if (accept_thread.joinable()) accept_thread.join();
        if (udp_thread.joinable()) udp_thread.join();
        std::list<std::shared_ptr<TcpConnection>> all;
        {
            std::lock_guard<std::mutex> lock(conns_mutex);
            all.swap(conns);
        }
        for (auto& c : all) c->socket.shutdown_both();
        for (auto& c : all) c->thread.join();
        tcp_listener.close();
        udp.close();
    }
};

Simulator::Simulator(SimulatorConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Simulator::~Simulator() { stop(); }

void Simulator::start() {
    {
        std::lock_guard<std::mutex> lock(impl_->stop_mutex);
        if (impl_->started) throw std::logic_error("the simulator was already started");
    }
    impl_->bind_sockets();
    {
        std::lock_guard<std::mutex> lock(impl_->stop_mutex);
        impl_->started = true;
    }
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
    impl_->udp_thread = std::thread([this] { impl_->udp_loop(); });
    impl_->note("listening on " + impl_->config.address + ":" + std::to_string(impl_->port) +
                " (TCP and UDP)");
}

void Simulator::stop() { impl_->stop(); }

int Simulator::port() const { return impl_->port; }

std::string Simulator::address() const { return impl_->config.address; }

void Simulator::inject_punch(const SimPunch& punch) {
    impl_->terminal.add_punch(punch);
    impl_->push_event(punch);
}

void Simulator::set_fault(const Fault& fault) {
    bool was_refusing = impl_->faults.kind() == FaultKind::refuse;
    impl_->faults.set(fault);
    bool refusing = fault.kind == FaultKind::refuse;
    if (was_refusing != refusing && impl_->is_running()) {
        impl_->wait_listeners(refusing);
    }
}

void Simulator::clear_fault() { set_fault(Fault{}); }

std::vector<SimUser> Simulator::users() const { return impl_->terminal.users(); }
std::vector<SimPunch> Simulator::attendance() const { return impl_->terminal.attendance(); }
SimStats Simulator::stats() const { return impl_->terminal.stats(); }
void Simulator::set_users(std::vector<SimUser> users) { impl_->terminal.set_users(std::move(users)); }
void Simulator::set_attendance(std::vector<SimPunch> attendance) {
    impl_->terminal.set_attendance(std::move(attendance));
}

}  // namespace zksim
