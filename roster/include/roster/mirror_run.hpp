// The run: mirror the roster onto one terminal with the terminal disabled,
// restoring it on every path. Progress goes to `out`, one line per step.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "roster/roster_download.hpp"
#include "zk/client.hpp"

namespace roster {

using RosterSource = std::function<Roster()>;
// True once the operator asked the run to stop (Ctrl+C and the like).
using InterruptCheck = std::function<bool()>;

struct RunTarget {
    const zk::Client& client;
    std::string shown_address;  // "DEVICE_IP:DEVICE_PORT" for the connected line
};

enum class RunOutcome {
    completed,                // the completed message was printed, every entry written
    completed_with_failures,  // completed, but some entries could not be written
    failed,                   // the run stopped at an error line
    interrupted,              // the operator stopped it; the terminal was restored
};

// Handles every failure itself: the caller only decides the exit status.
// `interrupted` is looked at between terminal requests, never during one, so
// an interrupt always finds the terminal in a state that can be restored.
RunOutcome mirror_run(
    const RunTarget& target, const RosterSource& download, std::ostream& out,
    const InterruptCheck& interrupted = [] { return false; });

// The preview: reads the terminal's users and the roster and prints what a
// run would delete, rewrite and insert, in the run's line forms marked
// "[preview]", then the counts. Never disables the terminal, changes nothing.
// Returns completed, failed or interrupted.
RunOutcome preview_run(
    const RunTarget& target, const RosterSource& download, std::ostream& out,
    const InterruptCheck& interrupted = [] { return false; });

}  // namespace roster
