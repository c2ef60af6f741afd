/*
 * Keeps a user read as pairs of slot and enrolment number sorted by slot, so a lookup is a binary
 * search that copies the number out. Naming a record and comparing two reads both go through that
 * lookup, which makes the first stored record for a slot decide in each case. The notices only
 * build text; telling the operator is left to the caller.
 */
#include "slot_names.hpp"

#include <algorithm>

namespace zk {
namespace {

std::string holder(const std::string& user_id) {
    return user_id.empty() ? "a user without an enrolment number" : user_id;
}

}  // namespace

SlotNames::SlotNames(const std::vector<codec::StoredUser>& users) {
    slots_.reserve(users.size());
    for (const codec::StoredUser& s : users) {
        if (s.user.uid) slots_.emplace_back(static_cast<std::uint16_t>(*s.user.uid), s.user.user_id);
    }
    // Stable, so of two records for one slot (a damaged list) the first read counts.
    std::stable_sort(slots_.begin(), slots_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<std::string> SlotNames::user_id_of(int uid) const {
    // Checked before the cast, which would fold 65537 onto slot 1.
    if (uid < 0 || uid > 0xFFFF) return std::nullopt;
    auto at = std::lower_bound(slots_.begin(), slots_.end(), static_cast<std::uint16_t>(uid),
                               [](const auto& entry, std::uint16_t slot) { return entry.first < slot; });
    // The search lands on the next higher slot when this one is absent: with slots 3 and 7, a
    // search for 5 finds 7.
    if (at == slots_.end() || at->first != uid) return std::nullopt;
    return at->second;
}

bool SlotNames::name(AttendanceRecord& record) const {
    if (!record.uid) return true;
    std::optional<std::string> user_id = user_id_of(*record.uid);
    if (!user_id) return false;
    // An empty number leaves the record's user_id as it was, and the record still counts as named.
    if (!user_id->empty()) record.user_id = std::move(*user_id);
    return true;
}

std::vector<SlotChange> SlotNames::changes_since(const SlotNames& before) const {
    std::vector<SlotChange> changes;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const auto& [uid, now] = slots_[i];
        if (i > 0 && slots_[i - 1].first == uid) continue;  // the first record for a slot counts
        std::optional<std::string> held = before.user_id_of(uid);
        // An empty number is a value here, so going from none to "12" is a change.
        if (held && *held != now) changes.push_back({uid, std::move(*held), now});
    }
    return changes;
}

std::string missing_slot_notice(int uid) {
    const std::string slot = std::to_string(uid);
    return "user slot " + slot + " is not in the terminal's user list, so its punches are uploaded under " +
           "the slot number " + slot + " instead of an enrolment number; check that the person is " +
           "enrolled on this terminal";
}

std::string slot_change_notice(const SlotChange& change) {
    return "user slot " + std::to_string(change.uid) + " now holds " + holder(change.now) + " (it held " +
           holder(change.before) + " when the user list was last read)";
}

}  // namespace zk
