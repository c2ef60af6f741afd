#include "slot_history.hpp"

#include <algorithm>
#include <cstdio>

#include "codec/attendance_layout.hpp"
#include "codec/time_codec.hpp"
#include "zk/wire_constants.hpp"

namespace zk {

SlotHistory::SlotHistory() : state_(std::make_unique<State>()) {}
SlotHistory::~SlotHistory() = default;
SlotHistory::SlotHistory(SlotHistory&&) noexcept = default;
SlotHistory& SlotHistory::operator=(SlotHistory&&) noexcept = default;

const LogEras::Era* LogEras::find(std::uint16_t slot, std::size_t index) const {
    auto at = std::lower_bound(eras_.begin(), eras_.end(), slot,
                               [](const Era& era, std::uint16_t s) { return era.slot < s; });
    for (; at != eras_.end() && at->slot == slot; ++at) {
        if (index <= at->last_index) return &*at;
    }
    return nullptr;
}

namespace {

constexpr std::uint32_t none = 0xFFFFFFFFu;

std::string holder_text(const std::optional<std::string>& user_id) {
    if (!user_id) return "no one";
    return user_id->empty() ? "a user without an enrolment number" : *user_id;
}

std::string time_text(std::uint32_t packed) {
    const std::optional<DateTime> t = codec::decode_packed_time(packed);
    if (!t) return "a time that is no real date";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
                  t->minute, t->second);
    return text;
}

struct Change {
    std::uint16_t slot;
    std::string before;
    std::optional<std::string> now;  // nullopt: the slot was emptied
};

// One pass over the records: where each slot's records end and where each era ends.
struct Scan {
    std::vector<std::uint32_t> last_index = std::vector<std::uint32_t>(slot_count, none);
    std::vector<std::uint32_t> last_time = std::vector<std::uint32_t>(slot_count, 0);
    std::vector<std::uint16_t> appearance;      // slots in the order of their first record
    std::vector<std::uint32_t> era_last_index;  // per era; none when the log no longer holds it
};

Scan scan(codec::ByteView records, const std::vector<SlotEra>& eras) {
    Scan s;
    s.era_last_index.assign(eras.size(), none);
    std::vector<std::int32_t> first_era;  // by slot; only when there are eras
    if (!eras.empty()) {
        first_era.assign(slot_count, -1);
        for (std::size_t k = eras.size(); k-- > 0;) first_era[eras[k].slot] = static_cast<std::int32_t>(k);
    }
    const std::size_t count = records.size / wire::attendance_record_slot;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* record = records.data + i * wire::attendance_record_slot;
        const std::uint16_t slot = codec::load_u16le(record + codec::layout::Slot::uid);
        const std::uint32_t time = codec::load_u32le(record + codec::layout::Slot::time);
        if (s.last_index[slot] == none) s.appearance.push_back(slot);
        s.last_index[slot] = static_cast<std::uint32_t>(i);
        s.last_time[slot] = time;
        if (first_era.empty() || first_era[slot] < 0) continue;
        for (auto k = static_cast<std::size_t>(first_era[slot]); k < eras.size() && eras[k].slot == slot;
             ++k) {
            if (eras[k].last_time == time) s.era_last_index[k] = static_cast<std::uint32_t>(i);
        }
    }
    return s;
}

}  // namespace

