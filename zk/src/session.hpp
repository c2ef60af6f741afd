// One session with a terminal: connect, match each reply to its request,
// and the operations of Connection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/dataset.hpp"
#include "codec/frame.hpp"
#include "codec/record_width.hpp"
#include "codec/user_codec.hpp"
#include "dataset_bytes.hpp"
#include "live_slot_naming.hpp"
#include "transport/transport.hpp"
#include "zk/attendance_log.hpp"
#include "zk/slot_history.hpp"
#include "zk/types.hpp"
#include "zk/wire_constants.hpp"

namespace zk {

// Knobs the programs leave alone; tests shorten them.
struct SessionTuning {
    double keepalive_idle_seconds = 30.0;  // live capture: probe after this long without a packet
    double live_wait_seconds = 1.0;        // one next_live_record() wait
    LiveSlotNaming::Budget slot_rereads;   // live capture: user list reads for unknown slots
    LiveSlotNaming::Ageing slot_list_age;  // live capture: when the user list is read again
    // Remarks that are no failure (a discarded packet, an odd field).
    std::function<void(const std::string&)> diagnostic;
};

class Session {
public:
    Session(ClientOptions options, SessionTuning tuning);
    ~Session();

    void open();
    void close();
    void enable();
    void disable();
    // history may be null: the user list read with the log alone names 8-byte records.
    AttendanceLog read_attendance(SlotHistory* history);
    std::vector<TerminalUser> read_users();
    int write_user(const TerminalUser& user);
    void check_user(const TerminalUser& user) const;
    void delete_user(int uid);
    void defer_refresh() { defer_refresh_ = true; }
    bool refresh_pending() const { return refresh_pending_; }
    void refresh();
    void start_live_capture();
    std::optional<AttendanceRecord> next_live_record();

    // --- identity and clock (identity_ops.cpp)
    TerminalIdentity read_identity();
    std::optional<std::string> read_option(const std::string& name);
    std::optional<DateTime> read_time();
    StorageCounts read_counts();
    RecordWidths record_widths() const { return {user_width_, attendance_width_}; }
    std::vector<std::string> take_notices();

    // "terminal 127.0.0.1:4370", the start of every message about it.
    const std::string& name() const { return name_; }

    // Runs an operation; a failure gets the terminal's name in its message,
    // and a transport or protocol failure marks the connection unusable.
    template <typename Operation>
    auto guarded(Operation&& operation) -> decltype(operation());

private:
    // --- requests and replies (session.cpp)
    std::uint16_t next_reply_number();
    void send_packet(std::uint16_t code, std::uint16_t reply, codec::ByteView data);
    // Sends a request and returns its answer, whose code must be allowed.
    codec::Packet request(std::uint16_t command, codec::ByteView data, const std::string& operation,
                          std::initializer_list<std::uint16_t> allowed = {wire::ack_ok});
    // The next packet with this reply number before the deadline; events are
    // acknowledged and queued, other packets discarded. nullopt at the deadline.
    std::optional<codec::Packet> next_answer(std::uint16_t reply, net::Deadline deadline);
    codec::Packet wait_answer(std::uint16_t reply, std::uint16_t command, const std::string& operation);
    void check_code(const codec::Packet& answer, std::uint16_t command, const std::string& operation,
                    std::initializer_list<std::uint16_t> allowed) const;
    void handle_event(const codec::Packet& event);
    // The user list as slot -> enrolment number, for live events (live_capture.cpp).
    SlotNames read_slot_names();
    // 8-byte records: the user list, read once per attendance read, and who
    // held each slot when its records were made (bulk_read.cpp).
    void name_slots(AttendanceLog::Data& log, codec::ByteView records, SlotHistory* history);
    // A packet that is neither an event nor the awaited answer.
    void discard(const codec::Packet& packet, std::uint16_t awaited);
    void note(const std::string& text) const;
    // For the operator (Connection::take_notices); also a diagnostic.
    void notice(const std::string& text);
    void send_refresh();
    void ensure_usable() const;

    // --- bulk reads (bulk_read.cpp)
    struct Transfer;  // one dataset on its way: its bound and progress
    codec::FreeSizes read_free_sizes(const std::string& operation);
    // on_refusal, when given, hears of a refused or unknown request before it is thrown.
    DatasetBytes read_dataset(codec::ByteView wrrq_body, const std::string& operation,
                              const std::function<void(std::uint16_t)>& on_refusal);
    void read_slice(Transfer& transfer, std::uint32_t offset, std::uint32_t length);
    void read_data_packets(Transfer& transfer, std::uint16_t reply, std::uint32_t size);
    codec::Packet transfer_packet(Transfer& transfer, std::uint16_t reply);
    // The width of the record bytes (codec::record_width), reading the count again through `field`
    // when the rule asks; notes and odd records go to the operator.
    std::size_t checked_width(codec::ByteView records, std::optional<std::uint32_t> count,
                              codec::RecordKind kind, std::optional<std::uint32_t> codec::FreeSizes::*field,
                              const std::string& operation);

    // --- users (user_ops.cpp)
    void ensure_user_cache();
    std::uint16_t choose_uid(const std::optional<int>& wanted) const;
    void finish_change();

    ClientOptions options_;
    SessionTuning tuning_;
    std::string name_;
    std::unique_ptr<transport::Transport> transport_;
    std::uint16_t session_id_ = 0;
    std::uint16_t last_reply_ = 0;
    std::optional<std::uint16_t> mismatched_reply_;  // seen during the current wait
    bool broken_ = false;
    bool closed_ = false;

    bool defer_refresh_ = false;
    bool refresh_pending_ = false;

    bool users_cached_ = false;
    std::vector<codec::StoredUser> users_;
    std::size_t user_width_ = 0;
    std::size_t attendance_width_ = 0;
    codec::FreeSizes user_sizes_;

    std::vector<std::string> notices_;
    std::size_t notices_dropped_ = 0;

    bool capturing_ = false;
    std::deque<AttendanceRecord> live_queue_;  // named by slot when handed out, in arrival order
    LiveSlotNaming live_slots_{tuning_.slot_rereads, tuning_.slot_list_age};
    net::Deadline last_packet_{};
    std::optional<std::uint16_t> keepalive_reply_;
    net::Deadline keepalive_deadline_{};
};

template <typename Operation>
auto Session::guarded(Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (TerminalError& e) {
        // After a lost connection or a frame we cannot trust, the byte
        // stream may be out of step with the requests.
        if (dynamic_cast<const TransportError*>(&e) != nullptr ||
            dynamic_cast<const ProtocolError*>(&e) != nullptr) {
            broken_ = true;
        }
        e.add_context(name_);
        throw;
    }
}

}  // namespace zk
