/*
 * Reads the process-wide SIGPIPE action first and switches it to ignored only while it is the
 * default, so a repeated call changes nothing.
 */
#include <csignal>

#include "sigpipe.hpp"

namespace common::detail {

void ignore_sigpipe() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    }
}

}  // namespace common::detail
