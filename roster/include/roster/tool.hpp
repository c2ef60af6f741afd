// The whole tool: start-up, then the run. Returns the process exit status.
#pragma once

#include <ostream>

#include "roster/roster_type.hpp"

namespace roster {

// Exit status when start-up refuses the settings (the terminal is not contacted).
inline constexpr int exit_bad_settings = 2;

// Exit status when the operator stopped the run (Ctrl+C, SIGTERM, the
// console closed); the terminal was restored. As a shell reports Ctrl+C.
inline constexpr int exit_interrupted = 130;

// 0 for every path the run handles; exit_bad_settings when a setting is
// unusable; exit_interrupted when the operator stopped the run.
int run_tool(RosterType type, std::ostream& out, std::ostream& err);

}  // namespace roster
