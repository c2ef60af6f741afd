/*
 * Holds the start and stop state, the timed waits and the notes that the server loops share. A
 * request goes through process, which has the answer shaped by the current fault and then reports
 * changes to the terminal. Stopping is a one-way flag under a mutex, with a condition variable
 * that cuts pauses short. A second mutex and condition variable let a caller wait until both
 * listening sockets have followed a change of the refuse fault.
 */
#include "sim_core.hpp"

#include <chrono>

#include "base/seconds.hpp"
#include "zk/wire_constants.hpp"

namespace zksim {
namespace w = zk::wire;
namespace {

constexpr auto listener_change_limit = std::chrono::seconds(5);

}  // namespace

// Members are initialised in the order the class declares them, so config is filled before
// terminal and address read it.
SimCore::SimCore(SimulatorConfig c)
    : config(std::move(c)),
      // The records move to the terminal before it copies the rest of config.
      terminal(config, std::move(config.attendance)),
      address(net::loopback_address(config.address)) {
    // The transcript is created in both cases, so the loops can use it without a null check.
    if (config.transcript)
        transcript = std::make_unique<Transcript>(*config.transcript);
    else
        transcript = std::make_unique<Transcript>();
}

// The callback runs under the lock, so notes from different threads do not overlap. It must not
// cause another note itself, for instance by injecting a punch, because the mutex is not
// recursive.
void SimCore::note(const std::string& text) {
    if (!config.on_note) return;
    std::lock_guard<std::mutex> lock(note_mutex_);
    config.on_note(text);
}

void SimCore::mark_started() {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    started_ = true;
}

// Just one caller gets true and so has the duty to join the threads. The flag is set under the
// mutex that pause waits with, so a pause about to sleep cannot miss it.
bool SimCore::begin_stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        if (!started_ || stopping_) return false;
        stopping_ = true;
    }
    stop_cv_.notify_all();
    listen_cv_.notify_all();
    return true;
}

bool SimCore::is_running() {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    return started_ && !stopping_;
}

bool SimCore::is_stopping() {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    return stopping_;
}

// Returns at once when a stop has already begun. The predicate keeps a spurious wake-up from
// ending the pause early.
bool SimCore::pause(double seconds) {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    stop_cv_.wait_for(lock, base::steady_duration(seconds), [&] { return stopping_; });
    return !stopping_;
}

Outcome SimCore::process(LinkState& link, const Packet& request) {
    Outcome out = shape_answer(terminal, faults, link, request);
    if (out.answer_code) note_change(link, request, *out.answer_code);
    return out;
}

void SimCore::note_change(const LinkState& link, const Packet& request, std::uint16_t answer_code) {
    const char* what = request.code == w::cmd_enable_device    ? "enabled the terminal"
                       : request.code == w::cmd_disable_device ? "disabled the terminal"
                       : request.code == w::cmd_user_wrq       ? "wrote a user"
                       : request.code == w::cmd_delete_user    ? "deleted a user"
                                                               : nullptr;
    if (what == nullptr) return;
    std::string slot;
    // Both user requests start with the slot (u16).
    const bool names_a_slot = request.code == w::cmd_user_wrq || request.code == w::cmd_delete_user;
    // A request too short to hold a slot is still noted, only without the slot, since get_u16
    // needs two bytes.
    if (names_a_slot && request.data.size() >= 2)
        slot = " in slot " + std::to_string(get_u16(request.data.data()));
    note("session " + std::to_string(link.session) + " " + what + slot +
         (answer_code == w::ack_ok ? "" : " (refused: answer " + std::to_string(answer_code) + ")"));
}

void SimCore::set_listener_closed(Listener which, bool closed) {
    {
        std::lock_guard<std::mutex> lock(listen_mutex_);
        (which == Listener::tcp ? tcp_closed_ : udp_closed_) = closed;
    }
    listen_cv_.notify_all();
}

// Gives up silently at the time limit, so the caller cannot take a return as proof that both
// listeners changed.
void SimCore::wait_listeners(bool closed) {
    std::unique_lock<std::mutex> lock(listen_mutex_);
    listen_cv_.wait_for(lock, listener_change_limit,
                        [&] { return tcp_closed_ == closed && udp_closed_ == closed; });
}

}  // namespace zksim
