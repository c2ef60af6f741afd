/*
 * Serves attendance records out of shared raw bytes. The constructor checks that the bytes divide
 * evenly by the width, size() derives the record count from those two, and indexing relies on both
 * to locate a record and choose its decoder. A slot-only record is then named through the eras or,
 * where none applies, through the slot names kept beside the bytes.
 */
#include "zk/attendance_log.hpp"

#include <stdexcept>
#include <utility>

#include "attendance_log_data.hpp"
#include "codec/record_forms.hpp"
#include "zk/errors.hpp"

namespace zk {

AttendanceLog::AttendanceLog(std::shared_ptr<const Data> data) : data_(std::move(data)) {
    // Width 0 passes unchecked because it stands for a log without records; size() tests for it
    // again before dividing.
    if (data_ && data_->width != 0 && data_->records.size % data_->width != 0) {
        throw ProtocolError(std::to_string(data_->records.size) +
                            " record bytes are no multiple of the width " + std::to_string(data_->width));
    }
}

std::size_t AttendanceLog::size() const {
    return data_ && data_->width != 0 ? data_->records.size / data_->width : 0;
}

AttendanceRecord AttendanceLog::operator[](std::size_t index) const {
    if (index >= size()) {
        throw std::out_of_range("attendance record " + std::to_string(index) + " of " +
                                std::to_string(size()));
    }
    const std::size_t width = data_->width;
    const codec::AttendanceForm& form = codec::attendance_form(width);
    // No length check per record: the constructor found the bytes a multiple of the width.
    AttendanceRecord record = form.decode(data_->records.data + index * width);
    if (form.slot_only && record.uid) {
        // The index is part of the lookup, so one slot can resolve to different people at
        // different places in the log. An era whose holder is an empty text leaves the record with
        // its slot and no enrolment number added.
        const LogEras::Era* era = data_->eras.find(static_cast<std::uint16_t>(*record.uid), index);
        if (!era) {
            data_->names.name(record);
        } else if (!era->holder) {
            record.uid.reset();  // who made it is unknown: no person, so it is not uploaded
        } else if (!era->holder->empty()) {
            record.user_id = *era->holder;
        }
    }
    return record;
}

std::size_t AttendanceLog::width() const { return data_ ? data_->width : 0; }

std::optional<std::uint32_t> AttendanceLog::stored_count() const {
    return data_ ? data_->stored : std::nullopt;
}

std::string count_difference(const AttendanceLog& log) {
    const std::optional<std::uint32_t> stored = log.stored_count();
    if (!stored || *stored == log.size()) return {};
    return "stored " + std::to_string(*stored) + ", read " + std::to_string(log.size());
}

std::string describe_attendance_width(std::size_t width) {
    const codec::AttendanceForm* form = codec::find_attendance_form(width);
    return std::to_string(width) + "-byte records" + (form ? form->shown : "");
}

}  // namespace zk
