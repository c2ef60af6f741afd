#include <windows.h>
// After windows.h.
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "common/command_line.hpp"
#include "common/console.hpp"
#include "common/settings.hpp"
#include "syncsvc/event_log_windows.hpp"
#include "syncsvc/exit_status.hpp"
#include "syncsvc/folder_access_windows.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/service_account_windows.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/status_report.hpp"
#include "syncsvc/supervisor.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc {
namespace {

const std::string install_option = "--install-service";
const std::string uninstall_option = "--uninstall-service";
// Not for people: the manager starts the registered command, which ends with it.
const std::string service_option = "--service";

constexpr int exit_service_failed = 1;

const wchar_t service_name_w[] = L"AttendanceLinkSync";
const wchar_t display_name_w[] = L"Attendance link sync";
wchar_t description_w[] =
    L"Uploads every punch of the site's attendance terminals to the attendance service.";

// Restarted after a crash and after a stop with an error (a setting that
// cannot be used), as systemd's Restart=on-failure does; the count of
// failures starts again after a day without one.
SC_ACTION restart_actions[] = {
    {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 60000}};
constexpr DWORD failure_count_reset_seconds = 24 * 60 * 60;

// Stopping takes up to 5 s per worker; reading .env and checking the
// settings well under a second. Both hints are renewed every second.
constexpr DWORD stop_wait_hint_ms = 10000;
constexpr DWORD start_wait_hint_ms = 5000;
// How long --uninstall-service waits for a running service to stop, and
// --install-service for the service it started to run or stop.
constexpr auto uninstall_stop_limit = std::chrono::seconds(60);
constexpr auto install_start_limit = std::chrono::seconds(30);

// "sync: cannot install the service: cannot create it: Access is denied (error 5). Run it ..."
int failed(std::ostream& err, const std::string& action, const std::string& step, DWORD code) {
    err << "sync: cannot " << action << " the service: " << step << ": " << windows_error_text(code) << "."
        << (code == ERROR_ACCESS_DENIED ? " Run it from a console opened as administrator." : "")
        << std::endl;
    return exit_service_failed;
}

// Closed on every path.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ScHandle() {
        if (handle_ != nullptr) CloseServiceHandle(handle_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

// Where the MSI installs: only administrators may change it.
std::filesystem::path default_folder() {
    wchar_t* program_files = nullptr;
    std::filesystem::path folder = L"C:\\Program Files";
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &program_files)))
        folder = program_files;
    CoTaskMemFree(program_files);
    return folder / L"Attendance Link";
}

// The program of the registered command ("C:\...\sync.exe" --service).
std::optional<std::filesystem::path> registered_exe(SC_HANDLE service) {
    DWORD size = 0;
    QueryServiceConfigW(service, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, size, &size) || config->lpBinaryPathName == nullptr)
        return std::nullopt;
    std::wstring command = config->lpBinaryPathName;
    if (!command.empty() && command.front() == L'"') {
        const auto close = command.find(L'"', 1);
        return std::filesystem::path(command.substr(1, close == std::wstring::npos ? close : close - 1));
    }
    return std::filesystem::path(command.substr(0, command.find(L' ')));
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    // A program that is gone is compared by name; paths on Windows ignore case.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string folder_text(const std::filesystem::path& exe) { return utf8(exe.parent_path().wstring()); }

// Who other than administrators may change the folder, the program or its
// settings, as lines for a person.
std::vector<std::string> unsafe_access(const std::filesystem::path& exe) {
    std::vector<std::string> lines;
    const std::filesystem::path folder = exe.parent_path();
    for (const std::filesystem::path& path : {folder, exe, folder / ".env"}) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        for (const std::string& writer : non_admin_writers(path))
            lines.push_back(utf8(path.wstring()) + ": " + writer);
    }
    return lines;
}

