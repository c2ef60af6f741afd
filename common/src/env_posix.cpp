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

}  // namespace common::detail
