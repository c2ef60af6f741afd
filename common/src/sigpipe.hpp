// POSIX only: a peer that closes early must give a write error, not end the
// process by SIGPIPE.
#pragma once

namespace common::detail {

// Ignores SIGPIPE unless the program has a handler of its own for it.
void ignore_sigpipe();

}  // namespace common::detail
