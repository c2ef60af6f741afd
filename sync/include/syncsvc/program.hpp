// The program's entry: arguments first, then the service.
#pragma once

#include <ostream>
#include <string>

namespace syncsvc {

// Exit statuses, for service managers and scripts.
inline constexpr int exit_stopped = 0;       // stopped by Ctrl+C, SIGTERM or the service manager
inline constexpr int exit_cannot_start = 1;  // a setting is unusable, or no DEVICE_IP is set

// --help: what the service does, its settings and where they come from, the
// service address, where the log goes, the exit statuses.
std::string help_text();

// --help and --version print and return; anything else but no argument is
// a usage error (exit status 2) before anything is read or contacted.
int main_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace syncsvc
