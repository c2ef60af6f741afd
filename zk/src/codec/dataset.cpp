#include "codec/dataset.hpp"

#include <algorithm>
#include <numeric>

#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

std::optional<std::uint32_t> field_at(ByteView block, std::size_t offset) {
    if (block.size < offset + 4) return std::nullopt;
    return load_u32le(block.data + offset);
}

std::vector<std::size_t> parsed_widths(RecordKind kind) {
    if (kind == RecordKind::users) return {wire::user_record_wide, wire::user_record_narrow};
    // The two documented widths first: they name the records in messages first.
    return {wire::attendance_record_wide, wire::attendance_record_narrow, wire::attendance_record_extended,
            wire::attendance_record_slot};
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

// The width whose records are plausible, from the odd records at each
// width that divides the bytes. The evidence (plausibility.cpp, tested on
// realistic data): read at a wrong width, at least one record of every
// `block` bytes is odd, the least common multiple of the kind's two
// documented widths (80 attendance bytes, 504 user bytes); realistic logs
// show 2 to 5 times that. The 49- and 8-byte forms keep that floor: read at
// 40 or 16, or those logs read at 49 or 8, show more odd records than it
// asks, except 8 against 16 (below). So:
// - Nearly all records are plausible at a width when at most one in ten is
//   odd and at most half as many as a wrong width must show (bytes / block
//   / 2): then a wrong width is never nearly all plausible beside the true
//   one. One odd record is always allowed while another reads cleanly, so a
//   log of 2 or 3 records with a bad one still decides; a lone record that
//   is odd decides nothing (it may be no record of ours at all, such as
//   five 8-byte records read as one of 40).
// - Another width comes close when it has fewer than twice the odd records
//   of the first (or none, when the first has none). With the floor above
//   that happens only where the allowance of one odd record exceeds half of
//   it: under 160 attendance bytes or 1008 user bytes. There the records
//   cannot tell the widths apart, and a count must.
std::size_t block_bytes(RecordKind kind) {
    return kind == RecordKind::users ? std::lcm(wire::user_record_wide, wire::user_record_narrow)
                                     : std::lcm(wire::attendance_record_wide, wire::attendance_record_narrow);
}

constexpr std::size_t odd_per_plausible_records = 10;  // "nearly all": at most one in ten

bool nearly_all_plausible(const OddRecords& odd, std::size_t bytes, RecordKind kind) {
    if (odd.count >= odd.records) return false;
    const std::size_t wrong_width_odd = bytes / block_bytes(kind);
    const std::size_t allowed =
        std::max<std::size_t>(1, std::min(odd.records / odd_per_plausible_records, wrong_width_odd / 2));
    return odd.count <= allowed;
}

bool comes_close(const OddRecords& other, const OddRecords& best) {
    return other.count < std::max<std::size_t>(1, 2 * best.count);
}

// 8-byte records whose slots are all 15 or less read as plausible 16-byte
// ones, and 16-byte records with a work code on every punch as plausible
// 8-byte ones: for these two widths the records can be as clean at the wrong
// one, where the right one holds a few odd stored records.
bool records_may_mislead(std::size_t a, std::size_t b) {
    const std::size_t slot = wire::attendance_record_slot, narrow = wire::attendance_record_narrow;
    return (a == slot && b == narrow) || (a == narrow && b == slot);
}

// Where the records may mislead, a counted width that reads as nearly all
// plausible records comes close whatever the other's odd records.
std::optional<std::size_t> width_by_records(const std::vector<OddRecords>& readings, std::size_t bytes,
                                            RecordKind kind, std::optional<std::size_t> counted) {
    for (const OddRecords& candidate : readings) {
        if (!nearly_all_plausible(candidate, bytes, kind)) continue;
        bool alone = true;
        for (const OddRecords& other : readings) {
            if (&other == &candidate) continue;
            const bool counted_rival = counted == other.width &&
                                       records_may_mislead(candidate.width, other.width) &&
                                       nearly_all_plausible(other, bytes, kind);
            if (comes_close(other, candidate) || counted_rival) alone = false;
        }
        if (alone) return candidate.width;
    }
    return std::nullopt;
}

// "odd records: 1 of 10 at width 40, 12 of 25 at width 16"
std::string odd_list(const std::vector<OddRecords>& readings) {
    std::string text = "odd records: ";
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(readings[i].count) + " of " + std::to_string(readings[i].records) +
                " at width " + std::to_string(readings[i].width);
    }
    return text;
}

