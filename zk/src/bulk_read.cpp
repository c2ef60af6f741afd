// Whole datasets: attendance and users (docs/protocol.md §8, §11).
#include <algorithm>
#include <chrono>

#include "attendance_log_data.hpp"
#include "base/seconds.hpp"
#include "session.hpp"
#include "zk/wire_constants.hpp"

namespace zk {
namespace {

// Decides only whether read_dataset consults its on_refusal callback; another unexpected code goes
// straight to check_code.
bool is_refusal(std::uint16_t code) {
    return code == wire::ack_error || code == wire::ack_unknown || code == wire::ack_error_cmd;
}

}  // namespace

codec::FreeSizes Session::read_free_sizes(const std::string& operation) {
    codec::Packet answer = request(wire::cmd_get_free_sizes, {}, operation + " (free sizes)");
    return codec::decode_free_sizes(codec::view_of(answer.data));
}

// Progress of one dataset read, handed by reference through read_slice, read_data_packets and
// transfer_packet, so the bytes, the deadline and the tally of empty packets span all slices. It
// keeps a reference to the operation text, which must outlive it.
struct Session::Transfer {
    explicit Transfer(const std::string& op) : operation(op), started(net::Clock::now()) {}

    // The whole read is bounded once its size is declared. It ends at most one
    // answer limit after the bound: a wait begins only before the deadline and
    // lasts no longer than the limit.
    void bound_by(std::uint32_t size, double answer_limit) {
        total = size;
        // Rounds up to whole slices: one byte more than a slice counts as 2, and an empty dataset
        // still counts as 1. The sum is done in 64 bits so that a declared size near the 32-bit
        // limit cannot wrap to a tiny bound.
        std::uint64_t slices = std::max<std::uint64_t>(
            1, (std::uint64_t{size} + wire::bulk_slice_size - 1) / wire::bulk_slice_size);
        bound_seconds = answer_limit * static_cast<double>(wire::bulk_read_fixed_limits +
                                                           wire::bulk_read_limits_per_slice * slices);
        // Measured from the construction of the Transfer, before the request went out, so the time
        // spent waiting for the first answer counts too.
        deadline = started + base::steady_duration(bound_seconds);
    }

