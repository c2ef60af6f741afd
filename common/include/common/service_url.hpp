// The attendance service's base address, fixed when the programs are built.
// It sits in a generated header of its own, so a build for another address
// recompiles only the few files that include this one.
#pragma once

#include "common/service_base_url.hpp"

namespace common {
inline constexpr const char* service_base_url = AL_SERVICE_BASE_URL;

// The service's addresses below the base, each followed by the account path
// as written (the service expects it unescaped): sync's uploads, and the
// rosters of the roster tools.
inline constexpr char upload_path[] = "/?insPath=";
inline constexpr char full_roster_path[] = "/fetchdata.php?insPath=";
inline constexpr char staff_roster_path[] = "/fetchdata.php?type=TS&insPath=";
}  // namespace common
