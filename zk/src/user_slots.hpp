// Choosing the slot for a new user (docs/protocol.md §12.2).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zk {

// The largest uid in use + 1 (1 when none); when that passes 0xFFFF or the
// capacity, the lowest unused uid from 1 within the capacity. Never 0.
// Throws TerminalError "no free user slot" when none is left or the terminal
// reports no free slots.
std::uint16_t choose_free_uid(const std::vector<std::uint16_t>& used, std::optional<std::uint32_t> capacity,
                              std::optional<std::uint32_t> free_slots);

}  // namespace zk
