// Starts the workers, waits for the operator's interrupt, stops them.
#pragma once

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
[[noreturn]] void end_abandoning_workers(int status);

}  // namespace syncsvc