// The reason a failed start gave, from the status.json it wrote.
std::string start_failure_reason(const std::filesystem::path& folder) {
    const StatusFile read = read_status_file(folder / status_file_name, std::time(nullptr));
    if (!read.status) return {};
    const auto run = read.status->find("service");
    if (run == read.status->end() || !run->is_object()) return {};
    const auto text = [&](const char* key) {
        const auto found = run->find(key);
        return found != run->end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    return text("state") == "start failed" ? text("reason") : std::string();
}

// Starts the service and waits until it runs or has stopped; 0 when it runs.
int start_installed(SC_HANDLE service, const std::filesystem::path& folder, std::ostream& out,
                    std::ostream& err) {
    const std::string later = "start it with: sc start " + std::string(windows_service_name);
    if (!StartServiceW(service, 0, nullptr)) {
        err << "sync: the service is installed but could not be started: "
            << windows_error_text(GetLastError()) << "; when that is fixed, " << later << std::endl;
        return exit_service_failed;
    }
    const auto limit = std::chrono::steady_clock::now() + install_start_limit;
    SERVICE_STATUS status{};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_START_PENDING &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (status.dwCurrentState == SERVICE_RUNNING) {
        out << "sync: the service is running." << std::endl;
        return 0;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
        const std::string reason = start_failure_reason(folder);
        err << "sync: the service is installed but stopped at once" << (reason.empty() ? "" : ": " + reason)
            << ". The reason is also in log.txt and in the Event "
            << "Log (Windows Logs > Application, source " << windows_service_name << "). Fix that, then "
            << later << std::endl;
        return exit_service_failed;
    }
    err << "sync: the service has not reported running within " << install_start_limit.count()
        << " s; see log.txt in " << utf8(folder.wstring()) << " and sc query " << windows_service_name
        << std::endl;
    return exit_service_failed;
}

// "a service named AttendanceLinkSync is installed already (the sync in C:\...)"
int installed_already(SC_HANDLE manager, std::ostream& err) {
    ScHandle existing(OpenServiceW(manager, service_name_w, SERVICE_QUERY_CONFIG));
    const auto other = existing ? registered_exe(existing.get()) : std::nullopt;
    err << "sync: cannot install the service: a service named " << windows_service_name
        << " is installed already" << (other ? " (the sync in " + folder_text(*other) + ")" : std::string())
        << ". Remove it first with: sync.exe " << uninstall_option << std::endl;
    return exit_service_failed;
}

int install_service(std::ostream& out, std::ostream& err) {
    const auto fail = [&err](const std::string& step, DWORD code) {
        return failed(err, "install", step, code);
    };
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return fail("cannot open the Service Control Manager", GetLastError());
    if (ScHandle(OpenServiceW(manager.get(), service_name_w, SERVICE_QUERY_STATUS)))
        return installed_already(manager.get(), err);

    std::filesystem::path exe;
    std::vector<std::string> unsafe;
    try {
        exe = common::executable_path();
        unsafe = unsafe_access(exe);
    } catch (const std::exception& e) {
        err << "sync: cannot install the service: " << e.what() << std::endl;
        return exit_service_failed;
    }
    const std::filesystem::path folder = exe.parent_path();
    const std::string recommended = utf8(default_folder().wstring());
    // Refused rather than tightened: a program that others could change
    // may have been changed already, and tightening would also take away
    // access someone gave that folder on purpose. Moving is one step.
    if (!unsafe.empty()) {
        err << "sync: cannot install the service: people other than administrators may change "
            << utf8(folder.wstring()) << ":\n";
        for (const std::string& line : unsafe) err << "  " << line << "\n";
        err << "Any of them could change what the service runs or reads (sync.exe, a DLL put beside it, "
               ".env) and so run their code as the service. Install into "
            << recommended
            << " (the MSI's folder, which only administrators may change) or remove that access, then run "
               "sync.exe "
            << install_option << " again." << std::endl;
        return exit_service_failed;
    }
    const std::wstring command =
        L"\"" + exe.wstring() + L"\" " + std::wstring(service_option.begin(), service_option.end());

    // Its own virtual account (no password), started with Windows.
    ScHandle service(CreateServiceW(manager.get(), service_name_w, display_name_w,
                                    SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS | DELETE,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, nullptr, service_account_w, nullptr));
    if (!service) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME)
            return installed_already(manager.get(), err);
        return fail("cannot create it", code);
    }
    const auto undo = [&](const std::string& step, const std::string& reason) {
        DeleteService(service.get());
        err << "sync: cannot install the service: " << step << ": " << reason << "; it was removed again."
            << std::endl;
        return exit_service_failed;
    };
    SERVICE_DESCRIPTIONW description{description_w};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);  // only a nicety
    SERVICE_FAILURE_ACTIONSW failure{failure_count_reset_seconds, nullptr, nullptr,
                                     static_cast<DWORD>(std::size(restart_actions)), restart_actions};
    SERVICE_FAILURE_ACTIONS_FLAG on_error_stops{TRUE};
    bool restarts = true;
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ||
        !ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error_stops)) {
        const DWORD code = GetLastError();
        // Wine's manager has no recovery options; Windows has them for
        // every administrator, so any other failure undoes the install.
        if (code != ERROR_INVALID_LEVEL)
            return undo("cannot set its recovery options (restart after a failure)",
                        windows_error_text(code));
        restarts = false;
    }
    std::vector<std::filesystem::path> state_files;
    try {
        std::vector<BYTE> account = service_account_sid(service_name_w);
        state_files = grant_service_access(folder, account.data());
    } catch (const std::exception& e) {
        return undo("cannot give its account access to its files", e.what());
    }
    try {
        register_event_source(exe);
    } catch (const std::exception& e) {
        return undo("cannot register its Event Log source", e.what());
    }

    out << "sync: installed the service " << windows_service_name << " (\"" << utf8(display_name_w)
        << "\"). It starts with Windows" << (restarts ? " and again after a failure" : "") << ", runs as "
        << utf8(service_account_w) << ",\n"
        << "reads .env and writes log.txt and status.json in " << utf8(folder.wstring())
        << ": that account may add files there and change only the files it made"
        << (state_files.empty()
                ? ""
                : " and the " + std::to_string(state_files.size()) + " log and status files there already")
        << ".\nIt writes its start, stop and terminal failures to the Event Log (Application, source "
        << windows_service_name << ")." << std::endl;
    if (!restarts) {
        out << "sync: note: this Service Control Manager has no recovery options: the service is not "
               "restarted after a failure."
            << std::endl;
    }
    if (!same_file(folder, default_folder())) {
        out << "sync: note: the usual place for sync is " << recommended << " (the MSI installs there)."
            << std::endl;
    }
    return start_installed(service.get(), folder, out, err);
}

