// Writing the process environment (platform code).
#pragma once

#include <optional>
#include <string>

namespace common::detail {

// Sets name=value, replacing any earlier value. Throws SettingsError when the
// platform refuses it.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// The value, or nullopt when the variable is not set.
std::optional<std::string> get_env(const std::string& name);

}  // namespace common::detail
