#include <windows.h>

#include <stdexcept>
#include <string>

#include "common/replace_file.hpp"

namespace common {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A plain rename refuses an existing target on Windows.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw std::runtime_error("cannot rename " + from.string() + " to " + to.string() +
                                 " (Windows error " + std::to_string(GetLastError()) + ")");
    }
}

}  // namespace common
