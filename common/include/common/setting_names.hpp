// The names the programs read from .env or the environment, so that a
// misspelt one in .env is named instead of being ignored in silence.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace common {

// Every setting of the three programs: one .env may serve them all, so a
// name one of them reads is no stranger to the others.
const std::vector<std::string>& known_setting_names();

// The known name that `name` most likely was meant to be: one at most two
// letters away (a letter missing, added, changed or swapped), or the same
// in other letter case where names are case-sensitive (not on Windows).
// nullopt when `name` is known, or close to no known name (another
// program's variable, a proxy setting, ...).
std::optional<std::string> meant_setting_name(const std::string& name);

}  // namespace common
