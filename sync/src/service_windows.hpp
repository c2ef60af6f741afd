// What the Windows service's parts share: its name and options for the
// Service Control Manager, and where a registered service runs from.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "syncsvc/exit_status.hpp"
#include "syncsvc/service_control.hpp"

namespace syncsvc::windows_service {

inline const std::string install_option = "--install-service";
inline const std::string uninstall_option = "--uninstall-service";
// Not for people: the manager starts the registered command, which ends with it.
inline const std::string service_option = "--service";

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
std::filesystem::path default_folder();

// The program of the registered command ("C:\...\sync.exe" --service).
std::optional<std::filesystem::path> registered_exe(SC_HANDLE service);

// The folder of `exe`, for a person.
std::string folder_text(const std::filesystem::path& exe);

// The administrator's commands (service_commands_windows.cpp): each prints
// what it did or why not, and returns the exit status.
int install_service(std::ostream& out, std::ostream& err);
int uninstall_service(std::ostream& out, std::ostream& err);

// The run under the Service Control Manager (service_run_windows.cpp), until
// the service stops; its exit status.
int run_as_service(std::ostream& err);

}  // namespace syncsvc::windows_service
