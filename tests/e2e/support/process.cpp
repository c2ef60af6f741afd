/*
 * Starts a child with posix_spawn, sends its stdout and stderr to a temporary file and follows it
 * by polling. The constructor spawns the child; after that running() is the one place that reaps
 * it and records its status, and wait_exit(), the output waits and the destructor all go through
 * it. When a launcher seems not to have started the program, running() spawns the same command
 * once more, so the pid can change during a const call. The free functions fit paths and line ends
 * to the target system, and TempDir gives a test its own folder.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Variables the child inherits from the test process whatever the test sets.
const char* const passed_through[] = {"PATH",         "HOME",         "TMPDIR",        "LANG",
                                      "LC_ALL",       "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                                      "LSAN_OPTIONS", "WINEPREFIX",   "WINEDEBUG",     "WINEDLLOVERRIDES",
                                      "WINESERVER"};

// Splits at white space only, with no quoting: a launcher path that contains a space would become
// two words.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

std::string program_path(const char* override_name, const std::string& built) {
    const char* chosen = std::getenv(override_name);
    // A variable that is set but empty counts as not set.
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

bool target_is_windows() {
    const char* target = std::getenv("E2E_TARGET");
    return target != nullptr && std::string(target) == "windows";
}

std::string target_line_end() { return target_is_windows() ? "\r\n" : "\n"; }

std::string target_path(const std::filesystem::path& path) {
    if (!target_is_windows()) return path.string();
    // For a Windows target "/tmp/a" becomes "Z:\tmp\a"; the path is expected to be absolute.
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    // An empty needle would be found at the same place again and again, and the loop below would
    // not end.
    if (needle.empty()) return 0;
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

TempDir::TempDir(const std::string& prefix) {
    static std::atomic<unsigned> sequence{0};
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(sequence++) + "-" + std::to_string(random() % 100000));
        // create_directory() returns false when the folder already exists, and the next attempt
        // takes another name; other errors throw from here. So the folder is always one this
        // object made, which matters because the destructor deletes it with its contents.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Process::Process(ProcessOptions options) : options_(std::move(options)) {
    static std::atomic<unsigned> sequence{0};
    // The pid keeps test processes that run side by side apart, the sequence number the children
    // within one of them.
    output_file_ = std::filesystem::temp_directory_path() /
                   ("e2e-output-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++) + ".txt");
    spawn();
}

// Also used for the second start, so it resets the start time and the exit status, and opening the
// output file truncates it. signalled_ and started_again_ keep their values.
void Process::spawn() const {
    started_at_ = Clock::now();
    exit_status_.reset();

    // An optional launcher (for example "wine") runs the program.
    std::vector<std::string> argv_text;
    const char* launcher = std::getenv("E2E_LAUNCHER");
    // The order is wrapper, launcher, program, arguments, for example "prlimit --as=N -- wine
    // app.exe arg".
    argv_text = options_.wrapper;
    launched_ = options_.use_launcher && launcher != nullptr;
    if (launched_) {
        for (auto& word : split_words(launcher)) argv_text.push_back(std::move(word));
    }
    argv_text.push_back(options_.exe.string());
    argv_text.insert(argv_text.end(), options_.args.begin(), options_.args.end());

    std::vector<std::string> env_text;
    for (const char* name : passed_through) {
        // A value set by the test replaces the inherited one; adding both would put the name into
        // the environment twice.
        if (options_.env.count(name) != 0) continue;
        if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [name, value] : options_.env) env_text.push_back(name + "=" + value);

    std::vector<char*> argv;
    // The pointers refer to the strings in argv_text and env_text, so neither vector may change
    // before posix_spawnp() has returned.
    for (auto& word : argv_text) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options_.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options_.cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so stdout is already the file here. Sharing
    // one open file, and so one offset, keeps the two streams from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The child must not hold the test's sockets (a listening port would stay busy).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with default signal handling, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    // An ignored signal stays ignored across exec, so without this interrupt() or terminate()
    // might have no effect on the child.
    sigaddset(&default_signals, SIGINT);
    sigaddset(&default_signals, SIGTERM);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options_.own_process_group) {
        // Group 0 stands for the child's own pid, which is why kill_group() can address the group
        // as -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    // A name without a slash, such as "wine", is searched in PATH. The error number is the return
    // value, not errno.
    const int error = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv_text.front() + ": " + std::strerror(error));
    }
}

Process::~Process() {
    // kill() marks the child as signalled, so the polls of wait_exit() do not start it again. The
    // wait also reaps it before its output file is removed.
    if (running()) {
        kill();
        wait_exit(10);
    }
    std::error_code ignored;
    std::filesystem::remove(output_file_, ignored);
}

void Process::interrupt() { signal(SIGINT); }
void Process::terminate() { signal(SIGTERM); }
void Process::kill() { signal(SIGKILL); }

void Process::signal(int number) {
    // Set before the signal goes out, so the end it causes is not taken for a failed launch.
    signalled_ = true;
    ::kill(pid_, number);
}

void Process::kill_group() {
    signalled_ = true;
    if (options_.own_process_group) ::kill(-pid_, SIGKILL);
}

bool Process::running() const {
    // Once reaped, the pid no longer belongs to this child, so the recorded status is used and
    // waitpid() is not called again.
    if (exit_status_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    if (done == pid_) {
        // An exit with 3 gives 3, an end by SIGKILL (9) gives 137. It is stored before the
        // launcher check below, which reads it.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        exit_status_ = -1;  // lost track of it (should not happen)
    }
    if (done == pid_ && WIFEXITED(status) && launcher_did_not_start_it()) {
        std::fprintf(stderr,
                     "note: %s ended %.2f s after its start with status %d and wrote nothing: the launcher "
                     "did not start it; starting it once more\n",
                     options_.exe.filename().c_str(),
                     std::chrono::duration<double>(Clock::now() - started_at_).count(), *exit_status_);
        // Set before spawn(), so there is no third start. The new child is running, hence true.
        started_again_ = true;
        spawn();
        return true;
    }
    return false;
}

// Wine now and then ends an exe at once with status 1 and nothing written
// (seen: 1 start in 3,000 under load): the program never ran. It is started
// once more, and said so. An end by a signal, or after the test sent one, is
// never such a start. Every failure of our programs writes a line, and runs
// without a launcher (Linux) never start again, so a silent failure of ours
// still fails there.
bool Process::launcher_did_not_start_it() const {
    // Status 0 counts as a real run even if nothing was written.
    if (!launched_ || started_again_ || signalled_ || exit_status_.value_or(0) == 0) return false;
    if (Clock::now() - started_at_ > std::chrono::seconds(10)) return false;
    std::error_code error;
    return std::filesystem::file_size(output_file_, error) == 0 && !error;
}

std::optional<int> Process::wait_exit(double timeout_seconds) {
    // running() fills in exit_status_ when it sees the end. A second start falls within the same
    // time limit and does not extend it.
    if (!poll_until(timeout_seconds, [this] { return !running(); })) return std::nullopt;
    return exit_status_;
}

std::string Process::output() const {
    std::ifstream in(output_file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Only a CR directly before an LF is removed; a lone CR stays.
    std::string lines = text.str();
    std::string::size_type at = 0;
    while ((at = lines.find("\r\n", at)) != std::string::npos) lines.erase(at, 1);
    return lines;
}

// Both look at the child too, so that a start the launcher failed is made again.
bool Process::wait_for_output(const std::string& text, double timeout_seconds) const {
    // Called for its side effects, running() does not end the wait: text written just before the
    // child's end is still found, and without it the wait takes its full time.
    return poll_until(timeout_seconds, [&] {
        running();
        return output().find(text) != std::string::npos;
    });
}

bool Process::wait_for_count(const std::string& text, std::size_t count, double timeout_seconds) const {
    // Counts over the whole output since the start, not only over what is written during this
    // call.
    return poll_until(timeout_seconds, [&] {
        running();
        return count_of(output(), text) >= count;
    });
}

}  // namespace e2e