bool wait_stopped(SC_HANDLE service) {
    const auto limit = std::chrono::steady_clock::now() + uninstall_stop_limit;
    SERVICE_STATUS status{};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

int uninstall_service(std::ostream& out, std::ostream& err) {
    const auto fail = [&err](const std::string& step, DWORD code) {
        return failed(err, "remove", step, code);
    };
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return fail("cannot open the Service Control Manager", GetLastError());
    ScHandle service(OpenServiceW(manager.get(), service_name_w,
                                  SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | DELETE));
    if (!service) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
            err << "sync: cannot remove the service: no service named " << windows_service_name
                << " is installed." << std::endl;
            return exit_service_failed;
        }
        return fail("cannot open it", code);
    }
    // There is one service of that name per PC, whichever copy registered
    // it, and removing it is what was asked: it is removed, but a copy in
    // another folder is named, so nobody removes the wrong one unaware.
    const std::optional<std::filesystem::path> registered = registered_exe(service.get());
    std::string whose;
    if (registered) {
        whose = " of the sync in " + folder_text(*registered);
        std::filesystem::path exe;
        try {
            exe = common::executable_path();
        } catch (const std::exception&) {
        }
        if (!exe.empty() && !same_file(*registered, exe)) {
            out << "sync: note: the service was registered by the sync in " << folder_text(*registered)
                << ", not by this one in " << folder_text(exe) << "; that one is removed." << std::endl;
        }
    }
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        out << "sync: stopping the service..." << std::endl;
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);  // fails when it is stopping already
        if (!wait_stopped(service.get())) {
            out << "sync: the service has not stopped within " << uninstall_stop_limit.count()
                << " s; it is removed once it stops." << std::endl;
        }
    }
    if (!DeleteService(service.get())) return fail("cannot delete it", GetLastError());
    out << "sync: removed the service " << windows_service_name << whose << "." << std::endl;
    try {
        if (remove_event_source()) out << "sync: removed its Event Log source." << std::endl;
    } catch (const std::exception& e) {
        err << "sync: the service is removed, but its Event Log source is not: " << e.what()
            << ". Remove that key with regedit as administrator." << std::endl;
        return exit_service_failed;
    }
    return 0;
}

// The service's state, shared by its main, the control handler and the
// thread that renews the pending reports.
std::mutex state_mutex;
std::condition_variable state_changed;
SERVICE_STATUS_HANDLE status_handle = nullptr;
SERVICE_STATUS service_status{};
bool stop_asked = false;
bool finished = false;
int service_exit_status = 0;

