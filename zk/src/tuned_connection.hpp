// A Connection whose session has non-default tuning: for our own tests,
// which need shorter waits than a terminal in the field is given. Apart from
// session.hpp so that the session stays below the public client it serves.
#pragma once

#include "session.hpp"
#include "zk/client.hpp"

namespace zk {

Connection open_connection(const ClientOptions& options, const SessionTuning& tuning);

}  // namespace zk
