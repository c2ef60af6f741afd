#include <atomic>

#include "common/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AL_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AL_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace common {

#if defined(__GLIBC__) && !defined(AL_SANITIZER_ALLOCATOR)

namespace {

std::atomic<bool> release_asked{false};

}  // namespace

void use_lean_allocator(char**) noexcept {
    // Fixed values also keep glibc from raising the trim threshold after a
    // large block is freed (the trust store's file is one), after which no
    // arena gave its free top back; and each arena kept 128 KiB above its top.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024);
}

void ask_to_release_free_memory() noexcept { release_asked.store(true); }

// Free pages between blocks in use, which trimming the tops cannot reach.
void release_free_memory_if_asked() noexcept {
    if (release_asked.exchange(false)) malloc_trim(0);
}

#else

void use_lean_allocator(char**) noexcept {}
void ask_to_release_free_memory() noexcept {}
void release_free_memory_if_asked() noexcept {}

#endif

}  // namespace common
