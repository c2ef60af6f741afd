#include "live_slot_naming.hpp"

#include <algorithm>

#include "zk/errors.hpp"

namespace zk {
namespace {

constexpr std::size_t slot_count = 0x10000;  // uids are u16

}  // namespace

void LiveSlotNaming::name(AttendanceRecord& record, const ReadList& read, const Tell& tell) {
    if (!record.uid || (record.user_id && !record.user_id->empty())) return;
    const int uid = *record.uid;
    if (uid < 0 || uid >= static_cast<int>(slot_count)) return;
    const std::chrono::steady_clock::time_point now = now_();
    const bool due = too_old(now);
    const bool read_now = due && read_list(read, tell);
    std::optional<std::string> user_id = names_ ? names_->user_id_of(uid) : std::nullopt;
    // Slot 0 without a number names nobody: the record is dropped, not uploaded.
    if (!user_id && uid == 0) return;
    // A slot is marked once a list was read for it, so one the budget or a
    // failed read left out gets its read at a later punch.
    if (!user_id && read_now) {
        mark(reread_for_, uid);
    } else if (!user_id && !due && !is_marked(reread_for_, uid) && take_reread(now) &&
               read_list(read, tell)) {
        mark(reread_for_, uid);
        user_id = names_->user_id_of(uid);
    }
    if (user_id) {
        names_->name(record);
        return;
    }
    // Without any list the failure notice has said it for every slot.
    if (names_ && !is_marked(told_of_, uid)) {
        mark(told_of_, uid);
        tell(missing_slot_notice(uid));
    }
}

bool LiveSlotNaming::read_list(const ReadList& read, const Tell& tell) {
    const std::chrono::steady_clock::time_point started = now_();
    read_started_ = started;
    auto took = [&] { return std::chrono::duration<double>(now_() - started).count(); };
    try {
        SlotNames list = read();
        read_seconds_ = took();
        if (names_) tell_changes(*names_, list, tell);
        names_ = std::move(list);
        return true;
    } catch (const TerminalError& e) {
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
    const double bound =
        std::min(ageing_.max_seconds, std::max(ageing_.min_seconds, ageing_.read_multiple * read_seconds_));
    return std::chrono::duration<double>(now - *read_started_).count() >= bound;
}

void LiveSlotNaming::tell_changes(const SlotNames& before, const SlotNames& now, const Tell& tell) {
    const std::vector<SlotChange> changes = now.changes_since(before);
    const std::size_t told = std::min(changes.size(), changes_told_per_read);
    for (std::size_t i = 0; i < told; ++i) tell(slot_change_notice(changes[i]));
    // A roster run that refills many slots must not flood the log.
    if (changes.size() > told) {
        tell(std::to_string(changes.size() - told) +
             " more user slots changed hands since the user list was last read; their punches are now "
             "uploaded under the new holders' enrolment numbers");
    }
}

bool LiveSlotNaming::take_reread(std::chrono::steady_clock::time_point now) {
    const double full = std::max(0, budget_.reads);
    if (!budget_counted_) {
        rereads_left_ = full;
    } else if (budget_.seconds_per_read > 0) {  // 0: no more after the first ones
        const double waited = std::chrono::duration<double>(now - *budget_counted_).count();
        rereads_left_ = std::min(full, rereads_left_ + waited / budget_.seconds_per_read);
    }
    budget_counted_ = now;
    if (rereads_left_ < 1) return false;
    rereads_left_ -= 1;
    return true;
}

bool LiveSlotNaming::is_marked(const std::vector<bool>& slots, int uid) {
    return !slots.empty() && slots[static_cast<std::size_t>(uid)];
}

void LiveSlotNaming::mark(std::vector<bool>& slots, int uid) {
    if (slots.empty()) slots.resize(slot_count);  // 8 KiB, only once a slot is missing
    slots[static_cast<std::size_t>(uid)] = true;
}

}  // namespace zk
