// The C library's allocator, set up for sync: hundreds of threads that each
// allocate and free a TLS connection's worth of memory in a burst, then sleep.
// Left alone, glibc keeps each thread's high-water mark resident. Nothing to
// do on Windows or under a sanitizer's allocator.
#pragma once

namespace common {

// Called first in main(). glibc's per-thread cache of freed blocks can only
// be switched off when a process starts (GLIBC_TUNABLES), so this starts the
// same program again in the same process, same arguments, with the cache
// off. It returns when that is done already, is not wanted (GLIBC_TUNABLES
// names the cache: the operator's choice; a tool that preloads itself would
// lose the process) or fails; then it sets how free memory is given back.
void use_lean_allocator(char** argv) noexcept;

// Gives free memory back to the system. One call walks every arena (some
// 25 ms with 200 terminals), so the threads that end a burst of uploads ask
// for it, and one thread that wakes now and then does it for all of them.
void ask_to_release_free_memory() noexcept;
void release_free_memory_if_asked() noexcept;

}  // namespace common
