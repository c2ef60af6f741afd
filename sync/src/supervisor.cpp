#include "syncsvc/supervisor.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <vector>

#include "base/seconds.hpp"
#include "base/text.hpp"
#include "common/allocator.hpp"
#include "common/console.hpp"
#include "deadline_thread.hpp"
#include "syncsvc/exit_status.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/push/options_answer.hpp"
#include "syncsvc/push_receiver.hpp"
#include "syncsvc/state_files.hpp"
#include "syncsvc/status_page.hpp"
#include "syncsvc/stop_flag.hpp"
#include "syncsvc/workers.hpp"

namespace syncsvc {
namespace {

// The idle wait wakes once a second to look for the operator's interrupt,
// keeps the status file fresh and gives back what finished passes freed.
void wait_for_interrupt(const StopFlag& stop, StatusWriter& status) {
    while (!stop.is_set() && !common::interrupted()) {
        status.maybe_write();
        common::release_free_memory_if_asked();
        stop.wait_for(std::chrono::seconds(1));
    }
}

// Starts both workers of every terminal; false, with the reason logged,
// when the system refuses a thread.
bool start_workers(const Settings& settings, const StopFlag& stop, std::vector<DeadlineThread>& workers) {
    for (const std::string& ip : settings.device_ips) {
        const char* which = "live listener";
        try {
            workers.emplace_back([&settings, &stop, ip] { device_listener(settings, stop, ip); });
            which = "backfill worker";
            workers.emplace_back([&settings, &stop, ip] { old_data_sync(settings, stop, ip); });
        } catch (const std::system_error& e) {
            // A process or container limit on threads, or more terminals than
            // this PC can run: going on would leave terminals unwatched unseen.
            log_message("Cannot start the " + std::string(which) + " thread for device " + ip + ": " +
                        e.what() + ". The system refuses a new thread after " +
                        std::to_string(workers.size()) + " worker threads for " +
                        std::to_string(settings.device_ips.size()) +
                        " terminals (a limit on threads or processes, or too little memory); stopping "
                        "the workers: raise the limit for this program or split DEVICE_IP between "
                        "several installations");
            return false;
        }
        log_message("Started threads for device " + ip);
    }
    return true;
}

struct SupervisorOutcome {
    // Workers that did not finish in time; they still run (detached) and
    // must be abandoned by ending the process.
    int abandoned = 0;
    // False when the system refused a worker thread: the workers started
    // before it were stopped at once, as on an interrupt.
    bool all_started = true;
    // Why the run could not start at all (the push receiver's port), already
    // logged; empty when it started.
    std::string start_failure;
};

bool is_polled(const Settings& settings, const std::string& push_entry) {
    for (const std::string& ip : settings.device_ips) {
        if (base::ascii_lower(ip) == base::ascii_lower(push_entry)) return true;
    }
    return false;
}

// Listens on PUSH_PORT before any worker starts. A port that cannot be
// listened on fails the start: running the polled terminals alone would
// leave the pushing ones unheard with nothing but a log line to show it,
// while a failed start is seen by the service manager and by --status.
std::unique_ptr<PushReceiver> open_receiver(const Settings& settings, std::string& failure) {
    if (!settings.push.enabled()) return nullptr;
    for (const std::string& ip : settings.push.devices)
        health().add_push_terminal(ip, is_polled(settings, ip), push::poll_delay_seconds);
    try {
        return std::make_unique<PushReceiver>(settings);
    } catch (const PushStartError& e) {
        failure = std::string("the push receiver cannot start: ") + e.what();
        log_message("Cannot start: " + failure);
        return nullptr;
    }
}

// Starts accepting; false, with the reason logged, when the system refuses
// its threads.
bool start_receiver(const Settings& settings, PushReceiver& receiver) {
    try {
        receiver.start();
    } catch (const std::system_error& e) {
        log_message(Severity::error, std::string("Cannot start the push receiver's threads: ") + e.what() +
                                         "; stopping the workers");
        return false;
    }
    std::string names;
    for (const std::string& ip : settings.push.devices) names += (names.empty() ? "" : ", ") + ip;
    log_message("Push receiver listening on " + settings.push.bind + ":" +
                std::to_string(*settings.push.port) + " for " + std::to_string(settings.push.devices.size()) +
                (settings.push.devices.size() == 1 ? " terminal: " : " terminals: ") + names);
    return true;
}

// Listens on STATUS_PORT before any worker starts. Unlike the receiver's,
// a port that cannot be listened on does not stop the start: the page only
// shows, and no punch depends on it; the line says why and what to do.
std::unique_ptr<StatusPage> open_status_page(const Settings& settings) {
    if (!settings.status_page.enabled()) return nullptr;
    try {
        auto page = std::make_unique<StatusPage>(settings);
        page->start();
        const auto& allow = settings.status_page.allow;
        std::string who;
        for (const std::string& entry : allow) who += (who.empty() ? "" : ", ") + entry;
        log_message("Site page at " + settings.status_page.address() + " (" +
                    (allow.empty() ? std::string("for this PC") : "for " + who) + ")");
        return page;
    } catch (const std::exception& e) {
        log_message(Severity::error, std::string("Site page not served: ") + e.what() +
                                         "; sync goes on without it (sync --check tells more)");
        return nullptr;
    }
}

// Starts the workers, waits for the operator's interrupt, stops them.
SupervisorOutcome start_all(const Settings& settings, StopFlag& stop) {
    SupervisorOutcome outcome;
    std::vector<DeadlineThread> workers;
    for (const std::string& ip : settings.device_ips) health().add_terminal(ip);
    std::unique_ptr<PushReceiver> receiver = open_receiver(settings, outcome.start_failure);
    if (!outcome.start_failure.empty()) {
        outcome.all_started = false;
        return outcome;
    }
    StatusWriter status;
    std::unique_ptr<StatusPage> page = open_status_page(settings);
    outcome.all_started = start_workers(settings, stop, workers);
    if (outcome.all_started && receiver) outcome.all_started = start_receiver(settings, *receiver);
    if (outcome.all_started) wait_for_interrupt(stop, status);
    log_message("Stopping all threads...");
    stop.set();
    // Every worker gets its 5 seconds from the stop, all of them at once: one
    // after the other, 400 busy workers would hold the stop for half an hour.
    // The receiver shares them: its uploads under way are its workers.
    const auto deadline = base::steady_after(worker_join_limit_seconds);
    if (receiver && !receiver->stop_by(deadline)) ++outcome.abandoned;
    if (page && !page->stop_by(deadline)) ++outcome.abandoned;
    for (DeadlineThread& worker : workers) {
        if (!worker.finish_by(deadline)) ++outcome.abandoned;
    }
    status.maybe_write(true);
    // Abandoned workers may still be logging; none of it may follow.
    log_last_message("All stopped.");
    return outcome;
}

}  // namespace

RunOutcome run_started(const Settings& settings) {
    log_message("=== Velunta Multi-Device Attendance Sync Started ===");
    health().run_started();
    // A service manager must see that nothing is being watched.
    if (const std::optional<std::string> reason = no_terminal_reason(settings)) {
        write_start_failure(*reason);
        return {exit_cannot_start, false};
    }
    StopFlag stop;
    const SupervisorOutcome outcome = start_all(settings, stop);
    if (!outcome.start_failure.empty()) {
        write_start_failure(outcome.start_failure);
        return {exit_cannot_start, false};
    }
    health().run_stopped();
    // Nothing may be logged after "All stopped.": a file that cannot be
    // written was named by the supervisor's own writer a moment ago.
    try {
        write_status_file(health().snapshot(), status_file_name);
    } catch (const std::exception&) {
    }
    // Nor may it take a run for a stop where not every terminal was watched.
    return {outcome.all_started ? exit_stopped : exit_cannot_start, outcome.abandoned > 0};
}

std::optional<std::string> no_terminal_reason(const Settings& settings) {
    if (!settings.device_ips.empty() || settings.push.enabled()) return std::nullopt;
    if (settings.device_ip_entries > 0) {
        // Not "not set": the operator did set it, and the entries were named above.
        const std::string given = std::to_string(settings.device_ip_entries);
        log_message("No usable DEVICE_IP entry in .env (" + given + " given, each named above)");
        return "no usable DEVICE_IP entry (" + given + " given): correct them in " +
               settings.env_path.string();
    }
    log_message("No DEVICE_IP set in .env");
    return "no usable DEVICE_IP: set DEVICE_IP=<the terminals' addresses, comma separated> in " +
           settings.env_path.string();
}

StartUp read_start_settings() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    auto locked = lock_folder(ec ? std::filesystem::path(".") : folder);
    StartUp start;
    // Without the lock a second sync in the folder would go unnoticed and
    // every punch would be uploaded twice: no lock, no start.
    if (auto* refused = std::get_if<LockRefused>(&locked)) {
        const std::string reason =
            refused->reason + (refused->held_by_another
                                   ? ": stop it first, or start this one from another folder (log.txt "
                                     "and status.json go to the folder it is started from)"
                                   : "");
        log_message("Cannot start: " + reason);
        return {std::nullopt, reason, std::nullopt};
    }
    start.lock.emplace(std::move(std::get<FolderLock>(locked)));
    try {
        start.settings = startup();
        if (const auto problem =
                state_file_problem(ec ? std::filesystem::path(".") : folder, log_limits().files)) {
            throw std::runtime_error(*problem);
        }
    } catch (const std::exception& e) {
        start.settings.reset();
        log_message(std::string("Cannot start: ") + e.what());
        write_start_failure(e.what());
        start.failure = e.what();
    }
    return start;
}

[[noreturn]] void end_abandoning_workers(int status) {
    // Workers still busy (an upload, a reconnect delay) use the settings and
    // the log; ending here, without unwinding, keeps both valid for them.
    std::fflush(stdout);
    std::_Exit(status);
}

int run() {
    const StartUp start = read_start_settings();
    if (!start.settings) return exit_cannot_start;
    const RunOutcome outcome = run_started(*start.settings);
    if (outcome.workers_abandoned) end_abandoning_workers(outcome.status);
    return outcome.status;
}

}  // namespace syncsvc
