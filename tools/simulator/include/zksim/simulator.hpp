// A simulated terminal speaking the terminal protocol on loopback, over TCP
// and UDP on the same port number. Runs on its own threads; every public
// member is safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zksim {

struct SimTime {
    int year = 2026, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct SimUser {
    std::uint16_t uid = 0;
    std::string user_id;  // text; on a 28-byte terminal it must be decimal
    std::string name;
    std::uint8_t privilege = 0;
    std::string password;
    std::uint8_t group = 1;
    std::uint32_t card = 0;
};

// Stored and sent as given, odd values included, as a real terminal may
// hold them: a date that is none (31 February), a punch state above 15,
// control bytes in the user_id.
struct SimPunch {
    std::uint16_t uid = 0;
    std::string user_id;
    SimTime time;
    std::uint8_t verify = 1;  // verify type
    std::uint8_t punch = 0;   // punch state
};

// Named misbehaviours. A fault applies to packets of the command given (or
// of any command when none is given) once `after_packets` such packets have
// passed unharmed, and then to every later one: {error_reply, delete user, 2}
// lets two deletes succeed and refuses the third and later ones. Packets are
// counted from set_fault() on, over all connections; the client's event
// acknowledgements count as packets of code CMD_ACK_OK. set_fault replaces any
// earlier fault, clear_fault removes it; both act on new and existing
// connections.
enum class FaultKind {
    none,
    refuse,                 // listening sockets closed: connections are refused
    drop_after,             // close the connection on receiving the matching packet (no answer)
    reply_late,             // answer after delay_seconds
    trickle,                // send the answer one byte per delay_seconds
    wrong_reply_id,         // answer with a reply number that is not the request's
    bad_checksum,           // answer with a corrupted checksum
    never_reply,            // swallow the request
    error_reply,            // answer CMD_ACK_ERROR
    unknown_reply,          // answer CMD_ACK_UNKNOWN, as a model without the command does
    truncate,               // send the first half of the answer's bytes (all its packets), then close
    oversize_length,        // TCP length field larger than any accepted size
    close_mid_frame,        // send half of the answer's first frame, then close
    stale_ack_before_exit,  // a CMD_ACK_OK with an old reply number before the CMD_EXIT answer
    silent,                 // socket stays open, nothing is ever answered (incl. keep-alives), no events
    event_before_answer,    // an EF_ATTLOG event (first user, current time, not logged) precedes the answer
    // For answers that announce data (CMD_PREPARE_DATA), each packet arriving
    // in time: empty_data sends CMD_DATA packets without bytes, one per
    // delay_seconds, until the client goes away (UDP: until another datagram
    // comes); tiny_data sends the data one byte per packet, one per delay_seconds.
    empty_data,
    tiny_data,
};

// What the session field of bulk-answer CMD_DATA packets carries (all three
// were seen on real terminals).
enum class DataSessionField { session_id, zero, dataset_size };

struct Fault {
    FaultKind kind = FaultKind::none;
    std::optional<std::uint16_t> command;  // only this command code; nullopt = any
    int after_packets = 0;
    double delay_seconds = 0.0;
};

struct SimulatorConfig {
    std::string address = "127.0.0.1";    // loopback only
    int port = 0;                         // 0 picks a free port
    std::size_t user_width = 72;          // 72 or 28
    std::size_t attendance_width = 40;    // 40, 16, 49 or 8
    std::size_t live_width = 32;          // EF_ATTLOG data length: 32 or 10
    std::size_t direct_threshold = 1024;  // datasets up to this size come in one CMD_DATA
    std::size_t data_piece = 1008;        // data bytes per CMD_DATA packet of a slice
    bool require_key = false;             // answer CMD_CONNECT with CMD_ACK_UNAUTH
    bool short_free_sizes = false;        // answer free sizes with 4 zero bytes
    // What CMD_GET_VERSION and the identity options report; empty: not reported.
    std::string firmware_version = "Ver 6.60 Sim";
    std::string device_name = "SIM-100";
    std::string serial_number = "SIM0000001";
    long long clock_offset_seconds = 0;  // CMD_GET_TIME answers this PC's time plus this
    // Answer free sizes with a block of this many bytes: the start of the usual
    // one (cut short, the counters go missing), or, when longer, the usual one
    // with further fields after it (112 bytes on current models).
    std::optional<std::size_t> free_sizes_length;
    // Free sizes count this many attendance records more than are stored
    // (fewer when negative, never below 0): a counter that drifted.
    long long attendance_count_offset = 0;
    // Answer the attendance read (not the user read) with CMD_ACK_ERROR, as a
    // firmware seen in the field does; it also counts 0 records
    // (attendance_count_offset).
    bool refuse_attendance_read = false;
    std::uint32_t user_capacity = 3000;
    std::uint32_t attendance_capacity = 200000;
    DataSessionField data_session_field = DataSessionField::session_id;
    std::vector<SimUser> users;
    std::vector<SimPunch> attendance;
    std::optional<std::filesystem::path> transcript;  // hex transcript of every frame
    // One line per connection and notable event; called from the simulator's
    // threads, one call at a time.
    std::function<void(const std::string&)> on_note;
};

// Reads users, attendance and options from a JSON file; throws
// std::runtime_error naming the file and the problem.
SimulatorConfig load_config(const std::filesystem::path& path);

struct SimStats {
    int connections = 0;
    int enable_count = 0;
    int disable_count = 0;
    int event_acks = 0;  // acknowledgements of event packets received
    int packets_received = 0;
    int bad_packets = 0;                  // frames dropped for a bad checksum, magic or length
    int registered = 0;                   // live TCP connections registered for events
    bool disabled = false;                // current state
    std::vector<std::uint16_t> commands;  // every command code received, in order
};

class Simulator {
public:
    explicit Simulator(SimulatorConfig config);
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void start();  // binds and serves; port() is valid afterwards
    void stop();
    int port() const;
    std::string address() const;

    // Adds the punch to the log and sends it to every registered connection.
    void inject_punch(const SimPunch& punch);
    void set_fault(const Fault& fault);
    void clear_fault();

    std::vector<SimUser> users() const;
    std::vector<SimPunch> attendance() const;
    SimStats stats() const;
    void set_users(std::vector<SimUser> users);
    void set_attendance(std::vector<SimPunch> attendance);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zksim
