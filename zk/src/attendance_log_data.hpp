// What an AttendanceLog holds, for the session that makes one.
#pragma once

#include <cstdint>
#include <optional>

#include "codec/byte_reader.hpp"
#include "dataset_bytes.hpp"
#include "slot_history.hpp"
#include "slot_names.hpp"
#include "zk/attendance_log.hpp"

namespace zk {

struct AttendanceLog::Data {
    DatasetBytes dataset;
    codec::ByteView records;  // within dataset, after its 4-byte byte count: no second copy
    std::size_t width = 0;    // divides records.size
    SlotNames names;          // 8-byte records: slot -> enrolment number
    LogEras eras;             // 8-byte records an earlier holder of their slot made
    std::optional<std::uint32_t> stored;
};

}  // namespace zk
