// The program's entry: arguments first, then the service.
#pragma once

#include <ostream>
#include <string>

#include "syncsvc/exit_status.hpp"

namespace syncsvc {

// --help: what the service does, its settings and where they come from, the
// service address, where the log goes, the exit statuses.
std::string help_text();

// --help and --version print and return; anything else but no argument is
// a usage error (exit status 2) before anything is read or contacted.
int main_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace syncsvc
