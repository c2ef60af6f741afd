// The process environment through the Win32 calls: unlike the C runtime's
// _putenv_s, they keep a variable whose value is empty (API_KEY= is a setting).
#include <windows.h>

#include <vector>

#include "common/settings.hpp"
#include "env.hpp"

namespace common::detail {

void set_env(const std::string& name, const std::string& value) {
    if (!SetEnvironmentVariableA(name.c_str(), value.c_str())) {
        throw SettingsError("cannot set environment variable " + name + " (error " +
                            std::to_string(GetLastError()) + ")");
    }
}

void unset_env(const std::string& name) { SetEnvironmentVariableA(name.c_str(), nullptr); }

std::optional<std::string> get_env(const std::string& name) {
    std::vector<char> value(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size =
            GetEnvironmentVariableA(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (size < value.size()) return std::string(value.data(), size);
        value.resize(size);  // size includes the terminating NUL here
    }
}

}  // namespace common::detail
