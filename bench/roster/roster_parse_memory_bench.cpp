// Peak memory of reading hostile rosters at the byte cap, and of a valid one:
// the terminal is disabled while the roster is read, so a roster that takes
// the machine down leaves nobody able to punch.
//
// Each roster is built and parsed in a child process of its own (fork), so
// that one case's freed memory cannot hide the next one's peak. The child
// builds the body, resets its peak (/proc/self/clear_refs), parses, and
// prints its resident memory before the parse and its peak during it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "roster/roster_download.hpp"
#include "sync_bench_support.hpp"

namespace {

// The largest body the tools accept.
constexpr std::size_t cap_bytes = roster::roster_max_bytes;
// Each child is limited to this much address space, so that a parser that
// would take the machine down ends with "out of memory" instead.
constexpr rlim_t child_address_space = rlim_t{8} << 30;

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Appends `piece(i)` for i = 0, 1, ... while the array still fits the cap.
std::string array_up_to_cap(const std::function<std::string(std::size_t)>& piece) {
    std::string body;
    body.reserve(cap_bytes);
    body += '[';
    for (std::size_t i = 0;; ++i) {
        const std::string next = piece(i);
        // One byte for the comma or the closing bracket.
        if (body.size() + next.size() + 1 > cap_bytes) break;
        if (i > 0) body += ',';
        body += next;
    }
    body += ']';
    return body;
}

std::string person(std::size_t i, const std::string& name, const std::string& more = "") {
    return R"({"badgenumber":")" + std::to_string(100000 + i) + R"(","name":")" + name + R"(","cardno":")" +
           std::to_string(200000 + i) + '"' + more + '}';
}

std::string all_brackets() { return std::string(cap_bytes, '['); }

std::string empty_objects() {
    return array_up_to_cap([](std::size_t) { return std::string("{}"); });
}

// Each person with 2,000 members the tools do not read.
std::string large_objects() {
    std::string members;
    for (int j = 0; j < 2000; ++j) members += ",\"m" + std::to_string(j) + "\":" + std::to_string(j);
    return array_up_to_cap([&members](std::size_t i) { return person(i, "P", members); });
}

// Each person with a name of 4,000 bytes: content the tools keep.
std::string long_names() {
    const std::string name(4000, 'n');
    return array_up_to_cap([&name](std::size_t i) { return person(i, name); });
}

// One person whose name is an array of empty arrays: kept members that are
// arrays cost far more than their bytes.
std::string name_of_arrays() {
    std::string body = R"([{"badgenumber":"1","name":[[])";
    const std::string end = "]}]";
    while (body.size() + 3 + end.size() <= cap_bytes) body += ",[]";
    return body + end;
}

std::string valid_roster() {
    std::string body = "[";
    for (std::size_t i = 0; i < 100000; ++i) {
        if (i > 0) body += ',';
        body += person(i, "Roster Person " + std::to_string(i), R"(,"class":"7B")");
    }
    return body + "]";
}

struct Case {
    const char* name;
    std::string (*make)();
};

const Case cases[] = {
    {"all '[' at the cap", all_brackets},
    {"'{}' elements up to the cap", empty_objects},
    {"objects of 2000 unread members up to the cap", large_objects},
    {"people with 4000-byte names up to the cap", long_names},
    {"a name of '[]' arrays up to the cap", name_of_arrays},
    {"valid roster of 100000 people", valid_roster},
};

void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets VmHWM to the current resident size
}

[[noreturn]] void measure(const Case& c) {
    const rlimit limit{child_address_space, child_address_space};
    setrlimit(RLIMIT_AS, &limit);
    const std::string body = c.make();
    reset_peak();
    const long before = bench::status_field(getpid(), "VmRSS");
    std::string result;
    const auto start = std::chrono::steady_clock::now();
    try {
        const roster::Roster roster = roster::parse_roster(body, 200);
        result = "read, " + std::to_string(roster.entries.size()) + " entries";
    } catch (const std::bad_alloc&) {
        result = "out of memory";
    } catch (const std::exception& e) {
        result = std::string("refused: ") + e.what();
        if (result.size() > 90) result = result.substr(0, 87) + "...";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = bench::status_field(getpid(), "VmHWM");
    std::printf("%-46s %7.1f %6.2f %8.1f %8.1f %8.1f  %s\n", c.name,
                static_cast<double>(body.size()) / (1 << 20), seconds, mib(before), mib(peak),
                mib(peak - before), result.c_str());
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main() {
    std::printf("%-46s %7s %6s %8s %8s %8s  %s\n", "roster", "MiB", "s", "RSS MiB", "peak MiB", "parse MiB",
                "result");
    std::fflush(stdout);
    int failures = 0;
    for (const Case& c : cases) {
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) measure(c);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-46s ended abnormally (status %d)\n", c.name, status);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
