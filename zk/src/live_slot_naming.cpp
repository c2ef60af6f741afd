/*
 * Fills in the enrolment number of live records that carry only a user slot, from a cached copy of
 * the terminal's user list. For such a record the list is first refreshed if it is missing or too
 * old, then searched, and read once more if the slot is not in it and the budget allows. One
 * record therefore causes at most one read. Failures and changes go to the operator through the
 * tell callback, and the record then keeps its slot.
 */
#include "live_slot_naming.hpp"

#include <algorithm>

#include "zk/errors.hpp"

namespace zk {

void LiveSlotNaming::name(AttendanceRecord& record, const ReadList& read, const Tell& tell) {
    const std::optional<std::uint16_t> slot = slot_to_name(record);
    if (!slot) return;
    const std::chrono::steady_clock::time_point now = now_();
    const Refresh refresh = refresh_if_old(now, read, tell);
    std::optional<std::string> user_id = names_ ? names_->user_id_of(*slot) : std::nullopt;
    // Slot 0 without a number names nobody: the record is dropped, not uploaded.
    if (!user_id && *slot == 0) return;
    if (!user_id) user_id = read_for_missing(*slot, now, refresh, read, tell);
    if (user_id) {
        // names_ is set here, since a number can only have come from a list that was read.
        names_->name(record);
    } else {
        tell_missing(*slot, tell);
    }
}

std::optional<std::uint16_t> LiveSlotNaming::slot_to_name(const AttendanceRecord& record) {
    if (!record.uid || (record.user_id && !record.user_id->empty())) return std::nullopt;
    // Checked before the cast, which would otherwise wrap a slot outside the range onto another
    // user's slot.
    if (*record.uid < 0 || *record.uid >= static_cast<int>(slot_count)) return std::nullopt;
    return static_cast<std::uint16_t>(*record.uid);
}

LiveSlotNaming::Refresh LiveSlotNaming::refresh_if_old(std::chrono::steady_clock::time_point now,
                                                       const ReadList& read, const Tell& tell) {
    if (!too_old(now)) return Refresh::not_due;
    return read_list(read, tell) ? Refresh::read : Refresh::failed;
}

std::optional<std::string> LiveSlotNaming::read_for_missing(std::uint16_t slot,
                                                            std::chrono::steady_clock::time_point now,
                                                            Refresh refresh, const ReadList& read,
                                                            const Tell& tell) {
    // A slot is marked once a list was read for it, so one the budget or a
    // failed read left out gets its read at a later punch.
    if (refresh == Refresh::read) reread_for_.insert(slot);
    // A read made or tried for this very record is not repeated, and a slot that already had its
    // read gets no other.
    if (refresh != Refresh::not_due || reread_for_.contains(slot)) return std::nullopt;
    // The order matters: the budget is charged first, so a read that fails still uses up one of
    // the rereads.
    if (!take_reread(now) || !read_list(read, tell)) return std::nullopt;
    reread_for_.insert(slot);
    return names_->user_id_of(slot);
}

void LiveSlotNaming::tell_missing(std::uint16_t slot, const Tell& tell) {
    // Without any list the failure notice has said it for every slot.
    if (!names_ || told_of_.contains(slot)) return;
    told_of_.insert(slot);
    tell(missing_slot_notice(slot));
}

bool LiveSlotNaming::read_list(const ReadList& read, const Tell& tell) {
    const std::chrono::steady_clock::time_point started = now_();
    // Noted before the read, so a failing terminal is also left alone until the age bound has
    // passed.
    read_started_ = started;
    auto took = [&] { return std::chrono::duration<double>(now_() - started).count(); };
    try {
        SlotNames list = read();
        read_seconds_ = took();
        // Must run before the assignment below, which replaces the old list it compares with.
        if (names_) tell_changes(*names_, list, tell);
        names_ = std::move(list);
        return true;
    } catch (const TerminalError& e) {
        // A failed read counts too: one that waited long for its failure pushes the next attempt
        // further away.
        read_seconds_ = took();
        // Live capture goes on: a punch under its slot number beats no punch.
        // A lost connection shows at the next wait for an event.
        if (failure_told_) return false;
        failure_told_ = true;
        tell(std::string("the terminal's user list could not be read (") + e.what() +
             "), so punches that carry only a user slot are uploaded under the slot number instead of an " +
             "enrolment number until the list can be read");
        return false;
    }
}

bool LiveSlotNaming::too_old(std::chrono::steady_clock::time_point now) const {
    if (!read_started_) return true;
    // With the default ageing, a read of 0.1 s gives 2 s, raised to 5; one of 1 s gives 20 s; one
    // of 10 s gives 200 s, cut to 60.
    const double bound =
        std::min(ageing_.max_seconds, std::max(ageing_.min_seconds, ageing_.read_multiple * read_seconds_));
    return std::chrono::duration<double>(now - *read_started_).count() >= bound;
}

void LiveSlotNaming::tell_changes(const SlotNames& before, const SlotNames& now, const Tell& tell) {
    const std::vector<SlotChange> changes = now.changes_since(before);
    // Caps the single notices, so a list that changed throughout ends in one summary line with the
    // remaining count.
    const std::size_t told = std::min(changes.size(), slot_changes_told_per_read);
    for (std::size_t i = 0; i < told; ++i) tell(slot_change_notice(changes[i]));
    if (changes.size() > told) {
        tell(std::to_string(changes.size() - told) +
             " more user slots changed hands since the user list was last read; their punches are now "
             "uploaded under the new holders' enrolment numbers");
    }
}

bool LiveSlotNaming::take_reread(std::chrono::steady_clock::time_point now) {
    // A negative number of reads counts as none.
    const double full = std::max(0, budget_.reads);
    if (!budget_counted_) {
        rereads_left_ = full;
    } else if (budget_.seconds_per_read > 0) {  // 0: no more after the first ones
        const double waited = std::chrono::duration<double>(now - *budget_counted_).count();
        // Waiting earns fractions of a read, up to the full budget: with 3 reads and 60 s each, 0
        // left and 90 s waited give 1.5, so one read goes ahead and 0.5 stays.
        rereads_left_ = std::min(full, rereads_left_ + waited / budget_.seconds_per_read);
    }
    // Moved on even when the read is refused; the time waited is already in rereads_left_ and
    // would otherwise count twice.
    budget_counted_ = now;
    if (rereads_left_ < 1) return false;
    rereads_left_ -= 1;
    return true;
}

}  // namespace zk
