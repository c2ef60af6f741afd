// The whole tool: arguments, start-up, then the run. Returns the process
// exit status.
#pragma once

#include <ostream>
#include <string>

#include "roster/roster_type.hpp"

namespace roster {

// Exit statuses, for scheduled tasks and scripts.
inline constexpr int exit_completed = 0;       // every entry written (or the preview printed)
inline constexpr int exit_failed = 1;          // stopped at "Error:"; the terminal was restored
inline constexpr int exit_bad_settings = 2;    // usage or settings error; nothing was contacted
inline constexpr int exit_entries_failed = 3;  // completed, but some entries could not be written
// The operator stopped the run (Ctrl+C, SIGTERM, the console closed); the
// terminal was restored. As a shell reports Ctrl+C.
inline constexpr int exit_interrupted = 130;

// The program's name for each roster type.
std::string program_name(RosterType type);

// --help: what the tool does, its settings and where they come from, the
// service address, the exit statuses.
std::string help_text(RosterType type);

int run_tool(RosterType type, int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace roster
