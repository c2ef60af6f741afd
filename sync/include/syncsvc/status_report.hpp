// sync --status: status.json as a table a person reads at a glance.
#pragma once

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>

namespace syncsvc {

// Older than this, the file means the service is not running here.
inline constexpr long long status_stale_seconds = 30;

// The table for a status file's contents, `now` being the reader's clock.
std::string status_table(const nlohmann::json& status, std::time_t now);

// Reads `path` and prints the table. Returns 0, or 1 with a line on `err`
// when the file is missing or not a status file.
int print_status(const std::filesystem::path& path, std::ostream& out, std::ostream& err);

}  // namespace syncsvc
