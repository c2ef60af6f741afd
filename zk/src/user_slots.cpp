/*
 * Tries the uid past the highest first and scans for a gap only when that exceeds the limit.
 */
#include "user_slots.hpp"

#include <algorithm>

#include "zk/errors.hpp"

namespace zk {

std::uint16_t choose_free_uid(const std::vector<std::uint16_t>& used, std::optional<std::uint32_t> capacity,
                              std::optional<std::uint32_t> free_slots) {
    if (free_slots && *free_slots == 0) throw TerminalError("no free user slot: the terminal reports 0 free");
    const std::uint32_t limit = std::min<std::uint32_t>(0xFFFF, capacity.value_or(0xFFFF));
    // "+ 1" rather than a gap: a just-deleted slot may still hold templates.
    std::uint32_t next = used.empty() ? 1 : std::uint32_t{*std::max_element(used.begin(), used.end())} + 1;
    // next has 32 bits, so 65535 + 1 is 65536 and fails here instead of wrapping to 0.
    if (next <= limit) return static_cast<std::uint16_t>(next);
    std::vector<bool> taken(limit + 1, false);
    for (std::uint16_t uid : used) {
        // A uid above the limit would index past the end of taken.
        if (uid <= limit) taken[uid] = true;
    }
    // With used {1, 3} and capacity 3, next is 4, so this returns 2.
    for (std::uint32_t uid = 1; uid <= limit; ++uid) {
        if (!taken[uid]) return static_cast<std::uint16_t>(uid);
    }
    throw TerminalError("no free user slot: all " + std::to_string(limit) + " slots are in use");
}

}  // namespace zk
