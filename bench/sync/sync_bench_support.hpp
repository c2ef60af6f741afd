// What the sync benchmarks share: figures of a running process read from
// /proc (memory, threads, CPU time, where its resident memory lies), and the
// large trust store they run with.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"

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

// A copy of the sync program `exe` started in a folder of its own with
// `env_file` as its .env, its output kept; when destroyed, it is interrupted
// and killed after 30 s.
struct SyncProcess {
    SyncProcess(const std::string& env_file, const std::string& exe,
                const std::map<std::string, std::string>& environment);
    ~SyncProcess();
    SyncProcess(const SyncProcess&) = delete;
    SyncProcess& operator=(const SyncProcess&) = delete;

    e2e::TempDir exe_dir{"bench-sync-exe"};
    e2e::TempDir work_dir{"bench-sync-cwd"};
    std::unique_ptr<e2e::Process> process;
};

// Unless ok: says what failed and the end of sync's output, and exits 1.
void require(bool ok, const std::string& what, const SyncProcess* sync = nullptr);

// The "--name value" pairs of a command line, in order; a name without a
// value is reported through `usage`, which does not return.
std::vector<std::pair<std::string, std::string>> option_pairs(int argc, char** argv,
                                                              void (*usage)(const std::string& problem));

}  // namespace bench
