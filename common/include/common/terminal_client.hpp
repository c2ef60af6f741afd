// How the programs reach the terminals: the protocol client's interface.
// Only sync's workers use these names; new code names zk:: directly.
#pragma once

#include "zk/client.hpp"

namespace common {
using zk::AttendanceRecord;
using zk::Client;
using zk::ClientOptions;
using zk::Connection;
using zk::DateTime;
using zk::TerminalUser;
using zk::Transport;
}  // namespace common
