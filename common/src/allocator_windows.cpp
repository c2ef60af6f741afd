#include "common/allocator.hpp"

namespace common {

// Nothing set here: the Windows heap keeps no per-thread arenas like glibc's.
void use_lean_allocator(char**) noexcept {}
void ask_to_release_free_memory() noexcept {}
void release_free_memory_if_asked() noexcept {}

}  // namespace common