    const std::string& operation;
    const net::Deadline started;
    DatasetPieces dataset;
    std::uint32_t total = 0;
    double bound_seconds = 0;
    net::Deadline deadline = net::Deadline::max();
    unsigned empty_packets = 0;
};

// The terminal picks one of three ways to deliver: the whole dataset in the first answer, a status
// block after which the client fetches slices, or a prepare packet followed by data packets under
// the same reply number. Every other code ends in the last branch.
DatasetBytes Session::read_dataset(codec::ByteView wrrq_body, const std::string& operation,
                                   const std::function<void(std::uint16_t)>& on_refusal) {
    Transfer t(operation);
    std::uint16_t reply = next_reply_number();
    send_packet(wire::cmd_data_wrrq, reply, wrrq_body);
    codec::Packet first = wait_answer(reply, wire::cmd_data_wrrq, operation);
    if (first.code == wire::cmd_data) {
        t.dataset.append(codec::view_of(first.data));
    } else if (first.code == wire::ack_ok) {
        codec::StatusBlock status = codec::decode_status_block(codec::view_of(first.data));
        if (status.repeat_differs) note("dataset status block repeats a different size; using the first");
        // The declared size is a claim: memory grows only as bytes arrive.
        t.bound_by(status.total, options_.timeout_seconds);
        while (t.dataset.size() < status.total) {
            // The offset comes from the bytes held, not from a slice counter. For a total of two
            // and a half slices the lengths asked for are a full slice, a full slice and the
            // remaining half.
            auto offset = static_cast<std::uint32_t>(t.dataset.size());
            read_slice(t, offset, std::min<std::uint32_t>(wire::bulk_slice_size, status.total - offset));
        }
    } else if (first.code == wire::cmd_prepare_data) {
        std::uint32_t size = codec::decode_prepare_size(codec::view_of(first.data),
                                                        static_cast<std::uint32_t>(wire::max_dataset_size));
        t.bound_by(size, options_.timeout_seconds);
        read_data_packets(t, reply, size);
    } else {
        // The callback may throw an error that explains more. If it returns, check_code handles
        // the answer; the codes listed there were all taken by the branches above.
        if (on_refusal && is_refusal(first.code)) on_refusal(first.code);
        check_code(first, wire::cmd_data_wrrq, operation,
                   {wire::cmd_data, wire::ack_ok, wire::cmd_prepare_data});
    }
    // Sent once the whole dataset is in. The refusal codes are accepted here because the bytes are
    // already held: failing to free the terminal's buffer is worth a note, not the loss of the
    // read.
    codec::Packet freed = request(wire::cmd_free_data, {}, operation + " (free data)",
                                  {wire::ack_ok, wire::ack_error, wire::ack_unknown, wire::ack_error_cmd});
    if (freed.code != wire::ack_ok) note("CMD_FREE_DATA answered with code " + std::to_string(freed.code));
    return t.dataset.join();
}

void Session::read_slice(Transfer& t, std::uint32_t offset, std::uint32_t length) {
    codec::ByteWriter body;
    body.u32le(offset);
    body.u32le(length);
    std::vector<std::uint8_t> bytes = body.take();
    // Each slice is an exchange of its own: the prepare packet, the data packets and the closing
    // acknowledgement are all awaited under this one number.
    std::uint16_t reply = next_reply_number();
    send_packet(wire::cmd_data_rdy, reply, codec::view_of(bytes));
    codec::Packet prepare = transfer_packet(t, reply);
    check_code(prepare, wire::cmd_data_rdy, t.operation, {wire::cmd_prepare_data});
    read_data_packets(t, reply, codec::decode_prepare_size(codec::view_of(prepare.data), length));
}

void Session::read_data_packets(Transfer& t, std::uint16_t reply, std::uint32_t size) {
    DatasetPieces& dataset = t.dataset;
    // An absolute mark, since earlier slices may already be in the dataset: with 3000 bytes held
    // and 1000 announced the target is 4000.
    const std::size_t target = dataset.size() + size;
    while (dataset.size() < target) {
        codec::Packet packet = transfer_packet(t, reply);
        if (packet.code != wire::cmd_data) {
            // An acknowledgement before the target means the terminal stopped early. With target
            // 4000, size 1000 and 3400 bytes held, the message reports 1000 - 600 = 400 bytes
            // received.
            if (packet.code == wire::ack_ok) {
                throw ProtocolError("data ended after " + std::to_string(size - (target - dataset.size())) +
                                    " of the " + std::to_string(size) + " bytes announced");
            }
            check_code(packet, wire::cmd_data_rdy, t.operation, {wire::cmd_data});
        }
        // Checked before appending, so the dataset never passes the target and the unsigned
        // subtractions here cannot wrap.
        if (packet.data.size() > target - dataset.size()) {
            throw ProtocolError("CMD_DATA carries " + std::to_string(packet.data.size()) + " bytes, only " +
                                std::to_string(target - dataset.size()) + " were still expected");
        }
        // An empty packet leaves the loop condition unchanged, so without a cap a stream of them
        // would spin until the deadline. The tally is not reset between packets or slices.
        if (packet.data.empty() && ++t.empty_packets > wire::max_empty_data_packets) {
            throw ProtocolError(t.operation + " makes no progress: " + std::to_string(t.empty_packets) +
                                " CMD_DATA packets came without data bytes");
        }
        dataset.append(codec::view_of(packet.data));
    }
    // The closing acknowledgement belongs to this exchange and has to be consumed before the next
    // request. For a size of 0 the loop is skipped and this is the only packet awaited.
    codec::Packet done = transfer_packet(t, reply);
    check_code(done, wire::cmd_data_rdy, t.operation, {wire::ack_ok});
}

codec::Packet Session::transfer_packet(Transfer& t, std::uint16_t reply) {
    auto overdue = [&] {
        return TimeoutError(t.operation + ": the dataset of " + std::to_string(t.total) +
                            " bytes did not arrive within " + base::seconds_text(t.bound_seconds) + " s (" +
                            std::to_string(t.dataset.size()) + " bytes came)");
    };
    // Tested on both sides of the wait: before, so that no wait starts once time is up, and after,
    // so that a packet arriving past the deadline is not accepted.
    if (net::Clock::now() >= t.deadline) throw overdue();
    codec::Packet packet = wait_answer(reply, wire::cmd_data_rdy, t.operation);
    if (net::Clock::now() >= t.deadline) throw overdue();
    return packet;
}

// The member pointer selects which counter of a fresh free-sizes answer belongs to this kind of
// record, so users and attendance share the same code.
std::size_t Session::checked_width(codec::ByteView records, std::optional<std::uint32_t> count,
                                   codec::RecordKind kind,
                                   std::optional<std::uint32_t> codec::FreeSizes::*field,
                                   const std::string& operation) {
    codec::WidthChoice choice = codec::record_width(records, count, kind);
    // The count is asked for again at most once; the second choice stands, as its own count_again
    // is not looked at.
    if (choice.count_again)
        choice = codec::record_width(records, read_free_sizes(operation).*field, kind, true);
    for (const std::string& text : choice.notes) note(text);
    // Odd records are read as they are (a date that is none leaves the time
    // out); the operator hears of them once per read, however many there are.
    if (choice.odd.count > 0) notice(codec::describe_odd_records(choice.odd, kind));
    return choice.width;
}

AttendanceLog Session::read_attendance(SlotHistory* history) {
    ensure_usable();
    const std::string operation = "read attendance";
    // Asked before the dataset, because this count later decides how a refusal is explained, helps
    // to find the records and their width, and is kept as the log's stored count.
    codec::FreeSizes sizes = read_free_sizes(operation);
    // A firmware seen in the field keeps its count at 0 and refuses the read:
    // its log is not there for us, which "0 records" would hide.
    auto refused_with_count_zero = [&](std::uint16_t code) {
        // An absent count also compares unequal to 0, so only a terminal that really reported 0
        // gets the explanation below; otherwise read_dataset raises its ordinary error.
        if (sizes.attendance != 0u) return;
        throw UnsupportedError(
            "the terminal's attendance log cannot be read over this protocol: its firmware keeps the record "
            "count at 0 and refuses the attendance read (CMD_DATA_WRRQ answered with code " +
            std::to_string(code) +
            "); its punches reach the service only through live capture, so keep sync running while the "
            "terminal is in use, or update the terminal's firmware");
    };
    DatasetBytes dataset = read_dataset({wire::wrrq_attendance.data(), wire::wrrq_attendance.size()},
                                        operation, refused_with_count_zero);
    codec::ByteView records = codec::dataset_records(dataset.view(), sizes.attendance);
    std::size_t width = checked_width(records, sizes.attendance, codec::RecordKind::attendance,
                                      &codec::FreeSizes::attendance, operation);
    auto log = std::make_shared<AttendanceLog::Data>();
    log->stored = sizes.attendance;
    // The dataset exchange is complete by now, so the user read inside name_slots can use the same
    // connection.
    if (width == wire::attendance_record_slot) {
        name_slots(*log, records, history);
    } else if (history) {
        // An empty log keeps the last list, whose slots may change hands
        // before the next records; records that carry the number need none.
        SlotHistory::State& state = *history->state_;
        const bool keep_list = width == 0 && state.has_read;
        // Moved out first, because the next assignment replaces the whole state. Only the list and
        // has_read survive an empty log; everything else starts afresh.
        SlotNames list = keep_list ? std::move(state.list) : SlotNames();
        state = SlotHistory::State();
        state.has_read = keep_list;
        state.list = std::move(list);
    }
    // The stored count is already set, so an empty result can still be reported as "stored 40,
    // read 0". The width of an earlier read is left as it was.
    if (width == 0) return AttendanceLog(std::move(log));
    attendance_width_ = width;
    // The records stay where they arrived; each is decoded when it is asked for.
    log->dataset = std::move(dataset);
    // This view was made before the move above and points into the same buffer, which the log now
    // owns.
    log->records = records;
    log->width = width;
    return AttendanceLog(std::move(log));
}

void Session::name_slots(AttendanceLog::Data& log, codec::ByteView records, SlotHistory* history) {
    // One user read per attendance read; a list that cannot be read fails
    // the read: under slot numbers, which may be other people's enrolment
    // numbers, the whole log would go to the wrong persons.
    log.names = read_slot_names();
    // The names must be read first, as the eras are worked out against them. Without a history a
    // null state is passed.
    log.eras = follow_slots(history ? history->state_.get() : nullptr, log.names, records,
                            [this](const std::string& text) { notice(text); });
}

std::vector<TerminalUser> Session::read_users() {
    ensure_usable();
    const std::string operation = "read users";
    codec::FreeSizes sizes = read_free_sizes(operation);
    DatasetBytes dataset =
        read_dataset({wire::wrrq_users.data(), wire::wrrq_users.size()}, operation, nullptr);
    codec::ByteView records = codec::dataset_records(dataset.view(), sizes.users);
    std::size_t width =
        checked_width(records, sizes.users, codec::RecordKind::users, &codec::FreeSizes::users, operation);
    std::vector<std::string> notes;
    std::vector<codec::StoredUser> stored;
    if (width != 0) stored = codec::decode_user_records(records, width, &notes);
    for (const std::string& text : notes) note(text);

    // The cache is replaced only after reading and decoding succeeded, so an exception up to here
    // leaves the previous users, width and sizes in place.
    users_ = std::move(stored);
    // An empty user list shows no width, so the last known one is kept for later writes and
    // checks.
    if (width != 0) user_width_ = width;
    user_sizes_ = sizes;
    users_cached_ = true;
    std::vector<TerminalUser> users;
    users.reserve(users_.size());
    for (const codec::StoredUser& s : users_) users.push_back(s.user);
    return users;
}

}  // namespace zk
