#include "codec/dataset.hpp"

#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

std::optional<std::uint32_t> field_at(ByteView block, std::size_t offset) {
    if (block.size < offset + 4) return std::nullopt;
    return load_u32le(block.data + offset);
}

std::vector<std::size_t> parsed_widths(RecordKind kind) {
    if (kind == RecordKind::users) return {wire::user_record_wide, wire::user_record_narrow};
    return {wire::attendance_record_wide, wire::attendance_record_narrow};
}

bool contains(const std::vector<std::size_t>& widths, std::size_t width) {
    for (std::size_t w : widths) {
        if (w == width) return true;
    }
    return false;
}

// "40 and 16"
std::string width_list(const std::vector<std::size_t>& widths) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) text += i + 1 == widths.size() ? " and " : ", ";
        text += std::to_string(widths[i]);
    }
    return text;
}

// The width a count divides the bytes into; none for no count, a count of 0
// or one that does not divide them.
std::optional<std::size_t> width_from_count(std::size_t bytes, std::optional<std::uint32_t> count) {
    if (!count || *count == 0 || bytes % *count != 0) return std::nullopt;
    return bytes / *count;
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
    in.u8("marker");
    StatusBlock s;
    s.total = in.u32le("total size");
    if (s.total > wire::max_dataset_size) {
        throw ProtocolError("dataset size " + std::to_string(s.total) + " exceeds the limit of " +
                            std::to_string(wire::max_dataset_size) + " bytes");
    }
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
        if (count && *count == 0) return {dataset.data, 0};
        throw ProtocolError("dataset of " + std::to_string(dataset.size) +
                            " bytes is too short for its 4-byte record byte count");
    }
    std::uint32_t declared = load_u32le(dataset.data);
    if (declared != dataset.size - 4) {
        throw ProtocolError("dataset declares " + std::to_string(declared) + " record bytes but " +
                            std::to_string(dataset.size - 4) + " came");
    }
    return {dataset.data + 4, dataset.size - 4};
}

std::size_t record_width(ByteView records, std::optional<std::uint32_t> count, RecordKind kind,
                         const std::function<std::optional<std::uint32_t>()>& recount,
                         std::vector<std::string>* notes) {
    const std::size_t bytes = records.size;
    if (bytes == 0) return 0;
    const std::vector<std::size_t> parsed = parsed_widths(kind);
    std::optional<std::size_t> counted = width_from_count(bytes, count);
    if (count && !(counted && contains(parsed, *counted))) {
        // A punch may have landed between counting and reading.
        count = recount();
        counted = width_from_count(bytes, count);
    }
    // Records of a width we do not parse would be misread at any other.
    if (counted && !contains(parsed, *counted)) {
        throw ProtocolError("unsupported record width " + std::to_string(*counted));
    }
    std::vector<std::size_t> dividing;
    for (std::size_t w : parsed) {
        if (bytes % w == 0) dividing.push_back(w);
    }
    if (counted && dividing.size() == 1) return *counted;

    // A count can be stale yet divide the bytes, so it decides no more than a tie.
    std::vector<std::size_t> plausible;
    for (std::size_t w : dividing) {
        if (records_plausible(records, w, kind)) plausible.push_back(w);
    }
    if (counted && contains(plausible, *counted)) return *counted;
    const std::string count_text =
        !count ? "no record count"
        : counted
            ? "a count of " + std::to_string(*count) + " records (width " + std::to_string(*counted) + ")"
            : "a count of " + std::to_string(*count) + " records, which does not divide them";
    if (plausible.size() == 1) {
        if (notes) {
            notes->push_back(std::to_string(bytes) + " record bytes with " + count_text + ": only width " +
                             std::to_string(plausible.front()) + " gives plausible records, using it");
        }
        return plausible.front();
    }
    // One odd stored record (a 31 February, say) must not stop every pass:
    // when no width reads cleanly, a count that divides the bytes still decides.
    if (counted && plausible.empty()) {
        if (notes) {
            notes->push_back(std::to_string(bytes) + " record bytes with " + count_text +
                             ": no width gives only plausible records; using the counted one");
        }
        return *counted;
    }
    std::string verdict = dividing.empty() ? "none of the widths " + width_list(parsed) + " divides them"
                          : plausible.empty()
                              ? "the records are plausible at none of the widths " + width_list(dividing)
                              : "the records are plausible at each of the widths " + width_list(plausible);
    throw ProtocolError("record width cannot be determined: " + std::to_string(bytes) +
                        " record bytes with " + count_text + "; " + verdict);
}

}  // namespace zk::codec
