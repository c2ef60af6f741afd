// Events: acknowledged wherever they arrive; attendance events feed live capture.
#include "base/seconds.hpp"
#include "codec/attendance_codec.hpp"
#include "codec/format.hpp"
#include "session.hpp"
#include "zk/wire_constants.hpp"

namespace zk {
namespace {

constexpr std::size_t live_queue_limit = 100000;

net::Deadline after(net::Deadline from, double seconds) { return from + base::steady_duration(seconds); }

}  // namespace

void Session::handle_event(const codec::Packet& event) {
    // Acknowledged at once, with reply number 0: the counter does not move.
    send_packet(wire::ack_ok, 0, {});
    if (!capturing_) {
        note("event " + codec::hex16(event.session) +
             " arrived outside live capture; acknowledged and dropped");
        return;
    }
    if (event.session != wire::ef_attlog) {
        note("event " + codec::hex16(event.session) + " is not attendance; acknowledged and skipped");
        return;
    }
    std::optional<AttendanceRecord> record = codec::decode_live_attendance(codec::view_of(event.data));
    if (!record) {
        note("attendance event with " + std::to_string(event.data.size()) +
             " data bytes has no known layout; acknowledged and skipped");
        return;
    }
    if (live_queue_.size() >= live_queue_limit) {
        live_queue_.pop_front();
        note("live record dropped: more than " + std::to_string(live_queue_limit) + " waiting");
    }
    live_queue_.push_back(std::move(*record));
}

SlotNames Session::read_slot_names() {
    read_users();
    SlotNames names(users_);
    // Only slot and number are kept: a live connection lasts for days, and a
    // later user operation reads the list again.
    users_.clear();
    users_.shrink_to_fit();
    users_cached_ = false;
    return names;
}

void Session::start_live_capture() {
    ensure_usable();
    if (options_.transport == Transport::udp) {
        throw UnsupportedError(
            "live capture over UDP is not supported: where a terminal sends events over UDP "
            "is undocumented; use TCP");
    }
    codec::ByteWriter mask;
    mask.u32le(wire::event_mask_attlog);
    std::vector<std::uint8_t> body = mask.take();
    request(wire::cmd_reg_event, codec::view_of(body), "register for attendance events");
    capturing_ = true;
    last_packet_ = net::Clock::now();
}

std::optional<AttendanceRecord> Session::next_live_record() {
    ensure_usable();
    if (!capturing_) throw TerminalError("live capture was not started on this connection");
    const net::Deadline end = after(net::Clock::now(), tuning_.live_wait_seconds);
    for (;;) {
        if (!live_queue_.empty()) {
            AttendanceRecord record = std::move(live_queue_.front());
            live_queue_.pop_front();
            // Events that arrive during a user read queue up behind this one.
            live_slots_.name(
                record, [this] { return read_slot_names(); },
                [this](const std::string& text) { notice(text); });
            return record;
        }
        net::Deadline now = net::Clock::now();
        if (keepalive_reply_) {
            if (now >= keepalive_deadline_) {
                throw TimeoutError("terminal did not answer a keep-alive request within " +
                                   base::seconds_text(options_.timeout_seconds) + " s");
            }
        } else if (now >= after(last_packet_, tuning_.keepalive_idle_seconds)) {
            // A silently dead terminal would otherwise keep the stream waiting forever.
            std::uint16_t reply = next_reply_number();
            send_packet(wire::cmd_get_free_sizes, reply, {});
            keepalive_reply_ = reply;
            keepalive_deadline_ = after(now, options_.timeout_seconds);
        }
        if (now >= end) return std::nullopt;
        net::Deadline wait_until =
            std::min(end, keepalive_reply_ ? keepalive_deadline_
                                           : after(last_packet_, tuning_.keepalive_idle_seconds));
        std::optional<codec::Packet> packet = transport_->receive(wait_until);
        if (!packet) continue;
        last_packet_ = net::Clock::now();
        if (packet->code == wire::cmd_reg_event) {
            handle_event(*packet);
        } else {
            // Any answer to the keep-alive, whatever its code, proves the terminal is alive.
            discard(*packet, keepalive_reply_.value_or(0));
        }
    }
}

}  // namespace zk
