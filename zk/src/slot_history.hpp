// Naming the records of an 8-byte log by the holder of each slot at the
// time of the punch, from what the reads before this one saw.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/byte_reader.hpp"
#include "slot_names.hpp"
#include "zk/slot_history.hpp"

namespace zk {

// A stretch of one slot's stored records that belongs to an earlier holder.
struct SlotEra {
    std::uint16_t slot = 0;
    // The packed time of the stretch's newest record. A log appends and
    // drops from its oldest end, so the last record of the slot with this
    // time ends the stretch wherever the log now starts, and whatever the
    // terminal's clock did since; record indexes would move.
    std::uint32_t last_time = 0;
    // Its enrolment number; nullopt when who made them is unknown (stored
    // between two reads of the list, before or after the slot changed hands).
    std::optional<std::string> holder;
};

struct SlotHistory::State {
    bool has_read = false;
    SlotNames list;  // of the last read
    // By slot: the time of its newest record in the last read, when the
    // list's holder made it (no era of the slot covers it).
    std::vector<std::pair<std::uint16_t, std::uint32_t>> newest;
    std::vector<SlotEra> eras;  // by slot, oldest first
};

// The eras found in one log, by record index.
class LogEras {
public:
    struct Era {
        std::uint16_t slot;
        std::uint32_t last_index;  // the era's records are the slot's up to this one
        std::optional<std::string> holder;
    };
    LogEras() = default;
    explicit LogEras(std::vector<Era> eras) : eras_(std::move(eras)) {}

    // The era of record `index` of `slot`; nullptr when the list read with
    // the log names it.
    const Era* find(std::uint16_t slot, std::size_t index) const;

private:
    std::vector<Era> eras_;  // by slot, then index
};

// Holders kept per slot: a slot that changed hands more often while the log
// still keeps punches of each holder names its oldest ones nobody.
constexpr std::size_t max_eras_per_slot = 4;

// Scans the 8-byte records once against `names` (the list read with them)
// and what `state` kept (may be null: the list alone names them), tells the
// operator of changed hands and of slots the list lacks, updates `state`
// for the next read and returns the eras for naming the records.
LogEras follow_slots(SlotHistory::State* state, const SlotNames& names, codec::ByteView records,
                     const std::function<void(const std::string&)>& tell);

}  // namespace zk