void report_locked(DWORD state, DWORD wait_hint_ms = 0, int exit_status = 0) {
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
    SetServiceStatus(status_handle, &service_status);
}

DWORD WINAPI on_control(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            // The supervisor looks at the flag once a second, as for Ctrl+C.
            common::request_stop();
            std::lock_guard<std::mutex> lock(state_mutex);
            if (!finished && !stop_asked) {
                stop_asked = true;
                report_locked(SERVICE_STOP_PENDING, stop_wait_hint_ms);
            }
            state_changed.notify_all();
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
    std::unique_lock<std::mutex> lock(state_mutex);
    while (!state_changed.wait_for(lock, std::chrono::seconds(1), [] { return finished; })) {
        const DWORD state = service_status.dwCurrentState;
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
    status_handle = RegisterServiceCtrlHandlerExW(service_name_w, on_control, nullptr);
    if (status_handle == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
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
            std::lock_guard<std::mutex> lock(state_mutex);
            report_locked(SERVICE_RUNNING);
        }
        events.write(HealthEvent::Severity::information, started_text(*settings));
        outcome = run_started(*settings);
        health().set_event_sink(nullptr);  // `events` ends with this function
        if (outcome.status == exit_stopped) {
            events.write(HealthEvent::Severity::information, "sync stopped.");
        } else {
            events.write(HealthEvent::Severity::error,
                         "sync stopped: not every terminal could be watched (see log.txt in " +
                             utf8(settings->base_dir.wstring()) + ").");
        }
    } else {
        events.write(HealthEvent::Severity::error, "sync cannot start: " + problem.value_or("see log.txt") +
                                                       ". Fix it, then start the service again.");
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        finished = true;
        state_changed.notify_all();
    }
    renewer.join();
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        service_exit_status = outcome.status;
        report_locked(SERVICE_STOPPED, 0, outcome.status);
    }
    if (outcome.workers_abandoned) end_abandoning_workers(outcome.status);
}

int run_as_service(std::ostream& err) {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(service_name_w), service_main}, {nullptr, nullptr}};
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
    std::lock_guard<std::mutex> lock(state_mutex);
    return service_exit_status;
}

}  // namespace

std::string service_help() {
    const std::string name = windows_service_name;
    return "  --install-service    register and start sync as the Windows service " + name +
           "\n"
           "                       (as administrator, once .env is filled in). It runs as\n"
           "                       " +
           utf8(service_account_w) +
           ", starts with Windows and after a\n"
           "                       failure, reads .env and writes log.txt in this program's folder,\n"
           "                       which only administrators may change, such as\n"
           "                       " +
           utf8(default_folder().wstring()) + "; net stop " + name +
           " stops it\n"
           "  --uninstall-service  stop the service and remove it, with its Event Log source\n";
}

std::string service_usage() { return " | " + install_option + " | " + uninstall_option; }

std::string stop_help() { return "Ctrl+C, closing the console, or a service stop"; }

std::vector<std::string> service_check_lines() {
    std::vector<std::string> lines;
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle service(manager ? OpenServiceW(manager.get(), service_name_w, SERVICE_QUERY_CONFIG) : nullptr);
    const auto registered = service ? registered_exe(service.get()) : std::nullopt;
    if (registered) {
        lines.push_back("Windows service " + std::string(windows_service_name) +
                        ": registered for the sync in " + folder_text(*registered) +
                        "; this check runs as you, the service as " + utf8(service_account_w));
    } else {
        lines.push_back("Windows service " + std::string(windows_service_name) +
                        ": not registered here; sync.exe " + install_option + " would run it as " +
                        utf8(service_account_w));
    }
    return lines;
}

const std::vector<std::string>& service_options() {
    static const std::vector<std::string> options = {install_option, uninstall_option, service_option};
    return options;
}

std::optional<int> run_service_option(const std::vector<std::string>& options, std::ostream& out,
                                      std::ostream& err) {
    const auto found = std::find_first_of(options.begin(), options.end(), service_options().begin(),
                                          service_options().end());
    if (found == options.end()) return std::nullopt;
    if (options.size() > 1) {
        err << "sync: " << *found << " takes no other arguments. " << common::usage_hint("sync") << std::endl;
        return common::exit_usage;
    }
    if (*found == install_option) return install_service(out, err);
    if (*found == uninstall_option) return uninstall_service(out, err);
    return run_as_service(err);
}

}  // namespace syncsvc
