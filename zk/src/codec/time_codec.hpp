// The terminal's two time encodings (docs/protocol.md §15.1, §15.2).
#pragma once

#include <cstdint>
#include <optional>

#include "zk/types.hpp"

namespace zk::codec {

// Packed u32 of stored records; nullopt when the value is no real date
// (months count 31 days on the wire, so 31 February is representable).
std::optional<DateTime> decode_packed_time(std::uint32_t value);
// The exact inverse; the caller passes a time with year 2000..2136.
std::uint32_t encode_packed_time(const DateTime& time);

// Six bytes YY MM DD hh mm ss of live events; nullopt when no real date.
std::optional<DateTime> decode_event_time(const std::uint8_t* six);

}  // namespace zk::codec
