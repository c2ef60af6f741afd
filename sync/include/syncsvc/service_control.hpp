// sync as a Windows service: the options that register it with the Service
// Control Manager and remove it again, and the entry the manager starts.
// Elsewhere there are no such options (systemd runs the console program).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace syncsvc {

// The service's name for sc.exe and net.exe, also its Event Log source and
// the name of its account. A macro, so that the wide texts that hold it
// (a registry key, the account) are written from it.
#define SYNCSVC_SERVICE_NAME "AttendanceLinkSync"
inline constexpr char windows_service_name[] = SYNCSVC_SERVICE_NAME;
inline constexpr wchar_t windows_service_name_w[] = L"" SYNCSVC_SERVICE_NAME;

// --install-service, --uninstall-service and the hidden --service on
// Windows; none elsewhere.
const std::vector<std::string>& service_options();

// The --help lines of those options, and those options for the usage line
// (" | --install-service | --uninstall-service"); empty elsewhere.
std::string service_help();
std::string service_usage();

// For --help, what ends a run: "Ctrl+C or SIGTERM" on POSIX; Ctrl+C,
// closing the console or the service manager on Windows.
std::string stop_help();

// For sync --check: whether the service is registered, for which folder,
// and the account it runs as; nothing elsewhere.
std::vector<std::string> service_check_lines();

// Runs the service option among `options`, if there is one, and returns its
// exit status; nothing when there is none. A service option stands alone.
std::optional<int> run_service_option(const std::vector<std::string>& options, std::ostream& out,
                                      std::ostream& err);

}  // namespace syncsvc
