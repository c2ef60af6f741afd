/*
 * Turns SIGINT and SIGTERM into a flag that the program polls through interrupted();
 * request_stop() sets the same flag from code, and nothing here clears it.
 */
#include <atomic>
#include <csignal>

#include "common/console.hpp"
#include "sigpipe.hpp"

namespace common {
namespace {

std::atomic<bool> interrupt_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_interrupt(int) { interrupt_seen.store(true); }

}  // namespace

void setup_console_utf8() {
    // POSIX terminals take the UTF-8 bytes we write as they are.
}

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a blocking call can return early with EINTR when the signal comes.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    detail::ignore_sigpipe();
}

bool interrupted() { return interrupt_seen.load(); }

void request_stop() { interrupt_seen.store(true); }

}  // namespace common
