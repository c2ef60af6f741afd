// The files sync keeps in its working folder: log.txt and its rotations,
// status.json and its temporary file, sync.lock. Each must be a regular
// file or not be there yet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace syncsvc {

// The first of them in `folder` (with `log_files` rotations) that is
// something else, as the reason of a refused start: the file, what stands
// there and what to do. nullopt when every one is a regular file or missing.
std::optional<std::string> state_file_problem(const std::filesystem::path& folder, int log_files);

}  // namespace syncsvc
