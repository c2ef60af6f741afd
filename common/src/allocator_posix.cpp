#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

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

const std::string cache_tunable = "glibc.malloc.tcache_count";

std::string given_tunables() {
    const char* set = std::getenv("GLIBC_TUNABLES");
    return set != nullptr ? set : "";
}

// An operator's setting of a tunable is kept.
bool tunable_given(const std::string& name) { return given_tunables().find(name) != std::string::npos; }

// A thread that had uploaded kept some 100 KiB of freed blocks in its cache,
// scattered, pinning the pages around them, for as long as it then slept.
void restart_without_thread_cache(char** argv) {
    if (tunable_given(cache_tunable)) return;
    const bool set = std::getenv("GLIBC_TUNABLES") != nullptr;
    const std::string tunables = given_tunables();
    if (std::getenv("LD_PRELOAD") != nullptr) return;  // valgrind, heaptrack
    const std::string wanted = (tunables.empty() ? "" : tunables + ":") + cache_tunable + "=0";
    // The file itself, not /proc/self/exe, so the process keeps its name.
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof exe - 1) return;
    exe[length] = '\0';
    if (::setenv("GLIBC_TUNABLES", wanted.c_str(), 1) != 0) return;
    ::execv(exe, argv);
    // Still here: go on with the cache.
    if (set) {
        ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    } else {
        ::unsetenv("GLIBC_TUNABLES");
    }
}

// glibc opens up to 8 arenas per core, and with hundreds of threads it opens
// them all, each keeping its own free pages; 8 in all still let 400 threads
// upload without waiting on each other's locks (2 did not).
void cap_arenas() {
    if (tunable_given("glibc.malloc.arena_max") || std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
    mallopt(M_ARENA_MAX, 8);
}

}  // namespace

void use_lean_allocator(char** argv) noexcept {
    try {
        restart_without_thread_cache(argv);
    } catch (...) {
        // No memory for a string: start as we are.
    }
    // malloc_trim leaves the free top of every arena but the main one: each
    // arena gives it back itself, once a free brings it to the threshold.
    // Fixed values also keep glibc from raising the threshold after a large
    // block is freed (the trust store's file is one), after which no arena
    // gave its top back; and each arena kept 128 KiB above its top.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024);
    try {
        cap_arenas();
    } catch (...) {
        // No memory for a string: keep glibc's number.
    }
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
