// The terminal's behaviour: its stored state and the answers to each
// request, independent of sockets. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "frame.hpp"
#include "zksim/simulator.hpp"

namespace zksim {

// What one connection (TCP) or peer (UDP) holds between requests.
struct LinkState {
    std::uint16_t session = 0;
    bool registered = false;
    std::optional<Bytes> dataset;  // prepared by CMD_DATA_WRRQ
};

struct Answer {
    std::vector<Packet> packets;
    bool close_after = false;
};

class Terminal {
public:
    // The stored records come apart from `config`, whose copy leaves them
    // out: a log of millions of punches is held once.
    Terminal(const SimulatorConfig& config, std::vector<SimPunch> attendance);

    // Answers one request and updates the state. Acknowledgements from the
    // client get no answer.
    Answer handle(LinkState& link, const Packet& request);
    // CMD_ACK_ERROR for the request, state untouched.
    Packet refusal(const LinkState& link, const Packet& request) const;
    // CMD_ACK_UNKNOWN for the request, state untouched.
    Packet unknown_command(const LinkState& link, const Packet& request) const;
    Packet event_packet(const SimPunch& punch) const;

    void add_punch(const SimPunch& punch);
    SimPunch sample_punch() const;  // first user, current local time
    void note_packet(std::uint16_t code);
    void note_connection();
    void note_bad_packet();
    void note_registered(int delta);

    std::vector<SimUser> users() const;
    std::vector<SimPunch> attendance() const;
    SimStats stats() const;
    void set_users(std::vector<SimUser> users);
    void set_attendance(std::vector<SimPunch> attendance);

private:
    Packet reply_to(const LinkState& link, const Packet& request, std::uint16_t code, Bytes data = {}) const;
    Answer bulk_start(LinkState& link, const Packet& request);
    Answer bulk_slice(LinkState& link, const Packet& request);
    Answer write_user(const LinkState& link, const Packet& request);
    Answer delete_user(const LinkState& link, const Packet& request);
    Answer read_option(const LinkState& link, const Packet& request);
    Bytes user_dataset() const;        // needs mutex_
    Bytes attendance_dataset() const;  // needs mutex_
    std::uint16_t data_session(const LinkState& link, const Bytes& dataset) const;

    const SimulatorConfig config_;
    mutable std::mutex mutex_;
    std::vector<SimUser> users_;
    std::vector<SimPunch> attendance_;
    std::uint16_t next_session_;
    SimStats stats_;
};

}  // namespace zksim
