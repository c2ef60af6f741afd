// Who owns a file, for messages about a file the program may not write
// (a log.txt left by a run as root, say).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace common {

// The owner's account name ("root", "BUILTIN\Administrators"), its number
// when it has no name, or nothing when the file's owner cannot be read.
std::optional<std::string> file_owner(const std::filesystem::path& path);

}  // namespace common
