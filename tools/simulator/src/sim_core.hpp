// What the TCP and UDP loops of one simulated terminal share: the terminal
// and its fault plan, the stop signal their waits watch, the notes for a
// person watching, and the listening sockets' open-or-closed state that the
// refuse fault changes. Each loop owns its own sockets (tcp_server.cpp,
// udp_server.cpp); the Simulator starts and stops them (simulator.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fault_plan.hpp"
#include "fault_shaping.hpp"
#include "net.hpp"
#include "terminal.hpp"
#include "transcript.hpp"
#include "zksim/simulator.hpp"

namespace zksim {

inline constexpr int poll_interval_ms = 50;

class SimCore {
public:
    explicit SimCore(SimulatorConfig c);

    SimulatorConfig config;
    Terminal terminal;
    FaultPlan faults;
    std::unique_ptr<Transcript> transcript;
    in_addr address;
    std::atomic<int> port{0};

    void note(const std::string& text);

    // started once, then stopping once; the loops end when they see it.
    void mark_started();
    // False when it was not running (never started, or already stopping).
    bool begin_stop();
    bool is_running();
    bool is_stopping();
    // Sleeps unless a stop comes first; false when stopping.
    bool pause(double seconds);
    bool pause_one_poll() { return pause(poll_interval_ms / 1000.0); }

    // The terminal's answer to one request, shaped by the fault due, with a
    // note of the changes a person watching wants to see.
    Outcome process(LinkState& link, const Packet& request);

    // Closes or reopens a loop's listening socket as the refuse fault
    // demands; true when it is open afterwards.
    enum class Listener { tcp, udp };
    template <typename Open>
    bool keep_listener(net::Socket& socket, Listener which, Open open);
    // Until both listeners are closed (or open again), at most a few seconds.
    void wait_listeners(bool closed);

private:
    // What a person watching the simulator wants to see among the
    // connections: the terminal disabled and enabled, its users changed.
    void note_change(const LinkState& link, const Packet& request, std::uint16_t answer_code);
    void set_listener_closed(Listener which, bool closed);

    std::mutex note_mutex_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    bool started_ = false;

    std::mutex listen_mutex_;
    std::condition_variable listen_cv_;
    bool tcp_closed_ = false;
    bool udp_closed_ = false;
};

template <typename Open>
bool SimCore::keep_listener(net::Socket& socket, Listener which, Open open) {
    const bool refuse = faults.kind() == FaultKind::refuse;
    if (refuse && socket.is_open()) {
        socket.close();
        note("listening stopped (refuse)");
    } else if (!refuse && !socket.is_open()) {
        socket = open();
        if (socket.is_open()) note("listening again on port " + std::to_string(port));
    }
    set_listener_closed(which, !socket.is_open());
    return socket.is_open();
}

}  // namespace zksim
