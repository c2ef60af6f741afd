// Whole datasets: attendance and users (see the protocol notes, 10.7 and 10.8).
#include <algorithm>

#include "codec/attendance_codec.hpp"
#include "session.hpp"
#include "zk/wire_constants.hpp"

namespace zk {

codec::FreeSizes Session::read_free_sizes(const std::string& operation) {
    codec::Packet answer = request(wire::cmd_get_free_sizes, {}, operation + " (free sizes)");
    return codec::decode_free_sizes(codec::view_of(answer.data));
}

std::vector<std::uint8_t> Session::read_dataset(codec::ByteView wrrq_body, const std::string& operation) {
    std::uint16_t reply = next_reply_number();
    send_packet(wire::cmd_data_wrrq, reply, wrrq_body);
    codec::Packet first = wait_answer(reply, wire::cmd_data_wrrq, operation);
    std::vector<std::uint8_t> dataset;
    if (first.code == wire::cmd_data) {
        dataset = std::move(first.data);
    } else if (first.code == wire::ack_ok) {
        codec::StatusBlock status = codec::decode_status_block(codec::view_of(first.data));
        if (status.repeat_differs) note("dataset status block repeats a different size; using the first");
        dataset.reserve(status.total);
        while (dataset.size() < status.total) {
            auto offset = static_cast<std::uint32_t>(dataset.size());
            read_slice(dataset, offset, std::min<std::uint32_t>(wire::bulk_slice_size, status.total - offset),
                       operation);
        }
    } else if (first.code == wire::cmd_prepare_data) {
        std::uint32_t size = codec::decode_prepare_size(codec::view_of(first.data),
                                                        static_cast<std::uint32_t>(wire::max_dataset_size));
        dataset.reserve(size);
        read_data_packets(dataset, reply, size, operation);
    } else {
        check_code(first, wire::cmd_data_wrrq, operation, {wire::cmd_data, wire::ack_ok, wire::cmd_prepare_data});
    }
    codec::Packet freed = request(wire::cmd_free_data, {}, operation + " (free data)",
                                  {wire::ack_ok, wire::ack_error, wire::ack_unknown, wire::ack_error_cmd});
    if (freed.code != wire::ack_ok) note("CMD_FREE_DATA answered with code " + std::to_string(freed.code));
    return dataset;
}

void Session::read_slice(std::vector<std::uint8_t>& dataset, std::uint32_t offset, std::uint32_t length,
                         const std::string& operation) {
    codec::ByteWriter body;
    body.u32le(offset);
    body.u32le(length);
    std::vector<std::uint8_t> bytes = body.take();
    std::uint16_t reply = next_reply_number();
    send_packet(wire::cmd_data_rdy, reply, codec::view_of(bytes));
    codec::Packet prepare = wait_answer(reply, wire::cmd_data_rdy, operation);
    check_code(prepare, wire::cmd_data_rdy, operation, {wire::cmd_prepare_data});
    read_data_packets(dataset, reply, codec::decode_prepare_size(codec::view_of(prepare.data), length), operation);
}

void Session::read_data_packets(std::vector<std::uint8_t>& dataset, std::uint16_t reply, std::uint32_t size,
                                const std::string& operation) {
    const std::size_t target = dataset.size() + size;
    while (dataset.size() < target) {
        codec::Packet packet = wait_answer(reply, wire::cmd_data_rdy, operation);
        if (packet.code != wire::cmd_data) {
            if (packet.code == wire::ack_ok) {
                throw ProtocolError("data ended after " + std::to_string(size - (target - dataset.size())) +
                                    " of the " + std::to_string(size) + " bytes announced");
            }
            check_code(packet, wire::cmd_data_rdy, operation, {wire::cmd_data});
        }
        if (packet.data.size() > target - dataset.size()) {
            throw ProtocolError("CMD_DATA carries " + std::to_string(packet.data.size()) + " bytes, only " +
                                std::to_string(target - dataset.size()) + " were still expected");
        }
        dataset.insert(dataset.end(), packet.data.begin(), packet.data.end());
    }
    codec::Packet done = wait_answer(reply, wire::cmd_data_rdy, operation);
    check_code(done, wire::cmd_data_rdy, operation, {wire::ack_ok});
}

std::size_t Session::checked_width(codec::ByteView records, std::optional<std::uint32_t> count,
                                   codec::RecordKind kind, std::optional<std::uint32_t> codec::FreeSizes::*field,
                                   const std::string& operation) {
    std::vector<std::string> notes;
    std::size_t width = codec::record_width(
        records, count, kind, [&] { return read_free_sizes(operation).*field; }, &notes);
    for (const std::string& text : notes) note(text);
    return width;
}

std::vector<AttendanceRecord> Session::read_attendance() {
    ensure_usable();
    const std::string operation = "read attendance";
    codec::FreeSizes sizes = read_free_sizes(operation);
    std::vector<std::uint8_t> dataset = read_dataset(
        {wire::wrrq_attendance.data(), wire::wrrq_attendance.size()}, operation);
    codec::ByteView records = codec::dataset_records(codec::view_of(dataset), sizes.attendance);
    std::size_t width =
        checked_width(records, sizes.attendance, codec::RecordKind::attendance, &codec::FreeSizes::attendance, operation);
    if (width == 0) return {};
    return codec::decode_attendance_records(records, width);
}

std::vector<TerminalUser> Session::read_users() {
    ensure_usable();
    const std::string operation = "read users";
    codec::FreeSizes sizes = read_free_sizes(operation);
    std::vector<std::uint8_t> dataset = read_dataset({wire::wrrq_users.data(), wire::wrrq_users.size()}, operation);
    codec::ByteView records = codec::dataset_records(codec::view_of(dataset), sizes.users);
    std::size_t width = checked_width(records, sizes.users, codec::RecordKind::users, &codec::FreeSizes::users, operation);
    std::vector<std::string> notes;
    std::vector<codec::StoredUser> stored;
    if (width != 0) stored = codec::decode_user_records(records, width, &notes);
    for (const std::string& text : notes) note(text);

    users_ = std::move(stored);
    if (width != 0) user_width_ = width;
    user_sizes_ = sizes;
    users_cached_ = true;
    std::vector<TerminalUser> users;
    users.reserve(users_.size());
    for (const codec::StoredUser& s : users_) users.push_back(s.user);
    return users;
}

}  // namespace zk
