// The service's run under the Service Control Manager: it reports starting,
// running and stopping, takes the manager's stop, and runs sync as the
// console does once its settings are usable.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/command_line.hpp"
#include "common/console.hpp"
#include "common/settings.hpp"
#include "service_windows.hpp"
#include "syncsvc/event_log_windows.hpp"
#include "syncsvc/exit_status.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/status_report.hpp"
#include "syncsvc/supervisor.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc::windows_service {
namespace {

// Stopping takes up to 5 s per worker; reading .env and checking the
// settings well under a second. Both hints are renewed every second.
constexpr DWORD stop_wait_hint_ms = 10000;
constexpr DWORD start_wait_hint_ms = 5000;

// The service's state, shared by its main, the control handler and the
// thread that renews the pending reports; all but `handle` under `mutex`.
// One for the process: the manager's entry points take nothing of ours.
struct ServiceState {
    std::mutex mutex;
    std::condition_variable changed;
    SERVICE_STATUS_HANDLE handle = nullptr;  // set once, by the main as it registers
    SERVICE_STATUS status{};
    bool stop_asked = false;
    bool finished = false;
    int exit_status = 0;
};
ServiceState service_state;

// With `service_state.mutex` held.
void report_locked(DWORD state, DWORD wait_hint_ms = 0, int exit_status = 0) {
    SERVICE_STATUS& service_status = service_state.status;
    service_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service_status.dwCurrentState = state;
    service_status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // A non-zero status (a setting that cannot be used) counts as a failure:
    // net start fails, sc query shows it, the recovery options restart it.
    service_status.dwWin32ExitCode = exit_status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    service_status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_status);
    service_status.dwWaitHint = wait_hint_ms;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    service_status.dwCheckPoint = pending ? service_status.dwCheckPoint + 1 : 0;
    SetServiceStatus(service_state.handle, &service_status);
}

DWORD WINAPI on_control(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            // The supervisor looks at the flag once a second, as for Ctrl+C.
            common::request_stop();
            std::lock_guard<std::mutex> lock(service_state.mutex);
            if (!service_state.finished && !service_state.stop_asked) {
                service_state.stop_asked = true;
                report_locked(SERVICE_STOP_PENDING, stop_wait_hint_ms);
            }
            service_state.changed.notify_all();
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Tells the manager every second that a start or a stop is still under
// way, so it does not take the service for hung.
void renew_pending() {
    std::unique_lock<std::mutex> lock(service_state.mutex);
    while (!service_state.changed.wait_for(lock, std::chrono::seconds(1),
                                           [] { return service_state.finished; })) {
        const DWORD state = service_state.status.dwCurrentState;
        if (state == SERVICE_START_PENDING) report_locked(state, start_wait_hint_ms);
        if (state == SERVICE_STOP_PENDING) report_locked(state, stop_wait_hint_ms);
    }
}

// A service runs with the machine's environment, not a console's, so its
// settings must come from .env; and with no terminal it has nothing to do.
// Logged, written to status.json; the reason, or nothing when it can run.
std::optional<std::string> service_start_problem(const Settings& settings) {
    std::string reason;
    std::error_code ec;
    if (!std::filesystem::exists(settings.env_path, ec)) {
        const std::filesystem::path folder = settings.env_path.parent_path();
        reason = "no .env in " + utf8(folder.wstring()) +
                 (common::misnamed_env_file(settings.env_path)
                      ? ": there is a .env.txt (Notepad adds .txt); rename it to .env"
                      : ": copy .env.example to .env there and fill it in");
    } else if (const std::optional<std::string> no_terminal = no_terminal_reason(settings)) {
        reason = *no_terminal;
    } else {
        return std::nullopt;
    }
    log_message("Cannot start: " + reason);
    write_start_failure(reason);
    return reason;
}

std::string started_text(const Settings& settings) {
    std::string text = "sync started; it watches " + std::to_string(settings.device_ips.size()) +
                       (settings.device_ips.size() == 1 ? " terminal:" : " terminals:");
    for (const std::string& ip : settings.device_ips) text += " " + ip;
    return text + ". Its log is log.txt in " + utf8(settings.base_dir.wstring()) + ".";
}

void WINAPI service_main(DWORD, LPWSTR*) {
    service_state.handle = RegisterServiceCtrlHandlerExW(windows_service_name_w, on_control, nullptr);
    if (service_state.handle == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(service_state.mutex);
        report_locked(SERVICE_START_PENDING, start_wait_hint_ms);
    }
    std::thread renewer(renew_pending);
    // Services start in System32; log.txt and status.json belong beside
    // the program and its .env, as when it is started in its folder.
    try {
        SetCurrentDirectoryW(common::executable_dir().wstring().c_str());
    } catch (const std::exception&) {
        // Start-up names the problem when it looks for .env there.
    }
    const EventLog events;
    // RUNNING only once the settings are read and usable: a start that
    // cannot go on makes net start fail and sc query show the error,
    // instead of "started successfully" and a stop a moment later.
    const StartUp start = read_start_settings();
    const std::optional<Settings>& settings = start.settings;
    const std::optional<std::string> problem = settings ? service_start_problem(*settings) : start.failure;
    RunOutcome outcome{exit_cannot_start, false};
    if (settings && !problem) {
        health().set_event_sink(
            [&events](const HealthEvent& event) { events.write(event.severity, event.text); });
        {
            std::lock_guard<std::mutex> lock(service_state.mutex);
            report_locked(SERVICE_RUNNING);
        }
        events.write(Severity::information, started_text(*settings));
        outcome = run_started(*settings);
        health().set_event_sink(nullptr);  // `events` ends with this function
        if (outcome.status == exit_stopped) {
            events.write(Severity::information, "sync stopped.");
        } else {
            events.write(Severity::error,
                         "sync stopped: not every terminal could be watched (see log.txt in " +
                             utf8(settings->base_dir.wstring()) + ").");
        }
    } else {
        events.write(Severity::error, "sync cannot start: " + problem.value_or("see log.txt") +
                                          ". Fix it, then start the service again.");
    }
    {
        std::lock_guard<std::mutex> lock(service_state.mutex);
        service_state.finished = true;
        service_state.changed.notify_all();
    }
    renewer.join();
    {
        std::lock_guard<std::mutex> lock(service_state.mutex);
        service_state.exit_status = outcome.status;
        report_locked(SERVICE_STOPPED, 0, outcome.status);
    }
    if (outcome.workers_abandoned) end_abandoning_workers(outcome.status);
}

}  // namespace

int run_as_service(std::ostream& err) {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(windows_service_name_w), service_main},
                                    {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            err << "sync: " << service_option
                << " is for the Service Control Manager, which starts sync with it "
                << "once " << install_option << " has registered it. To run sync in this console, start it "
                << "without arguments." << std::endl;
            return common::exit_usage;
        }
        err << "sync: cannot run as a service: " << windows_error_text(code) << "." << std::endl;
        return exit_service_failed;
    }
    std::lock_guard<std::mutex> lock(service_state.mutex);
    return service_state.exit_status;
}

}  // namespace syncsvc::windows_service
