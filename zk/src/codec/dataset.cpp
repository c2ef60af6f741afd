/*
 * Decodes the counters and sizes that go with a bulk read and strips the byte count in front of
 * its records. A total or prepared size is checked against its limit before it is returned. A
 * counter that is not there becomes nullopt, while a dataset whose own byte count disagrees with
 * its length throws.
 */
#include "codec/dataset.hpp"

#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

std::optional<std::uint32_t> field_at(ByteView block, std::size_t offset) {
    if (block.size < offset + 4) return std::nullopt;
    return load_u32le(block.data + offset);
}

}  // namespace

FreeSizes decode_free_sizes(ByteView block) {
    FreeSizes f;
    f.users = field_at(block, wire::free_sizes_users);
    f.attendance = field_at(block, wire::free_sizes_attendance);
    f.user_capacity = field_at(block, wire::free_sizes_user_capacity);
    f.attendance_capacity = field_at(block, wire::free_sizes_attendance_capacity);
    f.free_users = field_at(block, wire::free_sizes_free_users);
    return f;
}

StatusBlock decode_status_block(ByteView block) {
    ByteReader in(block, "dataset status block");
    // The marker's value is not checked; reading it puts the total at offset 1 and its repeat at
    // offset 5.
    in.u8("marker");
    StatusBlock s;
    s.total = in.u32le("total size");
    if (s.total > wire::max_dataset_size) {
        throw ProtocolError("dataset size " + std::to_string(s.total) + " exceeds the limit of " +
                            std::to_string(wire::max_dataset_size) + " bytes");
    }
    // The repeat is optional, and a mismatch is only flagged: total keeps the first value.
    if (in.remaining() >= 4) s.repeat_differs = in.u32le("repeated size") != s.total;
    return s;
}

std::uint32_t decode_prepare_size(ByteView data, std::uint32_t expected_max) {
    ByteReader in(data, "CMD_PREPARE_DATA");
    std::uint32_t size = in.u32le("size");
    if (size < 1 || size > expected_max) {
        throw ProtocolError("CMD_PREPARE_DATA announces " + std::to_string(size) + " bytes, expected 1.." +
                            std::to_string(expected_max));
    }
    return size;
}

ByteView dataset_records(ByteView dataset, std::optional<std::uint32_t> count) {
    if (dataset.size == 0) return {dataset.data, 0};
    if (dataset.size < 4) {
        // One to three bytes pass only when the count is known to be 0; with no count, records
        // cannot be ruled out.
        if (count && *count == 0) return {dataset.data, 0};
        throw ProtocolError("dataset of " + std::to_string(dataset.size) +
                            " bytes is too short for its 4-byte record byte count");
    }
    std::uint32_t declared = load_u32le(dataset.data);
    // At least 4 bytes are here, so the subtraction cannot wrap. A dataset of 84 bytes must
    // declare 80.
    if (declared != dataset.size - 4) {
        throw ProtocolError("dataset declares " + std::to_string(declared) + " record bytes but " +
                            std::to_string(dataset.size - 4) + " came");
    }
    return {dataset.data + 4, dataset.size - 4};
}

}  // namespace zk::codec
