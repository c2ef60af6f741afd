#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/command_line.hpp"
#include "common/console.hpp"
#include "common/settings.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/supervisor.hpp"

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

// Stopping takes up to 5 s per worker; the hint is renewed every second.
constexpr DWORD stop_wait_hint_ms = 10000;
constexpr DWORD start_wait_hint_ms = 5000;
// How long --uninstall-service waits for a running service to stop.
constexpr auto uninstall_stop_limit = std::chrono::seconds(60);

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// "Access is denied (error 5)"
std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return (text.empty() ? std::string("failed") : utf8(text)) + " (error " + std::to_string(code) + ")";
}

// "sync: cannot install the service: cannot create it: Access is denied (error 5). Run it ..."
int failed(std::ostream& err, const std::string& action, const std::string& step, DWORD code) {
    err << "sync: cannot " << action << " the service: " << step << ": " << error_text(code) << "."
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

int install_service(std::ostream& out, std::ostream& err) {
    const auto fail = [&err](const std::string& step, DWORD code) {
        return failed(err, "install", step, code);
    };
    std::filesystem::path exe;
    try {
        exe = common::executable_path();
    } catch (const std::exception& e) {
        err << "sync: cannot install the service: " << e.what() << std::endl;
        return exit_service_failed;
    }
    const std::wstring command =
        L"\"" + exe.wstring() + L"\" " + std::wstring(service_option.begin(), service_option.end());

    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return fail("cannot open the Service Control Manager", GetLastError());
    // LocalSystem, started with Windows.
    ScHandle service(CreateServiceW(manager.get(), service_name_w, display_name_w,
                                    SERVICE_CHANGE_CONFIG | SERVICE_START | DELETE, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
                                    nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME) {
            err << "sync: cannot install the service: a service named " << windows_service_name
                << " is installed already. Remove it first with: sync.exe " << uninstall_option << std::endl;
            return exit_service_failed;
        }
        return fail("cannot create it", code);
    }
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
        if (code != ERROR_INVALID_LEVEL) {
            DeleteService(service.get());
            return fail("cannot set its recovery options (restart after a failure), so it was removed again",
                        code);
        }
        restarts = false;
    }

    const std::filesystem::path folder = exe.parent_path();
    out << "sync: installed the service " << windows_service_name << " (\"" << utf8(display_name_w)
        << "\"). It starts with Windows" << (restarts ? " and again after a failure" : "") << ",\n"
        << "reads .env and writes log.txt and status.json in " << utf8(folder.wstring()) << ".\n"
        << "Start it now with: sc start " << windows_service_name << std::endl;
    if (!restarts) {
        out << "sync: note: this Service Control Manager has no recovery options: the service is not "
               "restarted "
               "after a failure."
            << std::endl;
    }
    std::error_code ec;
    if (!std::filesystem::exists(folder / ".env", ec)) {
        out << "sync: note: there is no .env in that folder yet; the service cannot start without it "
               "(copy .env.example to .env and fill it in)."
            << std::endl;
    }
    return 0;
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
    ScHandle service(
        OpenServiceW(manager.get(), service_name_w, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
            err << "sync: cannot remove the service: no service named " << windows_service_name
                << " is installed." << std::endl;
            return exit_service_failed;
        }
        return fail("cannot open it", code);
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
    out << "sync: removed the service " << windows_service_name << "." << std::endl;
    return 0;
}

// The service's state, shared by its main, the control handler and the
// thread that renews the stop-pending report.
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
    // A non-zero status (a setting that cannot be used) counts as a failure,
    // so the recovery options restart the service.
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

// Tells the manager every second that the stop is still under way, so it
// does not take the service for hung while the workers end.
void renew_stop_pending() {
    std::unique_lock<std::mutex> lock(state_mutex);
    state_changed.wait(lock, [] { return stop_asked || finished; });
    while (!state_changed.wait_for(lock, std::chrono::seconds(1), [] { return finished; })) {
        report_locked(SERVICE_STOP_PENDING, stop_wait_hint_ms);
    }
}

void WINAPI service_main(DWORD, LPWSTR*) {
    status_handle = RegisterServiceCtrlHandlerExW(service_name_w, on_control, nullptr);
    if (status_handle == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        report_locked(SERVICE_START_PENDING, start_wait_hint_ms);
    }
    // Services start in System32; log.txt and status.json belong beside
    // the program and its .env, as when it is started in its folder.
    try {
        SetCurrentDirectoryW(common::executable_dir().wstring().c_str());
    } catch (const std::exception&) {
        // Start-up names the problem when it looks for .env there.
    }
    std::thread renewer(renew_stop_pending);
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (!stop_asked) report_locked(SERVICE_RUNNING);
    }
    const RunOutcome outcome = run_until_stopped();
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
        err << "sync: cannot run as a service: " << error_text(code) << "." << std::endl;
        return exit_service_failed;
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    return service_exit_status;
}

}  // namespace

std::string service_help() {
    return "  --install-service    register sync as the Windows service " +
           std::string(windows_service_name) +
           " (as\n"
           "                       administrator): started with Windows and after a failure, it reads\n"
           "                       .env and writes log.txt in this program's folder\n"
           "  --uninstall-service  stop the service and remove it\n";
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
