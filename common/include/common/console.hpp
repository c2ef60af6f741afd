// The console: UTF-8 output, and Ctrl+C (SIGINT, SIGTERM on POSIX; the
// console control handler on Windows) turned into a flag the main thread polls.
#pragma once

namespace common {

// Makes the console take UTF-8 (a no-op where it already does).
void setup_console_utf8();
// Installs the interrupt handler; it only sets the flag read by interrupted().
void install_interrupt_handler();
bool interrupted();
// Sets the same flag, for a stop that comes another way (a Windows service
// manager's stop control).
void request_stop();

}  // namespace common
