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

struct RunTarget {
    const zk::Client& client;
    std::string shown_address;  // "DEVICE_IP:DEVICE_PORT" for the connected line
};

// Handles every failure itself: the caller only decides the exit status.
// Returns true when the completed message was printed.
bool mirror_run(const RunTarget& target, const RosterSource& download, std::ostream& out);

}  // namespace roster