std::string undecided_verdict(const std::vector<OddRecords>& readings, const std::vector<std::size_t>& parsed,
                              std::size_t bytes, RecordKind kind) {
    if (readings.empty()) return "none of the widths " + width_list(parsed) + " divides them";
    std::vector<std::size_t> dividing;
    std::vector<std::size_t> plausible;
    for (const OddRecords& r : readings) {
        dividing.push_back(r.width);
        if (nearly_all_plausible(r, bytes, kind)) plausible.push_back(r.width);
    }
    std::string verdict;
    if (plausible.empty()) {
        verdict = "the records are plausible at none of the widths " + width_list(dividing);
    } else if (plausible.size() > 1) {
        verdict = "the records are plausible at each of the widths " + width_list(plausible);
    } else {
        std::vector<std::size_t> others;
        for (std::size_t w : dividing) {
            if (w != plausible.front()) others.push_back(w);
        }
        verdict = "the records are plausible at width " + std::to_string(plausible.front()) +
                  ", but hardly less so at " + width_list(others);
    }
    return verdict + " (" + odd_list(readings) + ")";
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

namespace {

// record_width, leaving the odd records of each width it tried in `readings`.
std::size_t choose_width(ByteView records, std::optional<std::uint32_t> count, RecordKind kind,
                         const std::function<std::optional<std::uint32_t>()>& recount,
                         std::vector<std::string>* notes, std::vector<OddRecords>& readings) {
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
        throw ProtocolError("unsupported record width " + std::to_string(*counted) + ": " +
                            std::to_string(bytes) + " record bytes for a count of " + std::to_string(*count) +
                            " records; the widths read are " + width_list(parsed));
    }
    std::vector<std::size_t> dividing;
    for (std::size_t w : parsed) {
        if (bytes % w == 0) dividing.push_back(w);
    }
    if (counted && dividing.size() == 1) return *counted;

    // A count can be stale yet divide the bytes, so it decides no more than a tie.
    for (std::size_t w : dividing) readings.push_back(odd_records(records, w, kind));
    const std::optional<std::size_t> chosen = width_by_records(readings, bytes, kind, counted);
    if (chosen && counted == chosen) return *chosen;
    const std::string count_text =
        !count ? "no record count"
        : counted
            ? "a count of " + std::to_string(*count) + " records (width " + std::to_string(*counted) + ")"
            : "a count of " + std::to_string(*count) + " records, which does not divide them";
    if (chosen) {
        if (notes) {
            notes->push_back(std::to_string(bytes) + " record bytes with " + count_text +
                             ": the records decide width " + std::to_string(*chosen) + " (" +
                             odd_list(readings) + "), using it");
        }
        return *chosen;
    }
    // The records leave it open (a tie, or odd records at every width): a
    // count that divides the bytes is the better evidence.
    if (counted) {
        if (notes) {
            notes->push_back(std::to_string(bytes) + " record bytes with " + count_text +
                             ": the records decide no width (" + odd_list(readings) +
                             "); using the counted one");
        }
        return *counted;
    }
    throw ProtocolError("record width cannot be determined: " + std::to_string(bytes) +
                        " record bytes with " + count_text + "; " +
                        undecided_verdict(readings, parsed, bytes, kind));
}

}  // namespace

std::size_t record_width(ByteView records, std::optional<std::uint32_t> count, RecordKind kind,
                         const std::function<std::optional<std::uint32_t>()>& recount,
                         std::vector<std::string>* notes, OddRecords* odd_at_width) {
    std::vector<OddRecords> readings;
    const std::size_t width = choose_width(records, count, kind, recount, notes, readings);
    if (odd_at_width && width != 0) {
        auto tried = std::find_if(readings.begin(), readings.end(),
                                  [&](const OddRecords& r) { return r.width == width; });
        *odd_at_width = tried != readings.end() ? *tried : odd_records(records, width, kind);
    }
    return width;
}

}  // namespace zk::codec
