/*
 * Takes figures of a running process from Linux's /proc text files and provides the set-up,
 * failure and command-line helpers around such a measurement. Each reading opens its /proc file
 * anew and keeps no state, so a caller gets CPU time over a phase by subtracting two readings.
 * SyncProcess supplies the pid to measure, and require prints the output that its process kept.
 */
#include "sync_bench_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

namespace bench {

long status_field(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // The colon stops a field from matching a longer name that begins with it. stol skips the
        // padding and stops at the unit, so "VmHWM:   2048 kB" gives 2048.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last ')'; the 2 passes over it and the space after.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    // State is field 3 of the line, so skipping 11 fields leaves utime (14) and stime (15) next.
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    // Both are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace {

struct Mapping {
    unsigned long start = 0, end = 0;
    std::string perms, path;
    long rss_kib = 0;
    bool anonymous() const { return path.empty(); }
};

// glibc reserves each heap of a secondary arena as 64 MiB aligned to 64 MiB;
// the part in use is readable, the rest not.
constexpr unsigned long arena_reservation = 64ul << 20;

}  // namespace

// Works in two passes, because telling a thread stack needs the mapping before it: the first
// collects every mapping, even those with nothing resident, the second sorts them by kind.
ResidentSplit resident_split(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Mapping> maps;
    for (std::string line; std::getline(in, line);) {
        // An Rss line belongs to the header line read last, hence to the back of the list.
        if (line.rfind("Rss:", 0) == 0 && !maps.empty()) {
            maps.back().rss_kib = std::stol(line.substr(4));
            continue;
        }
        unsigned long start = 0, end = 0;
        char perms[8] = {0};
        int consumed = 0;
        // Only a mapping's header line yields all three values; the other detail lines fail here.
        // %n records where the inode ends, and whatever follows the spaces there is the path.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s%n", &start, &end, perms, &consumed) != 3)
            continue;
        Mapping m;
        m.start = start;
        m.end = end;
        m.perms = perms;
        const std::size_t path_at = line.find_first_not_of(' ', static_cast<std::size_t>(consumed));
        if (path_at != std::string::npos) m.path = line.substr(path_at);
        maps.push_back(m);
    }
    ResidentSplit split;
    unsigned long last_arena = 0;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const Mapping& m = maps[i];
        if (m.path == "[heap]") {
            split.main_heap += m.rss_kib;
        } else if (m.path == "[stack]") {
            split.main_stack += m.rss_kib;
        } else if (!m.anonymous()) {
            // Other bracketed names, such as [vdso], are counted nowhere, so the parts need not
            // add up to VmRSS.
            if (m.path[0] == '/') split.files += m.rss_kib;
        } else if (m.rss_kib == 0) {
            continue;
        } else if (m.start % arena_reservation == 0) {
            split.arenas += m.rss_kib;
            if (m.start != last_arena) ++split.arena_count;
            last_arena = m.start;
        } else if (i > 0 && maps[i - 1].end == m.start && maps[i - 1].anonymous() &&
                   maps[i - 1].perms == "---p" && maps[i - 1].end - maps[i - 1].start <= (64ul << 10) &&
                   m.end - m.start >= (64ul << 10)) {
            // A 4 KiB "---p" mapping directly below an 8 MiB one marks a stack; an inaccessible
            // stretch above 64 KiB is no guard.
            split.thread_stacks += m.rss_kib;
            ++split.thread_stack_count;
        } else {
            split.other_anon += m.rss_kib;
            ++split.other_anon_count;
        }
    }
    return split;
}

std::string describe(const ResidentSplit& s) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "main heap %ld KiB; other malloc arenas %ld KiB in %d; thread stacks %ld KiB in %d; "
                  "other anonymous %ld KiB in %d mappings; files %ld KiB; main stack %ld KiB",
                  s.main_heap, s.arenas, s.arena_count, s.thread_stacks, s.thread_stack_count, s.other_anon,
                  s.other_anon_count, s.files, s.main_stack);
    return text;
}

void write_system_plus_ca(const std::filesystem::path& path, const std::filesystem::path& ca_cert) {
    std::ofstream out(path, std::ios::binary);
    // The newline keeps the first certificate of the second file off the bundle's last line,
    // should that end without one.
    out << std::ifstream(SYSTEM_CA_BUNDLE, std::ios::binary).rdbuf() << "\n"
        << std::ifstream(ca_cert, std::ios::binary).rdbuf();
}

SyncProcess::SyncProcess(const std::string& env_file, const std::string& exe,
                         const std::map<std::string, std::string>& environment) {
    namespace fs = std::filesystem;
    const fs::path copy = exe_dir.path() / fs::path(exe).filename();
    fs::copy_file(exe, copy);
    // The temporary stream closes at the end of this statement, so .env is complete before the
    // process starts.
    std::ofstream(exe_dir.path() / ".env") << env_file;
    e2e::ProcessOptions options;
    options.exe = copy;
    options.cwd = work_dir.path();
    options.env = environment;
    process = std::make_unique<e2e::Process>(options);
}

SyncProcess::~SyncProcess() {
    // Not once waited for: its pid may belong to another process by now.
    if (!process->running()) return;
    process->interrupt();
    if (!process->wait_exit(30)) process->kill();
}

void require(bool ok, const std::string& what, const SyncProcess* sync) {
    if (ok) return;
    std::cerr << "benchmark failed: " << what << "\n";
    if (sync != nullptr) {
        const std::string out = sync->process->output();
        // Prints at most the last 4000 bytes: output of 5000 starts at offset 1000.
        std::cerr << out.substr(out.size() > 4000 ? out.size() - 4000 : 0) << "\n";
    }
    std::exit(1);
}

std::vector<std::pair<std::string, std::string>> option_pairs(int argc, char** argv,
                                                              void (*usage)(const std::string& problem)) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 1; i < argc; i += 2) {
        // Relies on usage not returning, since the next line reads argv[i + 1]. A value is taken
        // as it stands, even if it begins with "--".
        if (i + 1 >= argc) usage(std::string("missing value after ") + argv[i]);
        pairs.emplace_back(argv[i], argv[i + 1]);
    }
    return pairs;
}

}  // namespace bench
