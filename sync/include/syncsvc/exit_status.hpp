// The service's exit statuses, for service managers and scripts; the
// supervisor that decides them and the program that returns them share
// these. A usage error is 2 (common::exit_usage); sync --status has its own
// (status_report.hpp).
#pragma once

namespace syncsvc {

inline constexpr int exit_stopped = 0;       // stopped by Ctrl+C, SIGTERM or the service manager
inline constexpr int exit_cannot_start = 1;  // a setting is unusable, or no DEVICE_IP is set
// --install-service or --uninstall-service did not do its work, or the
// service manager would not run the service.
inline constexpr int exit_service_failed = 1;

}  // namespace syncsvc
