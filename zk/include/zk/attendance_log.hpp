// The records of one attendance read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "zk/types.hpp"

namespace zk {

// Keeps the record bytes as read (at most the largest dataset, 64 MiB) and
// decodes a record each time one is asked for: a decoded record takes many
// times its bytes (an 8-byte one about 140), so a whole log of them did not
// fit a bounded memory. Copies share the bytes; the log cannot change.
class AttendanceLog {
public:
    struct Data;  // the bytes, their width, the user list's slot names (internal)

    AttendanceLog() = default;  // no records
    explicit AttendanceLog(std::shared_ptr<const Data> data);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Record `index` (below size()), in stored order. An 8-byte record is
    // named through the user list read with the log.
    AttendanceRecord operator[](std::size_t index) const;
    // Bytes per record; 0 when there are none.
    std::size_t width() const;
    // The records the terminal counted (its free sizes, asked before the
    // read); nullopt when it gave no count.
    std::optional<std::uint32_t> stored_count() const;

    // Yields the records decoded, one at a time.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = AttendanceRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = AttendanceRecord;

        Iterator(const AttendanceLog* log, std::size_t index) : log_(log), index_(index) {}
        AttendanceRecord operator*() const { return (*log_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const AttendanceLog* log_;
        std::size_t index_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    std::shared_ptr<const Data> data_;
};

// "stored 40, read 20" when the terminal's count differs from the records
// read; empty when they agree or there is no count.
std::string count_difference(const AttendanceLog& log);

// What records of this width hold as the client reads them, for the
// operator: "16-byte records (user number, time, punch state, verify
// type)"; only "24-byte records" for a width it does not read.
std::string describe_attendance_width(std::size_t width);

}  // namespace zk
