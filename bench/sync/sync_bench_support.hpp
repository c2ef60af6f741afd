// What the sync benchmarks share: figures of a running process read from
// /proc (memory, threads, CPU time, where its resident memory lies), and the
// large trust store they run with.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM) or as a count
// (Threads); -1 when missing.
long status_field(int pid, const std::string& field);

// User plus system CPU time of the process, in seconds.
double cpu_seconds(int pid);

// Resident memory by kind of mapping, from /proc/<pid>/smaps, in KiB.
struct ResidentSplit {
    long main_heap = 0;      // [heap]: the main malloc arena
    long arenas = 0;         // anonymous memory in 64 MiB-aligned reservations: the other malloc arenas
    int arena_count = 0;     // reservations of those arenas holding resident memory
    long thread_stacks = 0;  // anonymous mappings just above a guard page
    int thread_stack_count = 0;
    long other_anon = 0;  // any other anonymous memory (large blocks malloc maps on their own, ...)
    int other_anon_count = 0;
    long files = 0;  // mapped files: the program and its libraries
    long main_stack = 0;
};
ResidentSplit resident_split(int pid);
std::string describe(const ResidentSplit& split);

// Writes the system trust store followed by `ca_cert` to `path`, as a site
// with its own CA would set CURL_CA_BUNDLE.
void write_system_plus_ca(const std::filesystem::path& path, const std::filesystem::path& ca_cert);

}  // namespace bench
