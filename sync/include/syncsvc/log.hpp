// The service's one log writer: console and a log file, one lock, never throws.
#pragma once

#include <cstdint>
#include <string>

#include "syncsvc/severity.hpp"
#include "syncsvc/state_files.hpp"

namespace syncsvc {

inline constexpr double default_log_max_mb = 10;
inline constexpr int default_log_files = 5;
inline constexpr std::uint64_t bytes_per_mb = 1024 * 1024;

// When an entry would take the log file past max_bytes, the file becomes
// "<file>.1", older ones move up to "<file>.<files>" (the oldest is removed)
// and the entry starts a new file. An entry is never split: one larger than
// max_bytes fills a file of its own.
struct LogLimits {
    std::uint64_t max_bytes = static_cast<std::uint64_t>(default_log_max_mb * bytes_per_mb);
    int files = default_log_files;
};

// The limits hold from the first entry on (the defaults until start-up has
// read LOG_MAX_MB and LOG_FILES); set them before any worker thread exists.
// Both are at least 1.
void set_log_limits(const LogLimits& limits) noexcept;
LogLimits log_limits() noexcept;

// Writes "[time text] message" to standard output and appends it as a line to
// `filename` (opened and closed for each entry). A file failure is reported
// on the console as "[LOG ERROR] ..." and otherwise ignored. A rotation that
// fails is reported once (until one succeeds again); the entries then go on
// into `filename`.
void log_message(const std::string& message, const std::string& filename = log_file_name) noexcept;
// The same, the message opened by the sign of its severity ("⚠️ ...").
void log_message(Severity severity, const std::string& message) noexcept;

// Writes the entry as log_message does, and then no more entries at all: the
// last line of a run, which nothing a worker still running writes may follow.
void log_last_message(const std::string& message, const std::string& filename = log_file_name) noexcept;

}  // namespace syncsvc
