// The files sync keeps in its working folder: log.txt and its rotations,
// status.json and its temporary file, sync.lock. Each must be a regular
// file or not be there yet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace syncsvc {

inline constexpr char log_file_name[] = "log.txt";  // rotated into log.txt.1, log.txt.2, ...
inline constexpr char status_file_name[] = "status.json";
// Written in full beside the file it then replaces, so no reader sees half a file.
inline constexpr char temporary_suffix[] = ".tmp";
inline constexpr char lock_file_name[] = "sync.lock";

#ifndef _WIN32
// The working folder of the Debian package's service, where sync --status
// looks last, so monitoring finds the installed service's health from any
// folder. (The Windows service works beside the program, looked at before.)
inline constexpr char installed_state_folder[] = "/var/lib/attendance-link";
#endif

// The first of them in `folder` (with `log_files` rotations) that is
// something else, as the reason of a refused start: the file, what stands
// there and what to do. nullopt when every one is a regular file or missing.
std::optional<std::string> state_file_problem(const std::filesystem::path& folder, int log_files);

// What to do about something that is not a regular file at one of the names.
std::string state_file_remedy();

}  // namespace syncsvc
