/*
 * Asks Windows for the running program's path, with a buffer that grows until the path fits.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include "common/settings.hpp"

namespace common {

std::filesystem::path executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0) {
            throw SettingsError("cannot find the running executable (GetModuleFileNameW error " +
                                std::to_string(GetLastError()) + ")");
        }
        // A size equal to the buffer's means the path was cut off: 260 of 260 characters leads to
        // another try with 520.
        if (size < path.size()) {
            path.resize(size);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);  // a long path: try a larger buffer
    }
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace common
