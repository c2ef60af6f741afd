// The zksim program: options, generated data, the console loop.
#pragma once

#include <iosfwd>

namespace zksim {

// Runs until "quit" on stdin, end of stdin is ignored, or stop_requested()
// turns true (signals). Returns the exit status.
int run_program(int argc, char** argv, bool (*stop_requested)());

}  // namespace zksim
