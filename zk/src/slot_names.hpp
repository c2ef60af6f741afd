// Which enrolment number (user_id) sits in which user slot (uid), from a
// user read: for records that carry only the slot (10-byte live events,
// 8-byte stored records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/user_codec.hpp"
#include "zk/types.hpp"

namespace zk {

constexpr std::size_t slot_count = 0x10000;  // uids are u16
// Notices of slots that changed hands, per read of the list; the rest are
// counted in one line, so a roster run that refills many slots cannot flood
// the log.
constexpr std::size_t slot_changes_told_per_read = 10;

// A slot whose enrolment number differs between two reads of the list.
struct SlotChange {
    int uid = 0;
    std::string before;
    std::string now;
};

class SlotNames {
public:
    SlotNames() = default;
    explicit SlotNames(const std::vector<codec::StoredUser>& users);

    // The enrolment number in slot uid: nullopt when the list has no such
    // slot, empty text when the slot's user has none (a stored record of that
    // user carries none either, so the slot names the person both ways).
    std::optional<std::string> user_id_of(int uid) const;

    // Gives a record with a slot and no enrolment number its slot's number;
    // false when the list lacks the slot (the slot stays the person).
    bool name(AttendanceRecord& record) const;

    std::size_t size() const { return slots_.size(); }
    // (slot, number) by slot; of two records for one slot the first counts.
    const std::vector<std::pair<std::uint16_t, std::string>>& entries() const { return slots_; }

    // The slots in both lists whose number differs from the one in
    // `before`, by slot. A slot only one list has is no change of hands.
    std::vector<SlotChange> changes_since(const SlotNames& before) const;

private:
    // Sorted by slot. Only the two fields, not the whole users: a live
    // connection keeps this for days.
    std::vector<std::pair<std::uint16_t, std::string>> slots_;
};

// Slots a connection did something for once (read the list again, told the
// operator it is missing). Nothing until the first slot is added, 8 KiB then.
class SlotSet {
public:
    bool contains(std::uint16_t uid) const { return !slots_.empty() && slots_[uid]; }
    void insert(std::uint16_t uid) {
        if (slots_.empty()) slots_.resize(slot_count);
        slots_[uid] = true;
    }

private:
    std::vector<bool> slots_;
};

// What the operator hears, once per slot, of a slot the list lacks.
std::string missing_slot_notice(int uid);
// What the operator hears, once, of a slot that changed hands between two reads.
std::string slot_change_notice(const SlotChange& change);

}  // namespace zk
