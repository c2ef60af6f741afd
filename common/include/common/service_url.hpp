// The attendance service's base address, fixed when the programs are built.
// It sits in a generated header of its own, so a build for another address
// recompiles only the few files that include this one.
#pragma once

#include "common/service_base_url.hpp"

namespace common {
inline constexpr const char* service_base_url = AL_SERVICE_BASE_URL;
}