LogEras follow_slots(SlotHistory::State* state, const SlotNames& names, codec::ByteView records,
                     const std::function<void(const std::string&)>& tell) {
    std::vector<SlotEra> eras;
    std::vector<Change> changes;
    if (state && state->has_read) {
        eras = std::move(state->eras);
        const auto& before = state->list.entries();
        for (std::size_t i = 0; i < before.size(); ++i) {
            const auto& [slot, held] = before[i];
            if (i > 0 && before[i - 1].first == slot) continue;  // the first record for a slot counts
            std::optional<std::string> now = names.user_id_of(slot);
            if (now == held) continue;
            changes.push_back({slot, held, now});
            auto newest =
                std::lower_bound(state->newest.begin(), state->newest.end(), slot,
                                 [](const auto& entry, std::uint16_t s) { return entry.first < s; });
            // Its punches seen at the last read were the earlier holder's.
            if (newest != state->newest.end() && newest->first == slot)
                eras.push_back({slot, newest->second, held});
        }
        std::stable_sort(eras.begin(), eras.end(),
                         [](const SlotEra& a, const SlotEra& b) { return a.slot < b.slot; });
    }
    const Scan found = scan(records, eras);

    // The eras this log still holds, their ends in stored order; an end
    // found past a later era's (a clock set back to that very second) is
    // no stretch of its own.
    struct Kept {
        SlotEra era;
        std::uint32_t last_index;
    };
    std::vector<Kept> kept;
    for (std::size_t k = 0; k < eras.size(); ++k) {
        if (found.era_last_index[k] == none) continue;  // its records left the log
        while (!kept.empty() && kept.back().era.slot == eras[k].slot &&
               kept.back().last_index >= found.era_last_index[k]) {
            kept.pop_back();
        }
        kept.push_back({std::move(eras[k]), found.era_last_index[k]});
    }
    // By slot: its newest era in `kept`.
    std::vector<std::uint32_t> newest_kept(kept.empty() && changes.empty() ? 0 : slot_count, none);
    for (std::size_t k = 0; k < kept.size(); ++k)
        newest_kept[kept[k].era.slot] = static_cast<std::uint32_t>(k);
    auto newest_era_end = [&](std::uint16_t slot) -> std::optional<std::uint32_t> {
        if (newest_kept.empty() || newest_kept[slot] == none) return std::nullopt;
        return kept[newest_kept[slot]].last_index;
    };

    // Records of a changed slot stored since the last read: the list was
    // read then and now, and the slot changed hands somewhere between.
    // Counted in one more pass over the records, for the changed slots only.
    struct Unsure {
        std::uint32_t from = none;  // the first index that may hold one
        std::size_t count = 0;
        std::uint32_t first_time = 0;
    };
    std::vector<Unsure> unsure(changes.empty() ? 0 : slot_count);
    std::uint32_t scan_from = none;
    for (const Change& c : changes) {
        const std::optional<std::uint32_t> kept_end = newest_era_end(c.slot);
        const std::uint32_t last = found.last_index[c.slot];
        if (last == none || (kept_end && last <= *kept_end)) continue;
        unsure[c.slot].from = kept_end ? *kept_end + 1 : 0;
        scan_from = std::min(scan_from, unsure[c.slot].from);
    }
    const std::size_t count = records.size / wire::attendance_record_slot;
    for (std::size_t i = scan_from; scan_from != none && i < count; ++i) {
        const std::uint8_t* record = records.data + i * wire::attendance_record_slot;
        Unsure& u = unsure[codec::load_u16le(record + codec::layout::Slot::uid)];
        if (u.from == none || i < u.from) continue;
        if (u.count++ == 0) u.first_time = codec::load_u32le(record + codec::layout::Slot::time);
    }
    std::vector<std::string> told;
    for (const Change& c : changes) {
        std::string line = "user slot " + std::to_string(c.slot) + " changed hands (" +
                           holder_text(c.before) + " → " + holder_text(c.now) + ")";
        // The era just added for the earlier holder, when the log still holds its punches.
        if (newest_era_end(c.slot)) {
            const Kept& newest = kept[newest_kept[c.slot]];
            if (newest.era.holder == c.before)
                line += ": its punches up to " + time_text(newest.era.last_time) + " stay with " +
                        holder_text(c.before);
        }
        const Unsure& u = unsure[c.slot];
        if (u.count > 0) {
            line += "; its " + std::to_string(u.count) + (u.count == 1 ? " punch" : " punches") + " from " +
                    time_text(u.first_time) + " to " + time_text(found.last_time[c.slot]) +
                    " are not uploaded: they were stored between two reads of the user list, so whether " +
                    holder_text(c.before) + " or " + holder_text(c.now) +
                    " made them is unknown (the live listener forwarded them as they happened, if it was "
                    "connected)";
            kept.push_back({{c.slot, found.last_time[c.slot], std::nullopt}, found.last_index[c.slot]});
        }
        told.push_back(std::move(line));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.era.slot < b.era.slot; });
    // Past the bound the oldest holders of a slot become unknown, merged.
    for (std::size_t begin = 0; begin < kept.size();) {
        std::size_t end = begin;
        while (end < kept.size() && kept[end].era.slot == kept[begin].era.slot) ++end;
        std::size_t drop = 0;
        for (std::size_t n = end - begin; n > max_eras_per_slot; --n) {
            kept[begin + drop + 1].era.holder.reset();
            ++drop;
        }
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(begin),
                   kept.begin() + static_cast<std::ptrdiff_t>(begin + drop));
        begin = end - drop;
    }
    for (std::size_t k = 0; k < kept.size(); ++k)
        newest_kept[kept[k].era.slot] = static_cast<std::uint32_t>(k);

    const std::size_t shown = std::min(told.size(), slot_changes_told_per_read);
    for (std::size_t i = 0; i < shown; ++i) tell(told[i]);
    if (told.size() > shown) {
        tell(std::to_string(told.size() - shown) +
             " more user slots changed hands since the user list was last read; their punches stored before "
             "that read stay with the earlier holders");
    }
    // The slots the list lacks are told now, once each in the order of the
    // records, so the notices come with the read, before any is forwarded;
    // a slot whose records all belong to earlier holders needs no notice.
    for (std::uint16_t slot : found.appearance) {
        // Slot 0 names nobody (sync drops the record); the odd-record notice tells of it.
        if (slot == 0 || names.user_id_of(slot)) continue;
        const std::optional<std::uint32_t> end = newest_era_end(slot);
        if (!end || found.last_index[slot] > *end) tell(missing_slot_notice(slot));
    }

    std::vector<LogEras::Era> log_eras;
    log_eras.reserve(kept.size());
    for (const Kept& k : kept) log_eras.push_back({k.era.slot, k.last_index, k.era.holder});
    if (state) {
        state->has_read = true;
        state->list = names;
        state->newest.clear();
        for (std::size_t slot = 0; slot < slot_count; ++slot) {
            const std::uint32_t last = found.last_index[slot];
            if (last == none) continue;
            const auto s = static_cast<std::uint16_t>(slot);
            const std::optional<std::uint32_t> end = newest_era_end(s);
            if (!end || last > *end) state->newest.emplace_back(s, found.last_time[slot]);
        }
        state->eras.clear();
        for (Kept& k : kept) state->eras.push_back(std::move(k.era));
    }
    return LogEras(std::move(log_eras));
}

}  // namespace zk
