// Writing the process environment (platform code).
#pragma once

#include <string>

namespace common::detail {

// Sets name=value, replacing any earlier value. Throws SettingsError when the
// platform refuses it.
void set_env(const std::string& name, const std::string& value);

}  // namespace common::detail
