// The body of an attendance upload (table=ATTLOG): one punch per line,
// fields separated by TAB: PIN, time, punch state, verify method, then
// fields sync does not use (work code, reserved, mask, temperature, time
// offset, extended data), as many as the firmware sends.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "zk/types.hpp"

namespace syncsvc::push {

// Batches of 128 records are what terminals send; 32 times that is no
// terminal's batch, and it bounds the uploads one request can start.
inline constexpr std::size_t max_attlog_lines = 4096;
// A PIN is an enrolment number of a few digits (24 characters at most on
// any terminal seen); a longer one is a torn or foreign line.
inline constexpr std::size_t max_pin_bytes = 64;
// PIN, time, punch state, verify: a line with fewer was cut off, and a
// guess at the missing event would upload a wrong one.
inline constexpr std::size_t min_attlog_fields = 4;

// A line that is read as a punch, with its line number (from 1).
struct PushedPunch {
    std::size_t line = 0;
    zk::AttendanceRecord record;  // user_id, timestamp, punch, status
};

// A line that is no punch: its number and why.
struct UnreadableLine {
    std::size_t line = 0;
    std::string reason;
};

struct AttlogBatch {
    std::vector<PushedPunch> punches;
    std::vector<UnreadableLine> unreadable;

    // Lines the answer counts as processed: punches and unreadable lines
    // (a blank line is neither).
    std::size_t lines() const { return punches.size() + unreadable.size(); }
};

// The whole batch is refused: it holds more than max_attlog_lines lines.
struct AttlogTooLong {};

// LF or CR LF line ends; a last line without its LF counts; blank lines
// are skipped.
std::variant<AttlogBatch, AttlogTooLong> parse_attlog(const std::string& body);

}  // namespace syncsvc::push
