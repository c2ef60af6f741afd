/*
 * Turns one request packet into the packets that answer it and keeps the users, punches and
 * counters behind those answers. handle() switches on the command code. What belongs to one peer
 * (session id, prepared dataset, event registration) sits in the LinkState the caller passes in,
 * while the state shared by peers is guarded by mutex_. A large read spans several requests:
 * bulk_start stores the dataset in the link, bulk_slice cuts ranges out of it, and the free
 * command drops it. The mutex is not recursive, so the two dataset builders expect it to be held
 * and do not lock it themselves.
 */
#include "terminal.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "records.hpp"
#include "zk/wire_constants.hpp"

namespace zksim {
namespace w = zk::wire;
namespace {

// Session ids look like a seconds counter on real terminals; start somewhere
// that is clearly not 0 or 1.
constexpr std::uint16_t first_session_id = 0x4E21;

// The sizes are compared first because std::equal with three iterators reads as many bytes of the
// literal as data holds, which would run past its end for a longer request.
bool same_bytes(const Bytes& data, const std::array<std::uint8_t, 11>& literal) {
    return data.size() == literal.size() && std::equal(data.begin(), data.end(), literal.begin());
}

}  // namespace

// Attendance is moved in, while the users are copied from the config. The encoding in the loop has
// its result thrown away; it runs only for the exception.
Terminal::Terminal(const SimulatorConfig& config, std::vector<SimPunch> attendance)
    : config_(config),
      users_(config.users),
      attendance_(std::move(attendance)),
      next_session_(first_session_id) {
    for (const SimUser& u : users_) encode_user(u, config_.user_width);  // fails early on a bad user
}

// Echoes the request's reply number and carries the link's current session, so a caller that
// changes link.session has to do so on the right side of this call.
Packet Terminal::reply_to(const LinkState& link, const Packet& request, std::uint16_t code,
                          Bytes data) const {
    return Packet{code, link.session, request.reply, std::move(data)};
}

Packet Terminal::refusal(const LinkState& link, const Packet& request) const {
    return reply_to(link, request, w::ack_error);
}

Packet Terminal::unknown_command(const LinkState& link, const Packet& request) const {
    return reply_to(link, request, w::ack_unknown);
}

// Each case builds its whole answer before returning; the caller does the sending. Cases that
// touch users_, attendance_, stats_ or next_session_ lock mutex_ themselves, so the caller must
// not hold it.
Answer Terminal::handle(LinkState& link, const Packet& request) {
    Answer a;
    auto ok = [&](Bytes data = {}) {
        a.packets.push_back(reply_to(link, request, w::ack_ok, std::move(data)));
    };
    // Comes before the switch, so even a connect is turned away and link.session stays 0. An
    // ack_ok is let through because it is an answer, not a request, and must not be answered in
    // turn.
    if (config_.require_key && request.code != w::ack_ok) {
        a.packets.push_back(reply_to(link, request, w::ack_unauth));
        return a;
    }
    switch (request.code) {
        case w::cmd_connect:
            // A second connect on the same link keeps its session id and is simply acknowledged
            // again.
            if (link.session == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                link.session = next_session_++;
                // 0 means "no session" in LinkState, so the counter skips it on overflow: after
                // 0xFFFF is handed out the next id is 1.
                if (next_session_ == 0) next_session_ = 1;
            }
            ok();
            return a;
        case w::cmd_exit:
            // The acknowledgement is built before the session is cleared, so it still carries the
            // id the client knows.
            ok();
            link.session = 0;
            a.close_after = true;
            return a;
        case w::cmd_enable_device: {
            std::lock_guard<std::mutex> lock(mutex_);
            ++stats_.enable_count;
            stats_.disabled = false;
            ok();
            return a;
        }
        case w::cmd_disable_device: {
            std::lock_guard<std::mutex> lock(mutex_);
            ++stats_.disable_count;
            stats_.disabled = true;
            ok();
            return a;
        }
        case w::cmd_options_wrq:
        case w::cmd_refresh_data:
            ok();
            return a;
        case w::cmd_get_version: {
            if (config_.firmware_version.empty()) {
                a.packets.push_back(unknown_command(link, request));
                return a;
            }
            Bytes text(config_.firmware_version.begin(), config_.firmware_version.end());
            // The text goes out with a terminating zero byte, as the option replies do.
            text.push_back(0);
            ok(std::move(text));
            return a;
        }
        case w::cmd_get_time: {
            const SimTime now = local_now_shifted(config_.clock_offset_seconds);
            Bytes packed(4, 0);
            put_u32(packed, 0, pack_time(now));
            ok(std::move(packed));
            return a;
        }
        case w::cmd_options_rrq:
            return read_option(link, request);
        case w::cmd_get_free_sizes: {
            if (config_.short_free_sizes) {
                ok(Bytes(4, 0));
                return a;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            // The offset may be negative, so the sum is signed and is clamped before it becomes a
            // size: 5 punches with an offset of -10 report 0, not a huge unsigned number.
            const long long counted =
                static_cast<long long>(attendance_.size()) + config_.attendance_count_offset;
            Bytes block = encode_free_sizes(users_, static_cast<std::size_t>(std::max(0LL, counted)),
                                            Capacities{config_.user_capacity, config_.attendance_capacity});
            if (config_.free_sizes_length)
                block = resized_free_sizes(std::move(block), *config_.free_sizes_length);
            ok(std::move(block));
            return a;
        }
        // Built by hand instead of through reply_to because the packet's session field carries the
        // state here, not the session id.
        case w::cmd_state_rrq:
            a.packets.push_back(Packet{w::ack_ok, 0, request.reply, {}});  // state 0: idle
            return a;
        case w::cmd_data_wrrq:
            return bulk_start(link, request);
        case w::cmd_data_rdy:
            return bulk_slice(link, request);
        case w::cmd_free_data:
            link.dataset.reset();
            ok();
            return a;
        // The older whole-log read: the size as a u32, then the entire dataset in one data packet,
        // then the acknowledgement. Nothing is kept in the link, and the piece size of bulk_slice
        // does not apply.
        case w::cmd_attlog_rrq: {
            Bytes dataset;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                dataset = attendance_dataset();
            }
            Bytes announce;
            ByteWriter(announce).u32(static_cast<std::uint32_t>(dataset.size()));
            a.packets.push_back(reply_to(link, request, w::cmd_prepare_data, announce));
            a.packets.push_back(reply_to(link, request, w::cmd_data, dataset));
            ok();
            return a;
        }
        case w::cmd_user_wrq:
            return write_user(link, request);
        case w::cmd_delete_user:
            return delete_user(link, request);
        case w::cmd_reg_event:
            // With at least four bytes the first u32 is an event mask, and a mask without the
            // attendance bit unregisters the link. A shorter payload counts as registering.
            if (request.data.size() >= 4)
                link.registered = (get_u32(request.data.data()) & w::ef_attlog) != 0;
            else
                link.registered = true;
            ok();
            return a;
        case w::ack_ok:
            // event_packet() sends events with reply number 0, so an acknowledgement with that
            // number is counted as one for an event.
            if (request.reply == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++stats_.event_acks;
            }
            return a;
        default:
            if (request.code >= w::ack_ok && request.code <= w::ack_unauth)
                return a;  // other answers: ignored
            a.packets.push_back(reply_to(link, request, w::ack_unknown));
            return a;
    }
}

Answer Terminal::read_option(const LinkState& link, const Packet& request) {
    std::map<std::string, std::string> options = {{"~PIN2Width", "9"},
                                                  {"~Platform", "SIM_TFT"},
                                                  {"~OS", "1"},
                                                  {"WorkCode", "0"},
                                                  {"~ZKFPVersion", "10"}};
    if (!config_.device_name.empty()) options["~DeviceName"] = config_.device_name;
    if (!config_.serial_number.empty()) options["~SerialNumber"] = config_.serial_number;
    // The name ends at the first zero byte, or at the end of the payload if there is none.
    std::string name(request.data.begin(), std::find(request.data.begin(), request.data.end(), 0));
    Answer a;
    auto it = options.find(name);
    if (it == options.end()) {
        a.packets.push_back(refusal(link, request));
        return a;
    }
    // The answer repeats the name: a request for "~OS" gets "~OS=1" and a zero byte, 6 bytes in
    // all. An empty device name or serial number in the config is left out of the map, so asking
    // for it is refused.
    std::string text = name + "=" + it->second;
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    a.packets.push_back(reply_to(link, request, w::ack_ok, data));
    return a;
}

Bytes Terminal::user_dataset() const {
    std::vector<Bytes> records;
    records.reserve(users_.size());
    for (const SimUser& u : users_) records.push_back(encode_user(u, config_.user_width));
    return encode_dataset(records);
}

Bytes Terminal::attendance_dataset() const {
    // Written into one block of the final size: a log of millions of records
    // costs its bytes, not a block per record and a growing copy as well.
    const std::size_t width = config_.attendance_width;
    // Four bytes of length, then the records back to back. Three punches at a width of 40 make 124
    // bytes, and the length field says 120 because it leaves itself out. The zero fill covers the
    // field until it is written at the end.
    Bytes out(4 + attendance_.size() * width, 0);
    std::size_t at = 4;
    for (const SimPunch& p : attendance_) {
        // The position advances by the configured width whatever the record's size, so the encoder
        // must not return more than width bytes or the copy would overrun the slot.
        const Bytes record = encode_attendance(p, width);
        std::copy(record.begin(), record.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += width;
    }
    put_u32(out, 0, static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

// Picks what the session field of a bulk data packet holds, as configured. The dataset size is cut
// to its low 16 bits: 70000 bytes give 4464.
std::uint16_t Terminal::data_session(const LinkState& link, const Bytes& dataset) const {
    switch (config_.data_session_field) {
        case DataSessionField::zero:
            return 0;
        case DataSessionField::dataset_size:
            return static_cast<std::uint16_t>(dataset.size() & 0xFFFF);
        case DataSessionField::session_id:
            break;
    }
    return link.session;
}

// The request must match one of two known 11-byte literals exactly; anything else is refused. The
// dataset is a snapshot taken under the lock, so later changes to users or punches do not alter a
// read in progress.
Answer Terminal::bulk_start(LinkState& link, const Packet& request) {
    Answer a;
    Bytes dataset;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (same_bytes(request.data, w::wrrq_attendance) && config_.refuse_attendance_read) {
            a.packets.push_back(refusal(link, request));
            return a;
        }
        if (same_bytes(request.data, w::wrrq_attendance))
            dataset = attendance_dataset();
        else if (same_bytes(request.data, w::wrrq_users))
            dataset = user_dataset();
        else {
            a.packets.push_back(refusal(link, request));
            return a;
        }
    }
    if (dataset.size() <= config_.direct_threshold) {
        // Computed before the dataset is moved into the packet, because the size may be what the
        // field holds.
        std::uint16_t session = data_session(link, dataset);
        a.packets.push_back(Packet{w::cmd_data, session, request.reply, std::move(dataset)});
        return a;
    }
    // The status block is made from the dataset, so this has to precede the move into the link.
    // The bytes themselves go out later, when bulk_slice is asked for them.
    a.packets.push_back(reply_to(link, request, w::ack_ok, encode_status_block(dataset)));
    link.dataset = std::move(dataset);
    return a;
}

// The payload is a u32 offset followed by a u32 length. The dataset stays in the link afterwards,
// so a client can ask for further or repeated ranges.
Answer Terminal::bulk_slice(LinkState& link, const Packet& request) {
    Answer a;
    if (!link.dataset || request.data.size() < 8) {
        a.packets.push_back(refusal(link, request));
        return a;
    }
    const Bytes& dataset = *link.dataset;
    // Held in 64 bits so the range check cannot wrap: offset 0xFFFFFFFF plus length 2 would be 1
    // in 32 bits and pass.
    std::uint64_t offset = get_u32(request.data.data());
    std::uint64_t length = get_u32(request.data.data() + 4);
    if (length == 0 || offset + length > dataset.size()) {
        a.packets.push_back(refusal(link, request));
        return a;
    }
    // A piece of 0 would keep the loop below from advancing, so it becomes 1.
    std::size_t piece = config_.data_piece == 0 ? 1 : config_.data_piece;
    Bytes announce;
    ByteWriter aw(announce);
    aw.u32(static_cast<std::uint32_t>(length));
    aw.u32(static_cast<std::uint32_t>(piece));
    a.packets.push_back(reply_to(link, request, w::cmd_prepare_data, announce));
    std::uint16_t session = data_session(link, dataset);
    // Offset 4, length 10 and piece 4 give the ranges 4 to 8, 8 to 12 and 12 to 14; only the last
    // can be short.
    for (std::uint64_t at = offset; at < offset + length; at += piece) {
        std::uint64_t end = std::min<std::uint64_t>(at + piece, offset + length);
        a.packets.push_back(Packet{w::cmd_data, session, request.reply,
                                   Bytes(dataset.begin() + static_cast<std::ptrdiff_t>(at),
                                         dataset.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    a.packets.push_back(reply_to(link, request, w::ack_ok));
    return a;
}

// A payload that does not decode at the configured width is refused before the lock is taken, with
// the list untouched.
Answer Terminal::write_user(const LinkState& link, const Packet& request) {
    Answer a;
    SimUser user;
    try {
        user = decode_user(request.data, config_.user_width);
    } catch (const std::exception&) {
        a.packets.push_back(refusal(link, request));
        return a;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(users_.begin(), users_.end(), [&](const SimUser& u) { return u.uid == user.uid; });
    // A known uid is overwritten in place even when the list is full; the capacity limits only new
    // users.
    if (it != users_.end()) {
        *it = user;
    } else if (users_.size() >= config_.user_capacity) {
        a.packets.push_back(refusal(link, request));
        return a;
    } else {
        users_.push_back(user);
    }
    a.packets.push_back(reply_to(link, request, w::ack_ok));
    return a;
}

Answer Terminal::delete_user(const LinkState& link, const Packet& request) {
    Answer a;
    bool found = false;
    // A payload too short for a u16 uid and a uid that is not stored end in the same refusal. The
    // user's punches stay in the log.
    if (request.data.size() >= 2) {
        std::uint16_t uid = get_u16(request.data.data());
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(users_.begin(), users_.end(), [&](const SimUser& u) { return u.uid == uid; });
        if (it != users_.end()) {
            users_.erase(it);
            found = true;
        }
    }
    a.packets.push_back(found ? reply_to(link, request, w::ack_ok) : refusal(link, request));
    return a;
}

// The session field carries the event type instead of a session id, so one packet suits every
// link.
Packet Terminal::event_packet(const SimPunch& punch) const {
    return Packet{w::cmd_reg_event, w::ef_attlog, 0, encode_live_attendance(punch, config_.live_width)};
}

void Terminal::add_punch(const SimPunch& punch) {
    std::lock_guard<std::mutex> lock(mutex_);
    attendance_.push_back(punch);
}

SimPunch Terminal::sample_punch() const {
    SimPunch p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!users_.empty()) {
            p.uid = users_.front().uid;
            p.user_id = users_.front().user_id;
        } else {
            p.uid = 1;
            p.user_id = "1";
        }
    }
    p.time = local_now();
    return p;
}

// The code is appended as well as counted, so stats_.commands keeps the order of arrival and grows
// with each packet.
void Terminal::note_packet(std::uint16_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.packets_received;
    stats_.commands.push_back(code);
}

void Terminal::note_connection() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.connections;
}

void Terminal::note_bad_packet() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.bad_packets;
}

// The delta is added as it is, so a negative one takes registrations away.
void Terminal::note_registered(int delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.registered += delta;
}

// Like the two getters below, returns a copy made under the lock, which stays valid while other
// threads change the original.
std::vector<SimUser> Terminal::users() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return users_;
}

std::vector<SimPunch> Terminal::attendance() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attendance_;
}

SimStats Terminal::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

// All users are encoded before the lock is taken, so one that cannot be encoded throws and leaves
// the old list in place.
void Terminal::set_users(std::vector<SimUser> users) {
    for (const SimUser& u : users) encode_user(u, config_.user_width);
    std::lock_guard<std::mutex> lock(mutex_);
    users_ = std::move(users);
}

void Terminal::set_attendance(std::vector<SimPunch> attendance) {
    std::lock_guard<std::mutex> lock(mutex_);
    attendance_ = std::move(attendance);
}

}  // namespace zksim
