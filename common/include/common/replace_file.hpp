// Replacing a file by another in one step, so a reader sees the old file or
// the new one, never a mix.
#pragma once

#include <filesystem>

namespace common {

// Renames `from` over `to`. Throws std::runtime_error naming both and the reason.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace common
