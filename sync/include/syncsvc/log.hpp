// The service's one log writer: console and a log file, one lock, never throws.
#pragma once

#include <string>

namespace syncsvc {

// Writes "[time text] message" to standard output and appends it as a line to
// `filename` (opened and closed for each entry). A file failure is reported
// on the console as "[LOG ERROR] ..." and otherwise ignored.
void log_message(const std::string& message, const std::string& filename = "log.txt") noexcept;

}  // namespace syncsvc
