// Runs one of our programs as a child process for end-to-end tests: chosen
// environment and working folder, output captured to a file, stopped by pid.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "poll_until.hpp"

namespace e2e {

struct ProcessOptions {
    std::filesystem::path exe;
    std::filesystem::path cwd;
    // The child's whole environment besides PATH, HOME, TMPDIR, LANG and the
    // sanitizer variables, which are passed through from the test process.
    std::map<std::string, std::string> env;
    // Our programs take no arguments; helper tools (openssl) do.
    std::vector<std::string> args;
    // Run through the launcher named by E2E_LAUNCHER (for example "wine").
    bool use_launcher = true;
    // A command put in front of it all, e.g. {"prlimit", "--as=…", "--"}.
    std::vector<std::string> wrapper;
    // The child leads a process group of its own (its id is the child's pid),
    // so what it starts in turn can be stopped with it: kill_group().
    bool own_process_group = false;
};

class Process {
public:
    explicit Process(ProcessOptions options);  // starts the child
    ~Process();                                // kills it if still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }
    void interrupt();  // SIGINT, as Ctrl+C
    void terminate();  // SIGTERM
    void kill();       // SIGKILL
    // SIGKILL to the child's process group (own_process_group), reaching its
    // descendants even after the child itself ended.
    void kill_group();
    // The exit status, or nullopt if still running after timeout_seconds.
    // A child killed by a signal reports 128 + the signal number.
    std::optional<int> wait_exit(double timeout_seconds);
    bool running() const;

    // Everything the child wrote to stdout and stderr so far, with CR LF line
    // ends read as LF (a Windows program's console text).
    std::string output() const;
    // Polls output() until it contains `text`; false after timeout_seconds.
    bool wait_for_output(const std::string& text, double timeout_seconds) const;
    // Polls until `text` occurs at least `count` times.
    bool wait_for_count(const std::string& text, std::size_t count, double timeout_seconds) const;

private:
    void signal(int number);
    void spawn() const;
    bool launcher_did_not_start_it() const;

    ProcessOptions options_;
    std::filesystem::path output_file_;
    // Mutable: a start the launcher failed is made again while the test
    // only watches the output (launcher_did_not_start_it).
    mutable int pid_ = -1;
    mutable std::optional<int> exit_status_;
    mutable bool launched_ = false;
    mutable bool started_again_ = false;
    bool signalled_ = false;  // the test stopped it: an end it asked for
    mutable std::chrono::steady_clock::time_point started_at_;
};

// The program to test: the path in the environment variable `override_name`
// when set (the Windows build's exe, run through E2E_LAUNCHER), else `built`.
std::string program_path(const char* override_name, const std::string& built);

// Whether the programs under test are Windows exes (E2E_TARGET=windows).
bool target_is_windows();
// The line end the programs write to text files.
std::string target_line_end();
// A path as the program under test sees it (Wine maps / to drive Z:).
std::string target_path(const std::filesystem::path& path);

// What a test means by "wait until", never a fixed sleep.
using test_poll::poll_until;

// Number of non-overlapping occurrences of needle in haystack.
std::size_t count_of(const std::string& haystack, const std::string& needle);

// A fresh, empty folder under the test temp area; removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "e2e");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace e2e
