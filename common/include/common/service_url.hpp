// The attendance service's base address, fixed when the programs are built.
#pragma once

#ifndef SERVICE_BASE_URL
#error "SERVICE_BASE_URL must be defined by the build"
#endif

namespace common {
inline constexpr const char* service_base_url = SERVICE_BASE_URL;
}
