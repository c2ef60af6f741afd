// The administrator's commands: --install-service registers the service and
// starts it, --uninstall-service stops it and removes it.
#include <windows.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "common/settings.hpp"
#include "firewall_windows.hpp"
#include "service_windows.hpp"
#include "syncsvc/event_log_windows.hpp"
#include "syncsvc/folder_access_windows.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/service_account_windows.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/state_files.hpp"
#include "syncsvc/status_report.hpp"
#include "syncsvc/status_schema.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc::windows_service {
namespace {

const wchar_t display_name_w[] = L"Attendance link sync";
// Not const, because SERVICE_DESCRIPTIONW takes a pointer to writable text.
wchar_t description_w[] =
    L"Uploads every punch of the site's attendance terminals to the attendance service.";

// Restarted after a crash and after a stop with an error (a setting that
// cannot be used), as systemd's Restart=on-failure does; the count of
// failures starts again after a day without one.
SC_ACTION restart_actions[] = {
    {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 60000}};
// This is in seconds, 86400, while the delays above are in milliseconds: 10, 30 and 60 s. A fourth
// failure within the day repeats the last entry.
constexpr DWORD failure_count_reset_seconds = 24 * 60 * 60;

// How long --uninstall-service waits for a running service to stop, and
// --install-service for the service it started to run or stop.
constexpr auto uninstall_stop_limit = std::chrono::seconds(60);
// Both limits bound the wait only: when one runs out, the service is left to go on starting or
// stopping.
constexpr auto install_start_limit = std::chrono::seconds(30);

// "sync: cannot install the service: cannot create it: Access is denied (error 5). Run it ..."
int failed(std::ostream& err, const std::string& action, const std::string& step, DWORD code) {
    err << "sync: cannot " << action << " the service: " << step << ": " << windows_error_text(code) << "."
        << (code == ERROR_ACCESS_DENIED ? " Run it from a console opened as administrator." : "")
        << std::endl;
    return exit_service_failed;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    // equivalent compares the files themselves, so two spellings of one path match. With an error
    // code it returns false instead of throwing when a path is missing, and the comparison by name
    // follows.
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    // A program that is gone is compared by name; paths on Windows ignore case.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Who other than administrators may change the folder, the program or its
// settings, as lines for a person.
std::vector<std::string> unsafe_access(const std::filesystem::path& exe) {
    // An empty result lets the install go on. The folder is checked as well as the files in it,
    // since write access there is enough to add a DLL.
    std::vector<std::string> lines;
    const std::filesystem::path folder = exe.parent_path();
    for (const std::filesystem::path& path : {folder, exe, folder / ".env"}) {
        std::error_code ec;
        // .env may not have been written yet, and a missing file has no access list to read.
        if (!std::filesystem::exists(path, ec)) continue;
        for (const std::string& writer : non_admin_writers(path))
            lines.push_back(utf8(path.wstring()) + ": " + writer);
    }
    return lines;
}

// The reason a failed start gave, from the status.json it wrote.
std::string start_failure_reason(const std::filesystem::path& folder) {
    // An unreadable status, one without a service object, or one in another state gives an empty
    // string, and the caller then leaves the reason out of its message.
    const StatusFile read = read_status_file(folder / status_file_name, std::time(nullptr));
    if (!read.status) return {};
    const auto run = read.status->find(status_json::key::service);
    if (run == read.status->end() || !run->is_object()) return {};
    // A missing key or a value that is not a string reads as empty text, so an odd status file
    // cannot throw here.
    const auto text = [&](const char* key) {
        const auto found = run->find(key);
        return found != run->end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    return text(status_json::key::state) == status_json::run_state::start_failed
               ? text(status_json::key::reason)
               : std::string();
}

// Starts the service and waits until it runs or has stopped; 0 when it runs.
int start_installed(SC_HANDLE service, const std::filesystem::path& folder, std::ostream& out,
                    std::ostream& err) {
    const std::string later = "start it with: sc start " + std::string(windows_service_name);
    if (!StartServiceW(service, 0, nullptr)) {
        err << "sync: the service is installed but could not be started: "
            << windows_error_text(GetLastError()) << "; when that is fixed, " << later << std::endl;
        // The service stays installed: only the start failed, and the message says how to repeat
        // it.
        return exit_service_failed;
    }
    const auto limit = std::chrono::steady_clock::now() + install_start_limit;
    SERVICE_STATUS status{};
    // Asks every 250 ms, about 120 times in the 30 s, and leaves as soon as the state is no longer
    // START_PENDING. The steady clock keeps the limit right if the PC's time is changed meanwhile.
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_START_PENDING &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (status.dwCurrentState == SERVICE_RUNNING) {
        out << "sync: the service is running." << std::endl;
        return 0;
    }
    // A service that refuses its settings ends here: it did start, so StartServiceW succeeded, and
    // the reason has to come from what it wrote.
    if (status.dwCurrentState == SERVICE_STOPPED) {
        const std::string reason = start_failure_reason(folder);
        err << "sync: the service is installed but stopped at once" << (reason.empty() ? "" : ": " + reason)
            << ". The reason is also in log.txt and in the Event "
            << "Log (Windows Logs > Application, source " << windows_service_name << "). Fix that, then "
            << later << std::endl;
        return exit_service_failed;
    }
    // Neither running nor stopped, such as a start still pending after 30 s. This counts as a
    // failure although the service may yet come up.
    err << "sync: the service has not reported running within " << install_start_limit.count()
        << " s; see log.txt in " << utf8(folder.wstring()) << " and sc query " << windows_service_name
        << std::endl;
    return exit_service_failed;
}

// "a service named AttendanceLinkSync is installed already (the sync in C:\...)"
int installed_already(SC_HANDLE manager, std::ostream& err) {
    // Opened again with the right to read its configuration, which holds the program's path. If
    // that is refused, the message simply names no folder.
    ScHandle existing(OpenServiceW(manager, windows_service_name_w, SERVICE_QUERY_CONFIG));
    const auto other = existing ? registered_exe(existing.get()) : std::nullopt;
    err << "sync: cannot install the service: a service named " << windows_service_name
        << " is installed already" << (other ? " (the sync in " + folder_text(*other) + ")" : std::string())
        << ". Remove it first with: sync.exe " << uninstall_option << std::endl;
    return exit_service_failed;
}

bool wait_stopped(SC_HANDLE service) {
    // Allows 60 s from this call, not from the stop request. A false result means the limit passed
    // with the service still not stopped.
    const auto limit = std::chrono::steady_clock::now() + uninstall_stop_limit;
    SERVICE_STATUS status{};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

}  // namespace

// Checks first and changes afterwards: nothing is altered until no service of this name is found
// and the folder is closed to others. Then the service is created, given its recovery options,
// file access, Event Log source and firewall rules, and started last, since it needs all of these
// from its first run. Between creation and start, a step that must not fail calls undo, which
// deletes the service. The result is 0 only when the service is seen running.
int install_service(std::ostream& out, std::ostream& err) {
    const auto fail = [&err](const std::string& step, DWORD code) {
        return failed(err, "install", step, code);
    };
    // Creating a service takes an administrator's rights, so an ordinary console fails here, and
    // the message then says how to run it.
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return fail("cannot open the Service Control Manager", GetLastError());
    // Asked before the folder is checked, so a second install hears about the first one rather
    // than about access. An error in this query is left for CreateServiceW to report.
    if (ScHandle(OpenServiceW(manager.get(), windows_service_name_w, SERVICE_QUERY_STATUS)))
        return installed_already(manager.get(), err);

    std::filesystem::path exe;
    std::vector<std::string> unsafe;
    try {
        // Exceptions from either call become a message and an exit code here; at this point there
        // is nothing to undo.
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
    // The quotes keep a path with spaces whole: without them Windows could take C:\Program
    // Files\x\sync.exe for a program C:\Program with arguments. Widening the option character by
    // character is right for ASCII text.
    const std::wstring command =
        L"\"" + exe.wstring() + L"\" " + std::wstring(service_option.begin(), service_option.end());

    // Its own virtual account (no password), started with Windows.
    ScHandle service(CreateServiceW(manager.get(), windows_service_name_w, display_name_w,
                                    SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS | DELETE,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, nullptr, service_account_w, nullptr));
    if (!service) {
        const DWORD code = GetLastError();
        // Another install may have created the service since the check above, so the same answer
        // is given here.
        if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME)
            return installed_already(manager.get(), err);
        return fail("cannot create it", code);
    }
    // For failures from here on, when the service exists. DeleteService only marks it; Windows
    // removes it once the last handle is closed, and ours closes when install_service returns.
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
    // Without this flag Windows runs the restart actions only when the process dies without
    // reporting that it stopped. With it, a stop reported with an error code counts as a failure
    // too.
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
        // The install goes on without restarts, and the summary and the note below say so.
        restarts = false;
    }
    std::vector<std::filesystem::path> state_files;
    try {
        // `account` holds the SID's bytes and must outlive the call that receives a pointer to
        // them. The SID depends only on the name, so it fits the account the service was created
        // with.
        std::vector<BYTE> account = service_account_sid(windows_service_name_w);
        state_files = grant_service_access(folder, account.data());
    } catch (const std::exception& e) {
        return undo("cannot give its account access to its files", e.what());
    }
    try {
        register_event_source(exe);
    } catch (const std::exception& e) {
        return undo("cannot register its Event Log source", e.what());
    }
    // The last step that can still undo the install. It reports a refusal by returning a value
    // rather than throwing, and the Event Log source registered just before must then be taken
    // back as well as the service.
    if (auto refused = install_firewall_rules(exe, out)) {
        try {
            remove_event_source();
        } catch (const std::exception&) {
            // Left registered: a later install registers it again.
        }
        return undo(refused->what, refused->why);
    }

    // Printed before the start, so the administrator knows what was installed even when the
    // service then fails to run.
    out << "sync: installed the service " << windows_service_name << " (\"" << utf8(display_name_w)
        << "\"). It starts with Windows" << (restarts ? " and again after a failure" : "") << ", runs as "
        << utf8(service_account_w) << ",\n"
        << "reads .env and writes log.txt and status.json in " << utf8(folder.wstring())
        << ": that account may add files there and change only the files it made"
        << (state_files.empty() ? ""
                                : " and the " + std::to_string(state_files.size()) +
                                      " log, status and lock files there already")
        << ".\nIt writes its start, stop and terminal failures to the Event Log (Application, source "
        << windows_service_name << ")." << std::endl;
    if (!restarts) {
        out << "sync: note: this Service Control Manager has no recovery options: the service is not "
               "restarted after a failure."
            << std::endl;
    }
    // Only a note: another folder that passed the access check works as well.
    if (!same_file(folder, default_folder())) {
        out << "sync: note: the usual place for sync is " << recommended << " (the MSI installs there)."
            << std::endl;
    }
    // The start's result becomes the command's: a service that is installed but not running gives
    // a nonzero exit code.
    return start_installed(service.get(), folder, out, err);
}

// Stops the service, deletes it, then removes the firewall rules and the Event Log source. The
// service goes first, so its source and rules are still there while it shuts down. An error after
// the deletion still gives a failing exit code, with the service already gone.
int uninstall_service(std::ostream& out, std::ostream& err) {
    const auto fail = [&err](const std::string& step, DWORD code) {
        return failed(err, "remove", step, code);
    };
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return fail("cannot open the Service Control Manager", GetLastError());
    // All the rights needed are asked for at once, so a console without them fails before the
    // service is stopped.
    ScHandle service(OpenServiceW(manager.get(), windows_service_name_w,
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
    // Stays empty when the registered path cannot be read; the closing message then names no
    // folder.
    std::string whose;
    if (registered) {
        whose = " of the sync in " + folder_text(*registered);
        std::filesystem::path exe;
        try {
            exe = common::executable_path();
        } catch (const std::exception&) {
        }
        // If this program's own path is unknown, `exe` is empty and the comparison is skipped: it
        // serves only the note, and the removal goes on.
        if (!exe.empty() && !same_file(*registered, exe)) {
            out << "sync: note: the service was registered by the sync in " << folder_text(*registered)
                << ", not by this one in " << folder_text(exe) << "; that one is removed." << std::endl;
        }
    }
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        out << "sync: stopping the service..." << std::endl;
        // The result is ignored because wait_stopped looks at the state itself, whoever asked for
        // the stop.
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);  // fails when it is stopping already
        if (!wait_stopped(service.get())) {
            // Not an error: a running service can be marked for deletion, and Windows drops it
            // after it stops and its handles are closed.
            out << "sync: the service has not stopped within " << uninstall_stop_limit.count()
                << " s; it is removed once it stops." << std::endl;
        }
    }
    if (!DeleteService(service.get())) return fail("cannot delete it", GetLastError());
    out << "sync: removed the service " << windows_service_name << whose << "." << std::endl;
    if (!uninstall_firewall_rules(out, err)) return exit_service_failed;
    try {
        // The message appears only when the call says that it removed something; a false result is
        // no failure.
        if (remove_event_source()) out << "sync: removed its Event Log source." << std::endl;
    } catch (const std::exception& e) {
        err << "sync: the service is removed, but its Event Log source is not: " << e.what()
            << ". Remove that key with regedit as administrator." << std::endl;
        return exit_service_failed;
    }
    return 0;
}

}  // namespace syncsvc::windows_service
