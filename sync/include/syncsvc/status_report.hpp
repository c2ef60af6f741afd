// sync --status: status.json as a table a person reads at a glance.
#pragma once

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace syncsvc {

// Older than this, the file means the service is not running here.
inline constexpr long long status_stale_seconds = 30;

// Exit statuses of sync --status, for a monitoring system's check (as
// Nagios and Zabbix plugins read them: OK, WARNING, CRITICAL).
inline constexpr int status_healthy = 0;
inline constexpr int status_failing = 1;      // a terminal or the uploads fail
inline constexpr int status_not_running = 2;  // stopped, a failed start, a stale file, no file

// What a status file says of the run, `now` being the reader's clock: one
// of the statuses above and the reason, in words.
struct StatusVerdict {
    int status = status_healthy;
    std::string reason;
};
StatusVerdict status_verdict(const nlohmann::json& status, std::time_t now);

// The table for a status file's contents, ending with the verdict's line.
std::string status_table(const nlohmann::json& status, std::time_t now);

// Reads `path` (or, when it is missing, the status.json beside the
// program: where the Windows service writes it) and prints the table.
// Returns the verdict's status; status_not_running with a line on `err`
// when there is no file or it is not a status file.
int print_status(const std::filesystem::path& path, std::ostream& out, std::ostream& err);

}  // namespace syncsvc
