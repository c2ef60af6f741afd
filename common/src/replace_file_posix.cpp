#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/replace_file.hpp"

namespace common {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename() replaces the target atomically on POSIX file systems.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + from.string() + " to " + to.string() + ": " +
                                 std::strerror(errno));
    }
}

}  // namespace common
