#include <windows.h>

#include <atomic>

#include "common/console.hpp"

namespace common {
namespace {

std::atomic<bool> interrupt_seen{false};

// Windows ends the process as soon as a close or shutdown handler
// returns, and on its own after a few seconds anyway. Holding the handler
// gives the main thread that time to restore terminals and write its last
// lines; the process ends when main returns.
constexpr DWORD close_grace_ms = 20000;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            interrupt_seen.store(true);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            interrupt_seen.store(true);
            Sleep(close_grace_ms);
            return TRUE;
        case CTRL_LOGOFF_EVENT:
            // Only services get it, when any user logs off: sync goes on.
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void setup_console_utf8() {
    // Our text is UTF-8; without this the console shows the signs as mojibake.
    SetConsoleOutputCP(CP_UTF8);
}

void install_interrupt_handler() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupted() { return interrupt_seen.load(); }

void request_stop() { interrupt_seen.store(true); }

}  // namespace common
