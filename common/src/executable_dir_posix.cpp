/*
 * Finds the running program by reading the /proc/self/exe link, so neither argv[0] nor the current
 * folder matters.
 */
#include <filesystem>
#include <system_error>

#include "common/settings.hpp"

namespace common {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw SettingsError("cannot find the running executable (/proc/self/exe): " + ec.message());
    }
    return exe;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace common
