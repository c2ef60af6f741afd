// Starts the workers, waits for the operator's interrupt, stops them.
#pragma once

#include <optional>
#include <string>

#include "syncsvc/folder_lock.hpp"
#include "syncsvc/settings.hpp"
#include "syncsvc/stop_flag.hpp"

namespace syncsvc {

// Seconds the supervisor waits for each worker once stopping, counted for
// all of them from the stop.
inline constexpr double worker_join_limit_seconds = 5.0;

struct SupervisorOutcome {
    // Workers that did not finish in time; they still run (detached) and
    // must be abandoned by ending the process.
    int abandoned = 0;
    // False when the system refused a worker thread: the workers started
    // before it were stopped at once, as on an interrupt.
    bool all_started = true;
};
SupervisorOutcome start_all(const Settings& settings, StopFlag& stop);

// The program: start-up, banner, supervisor. Returns the exit status; ends
// the process itself when workers had to be abandoned.
int run();

// run() without its ending, for a caller that reports the stop first (the
// Windows service): when workers were abandoned, the caller must end the
// process with end_abandoning_workers() instead of returning from main.
struct RunOutcome {
    int status = 0;
    bool workers_abandoned = false;
};
RunOutcome run_until_stopped();

// run_until_stopped() in two steps, for a caller that reports a failed
// start before anything runs (the Windows service). Start-up with its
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
// the start failure is written to status.json.
RunOutcome run_started(const Settings& settings);
// Why a run without a terminal cannot go on, naming the file to fix.
std::string no_device_ip_reason(const Settings& settings);

[[noreturn]] void end_abandoning_workers(int status);

}  // namespace syncsvc
