/*
 * Reads and writes environment variables through the C library, keeping an empty value apart from
 * a missing one.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/settings.hpp"
#include "env.hpp"

namespace common::detail {

void set_env(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        throw SettingsError("cannot set environment variable " + name + ": " + std::strerror(errno));
    }
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied, since a later setenv or unsetenv may invalidate the pointer.
    return std::string(value);
}

}  // namespace common::detail
