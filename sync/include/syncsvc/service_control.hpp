// sync as a Windows service: the options that register it with the Service
// Control Manager and remove it again, and the entry the manager starts.
// Elsewhere there are no such options (systemd runs the console program).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace syncsvc {

// The service's name for sc.exe and net.exe.
inline constexpr char windows_service_name[] = "AttendanceLinkSync";

// --install-service, --uninstall-service and the hidden --service on
// Windows; none elsewhere.
const std::vector<std::string>& service_options();

// The --help lines of those options.
std::string service_help();

// Runs the service option among `options`, if there is one, and returns its
// exit status; nothing when there is none. A service option stands alone.
std::optional<int> run_service_option(const std::vector<std::string>& options, std::ostream& out,
                                      std::ostream& err);

}  // namespace syncsvc
