// A run of sync: start-up, then the workers until the operator's interrupt.
#pragma once

#include <optional>
#include <string>

#include "syncsvc/folder_lock.hpp"
#include "syncsvc/settings.hpp"

namespace syncsvc {

// Seconds the supervisor waits for each worker once stopping, counted for
// all of them from the stop.
inline constexpr double worker_join_limit_seconds = 5.0;

// The program: start-up, banner, supervisor. Returns the exit status; ends
// the process itself when workers had to be abandoned.
int run();

// run() in two steps and without its ending, for a caller that reports a
// failed start before anything runs and the stop before the process ends
// (the Windows service). Start-up with its
// lines logged: the settings, or, when start-up failed, the reason, which
// is then logged ("Cannot start: ...") and written to status.json. First
// of all the working folder is locked: a second sync there is refused
// before it writes anything but that line (the status.json is the other's).
// Keep the result while the run lasts: it holds the lock.
struct StartUp {
    std::optional<Settings> settings;
    std::string failure;
    std::optional<FolderLock> lock;
};
StartUp read_start_settings();
// The banner, the supervisor and the final status.json; with no terminal
// the start failure is written to status.json. When workers were
// abandoned, the caller must end the process with end_abandoning_workers()
// instead of returning from main.
struct RunOutcome {
    int status = 0;
    bool workers_abandoned = false;
};
RunOutcome run_started(const Settings& settings);
// With no terminal there is nothing to watch: logs so and returns why the
// run cannot go on, naming the file to fix; nullopt when there is one.
std::optional<std::string> no_terminal_reason(const Settings& settings);

[[noreturn]] void end_abandoning_workers(int status);

}  // namespace syncsvc
