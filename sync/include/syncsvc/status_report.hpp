// sync --status: status.json as a table a person reads at a glance.
#pragma once

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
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

// sync writes some 600 bytes per terminal, 2 KB with long error texts:
// this is room for 2000 terminals at the worst, and --status never takes
// in a file of tens of megabytes (a 60 MB one took 1 GB as JSON values).
inline constexpr std::size_t status_file_max_bytes = 4 * 1024 * 1024;
// The deepest a status file goes: the file (0), terminals, a terminal,
// what it pushes, its last batch, a count of that (5).
inline constexpr int status_file_max_depth = 5;
// A pushing terminal polls every poll delay; silent for more than this many
// of them, it is taken as gone (one missed poll is a network hiccup).
inline constexpr long long push_silent_polls = 3;

// What makes a parsed status file unusable, naming the member and what is
// wrong with it ("terminals[\"10.0.0.5\"].consecutive_failures is the text
// \"3\", not a whole number, 0 or more"); nullopt when every member sync
// writes has its type and a possible value. `now` is the reader's clock.
std::optional<std::string> status_file_problem(const nlohmann::json& status, std::time_t now);

// A status file read from disk: missing, unusable (the problem, in words),
// or read.
struct StatusFile {
    bool missing = false;
    std::string problem;
    std::optional<nlohmann::json> status;
};
// Reads at most status_file_max_bytes; never throws for the file's contents.
StatusFile read_status_file(const std::filesystem::path& file, std::time_t now);

// What a status file says of the run, `now` being the reader's clock: one
// of the statuses above and the reason, in words.
struct StatusVerdict {
    int status = status_healthy;
    std::string reason;
    // Running and failing nowhere, but a terminal has not been reached yet
    // (just after a start): no sign of health is shown for it.
    bool starting = false;
};
StatusVerdict status_verdict(const nlohmann::json& status, std::time_t now);

// The table for a status file's contents, ending with the verdict's line.
std::string status_table(const nlohmann::json& status, std::time_t now);

// Reads `path` (or, when it is missing, the status.json beside the
// program: where the Windows service writes it) and prints the table.
// Returns the verdict's status; status_not_running with a line on `err`
// when there is no file or it cannot be read ("❌ status.json cannot be
// read: ..." with what is wrong and what to do).
int print_status(const std::filesystem::path& path, std::ostream& out, std::ostream& err);

}  // namespace syncsvc
