// Start-up: where the settings come from, and what stops the program early.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

const std::string banner = "=== Velunta Multi-Device Attendance Sync Started ===";
const std::string no_inspath =
    "\u26A0\uFE0F INSPATH is empty or not set: uploads name no account on the service; set INSPATH=<your "
    "account "
    "path> in .env";
const std::string no_api_key =
    "\u26A0\uFE0F API_KEY is empty or not set: uploads carry an empty key, which the service may refuse; set "
    "API_KEY=<your key> in .env";

class SyncStartup : public SyncService {
protected:
    std::string env_path() const {
        return e2e::target_path(std::filesystem::canonical(exe_dir_->path()) / ".env");
    }
};

TEST_F(SyncStartup, NoSettingsFileAndNoTerminal) {
    start_sync(std::nullopt);
    ASSERT_EQ(sync_->wait_exit(15), 1) << output();
    EXPECT_EQ(messages_of(output()),
              (std::vector<std::string>{"Loading ENV from: " + env_path(),
                                        "\u26A0\uFE0F .env file not found in same folder as exe/script",
                                        no_inspath, no_api_key, banner, "No DEVICE_IP set in .env"}));
    EXPECT_EQ(log_file_text(), output());
}

// A console run beside the service, in the same folder, would watch every
// terminal twice into the same log.txt and status.json.
TEST_F(SyncStartup, ASecondSyncInTheSameFolderIsRefusedAndTheLockDiesWithTheFirst) {
    start_terminal({});
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_for("[127.0.0.1] connected. listening for live events...")) << output();
    const auto second = start_another_sync();
    ASSERT_EQ(second->wait_exit(30), 1) << second->output();
    const std::string refused = "Cannot start: another sync (pid ";
    const auto lines = messages_starting(second->output(), refused);
    ASSERT_EQ(lines.size(), 1u) << second->output();
    EXPECT_NE(
        lines[0].find(") is running in " + e2e::target_path(std::filesystem::canonical(work_dir_->path())) +
                      ": stop it first, or start this one from another folder"),
        std::string::npos)
        << lines[0];
    if (!e2e::target_is_windows()) {
        EXPECT_EQ(lines[0].rfind(refused + std::to_string(sync_->pid()) + ")", 0), 0u) << lines[0];
    }
    EXPECT_EQ(second->output().find("Loading ENV from"), std::string::npos) << "refused before start-up";
    EXPECT_TRUE(sync_->running());
    ASSERT_EQ(interrupt_and_wait(15), 0) << output();

    // The lock went with the process: the next start runs.
    start_sync(std::nullopt);
    EXPECT_TRUE(wait_for("[127.0.0.1] connected. listening for live events...")) << output();
    EXPECT_EQ(interrupt_and_wait(15), 0) << output();
}

// Something other than a file of sync's own at one of its names: a link
// would have another file truncated or appended to, a folder at sync.lock
// would turn the one-sync-per-folder guard off, a FIFO would hang the log.
// Each is a refused start that names the file, and nothing is written
// through it.
TEST_F(SyncStartup, AStateFileThatIsNoRegularFileRefusesTheStart) {
    const std::filesystem::path work = std::filesystem::canonical(work_dir_->path());
    const std::filesystem::path target = exe_dir_->path() / "someone-elses.txt";
    const std::filesystem::path missing = exe_dir_->path() / "not-there.txt";
    struct Kind {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        bool posix_only;
    };
    const Kind kinds[] = {
        {"a symbolic link", [&](const auto& p) { std::filesystem::create_symlink(target, p); }, true},
        {"a symbolic link", [&](const auto& p) { std::filesystem::create_symlink(missing, p); }, true},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, false},
        {"a FIFO (named pipe)", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
    };
    for (const char* name : {"log.txt", "log.txt.1", "status.json", "status.json.tmp", "sync.lock"}) {
        for (const Kind& kind : kinds) {
            if (kind.posix_only && e2e::target_is_windows()) continue;
            SCOPED_TRACE(std::string(name) + " is " + kind.what);
            std::ofstream(target, std::ios::binary) << "keep me";
            kind.make(work / name);
            start_sync(std::nullopt);
            ASSERT_EQ(sync_->wait_exit(15), 1) << output();
            const auto refused = messages_starting(output(), "Cannot start: ");
            ASSERT_EQ(refused.size(), 1u) << output();
            EXPECT_EQ(refused[0],
                      "Cannot start: " + e2e::target_path(work / name) + " is " + kind.what +
                          ", not a regular file: sync writes only files of its own there (never "
                          "through a link, never into a pipe): remove it or move it away, and sync "
                          "makes a new one");
            EXPECT_EQ(output().find(banner), std::string::npos) << "no worker was started";
            std::ifstream in(target, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
            EXPECT_FALSE(std::filesystem::exists(missing));
            for (const auto& entry : std::filesystem::directory_iterator(work)) {
                std::filesystem::remove_all(entry.path());
            }
        }
    }
}

// The log file turned into a FIFO while sync runs: each entry says so on the
// console at once instead of waiting for a reader, and a stop still stops.
TEST_F(SyncStartup, ALogFileThatBecomesAFifoNeitherHangsTheLogNorTheStop) {
    if (e2e::target_is_windows()) GTEST_SKIP() << "no FIFOs in a Windows folder";
    start_terminal({});
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_for("[127.0.0.1] connected. listening for live events...")) << output();
    const std::filesystem::path log = work_dir_->path() / "log.txt";
    std::filesystem::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    sync_->terminate();
    ASSERT_EQ(sync_->wait_exit(15), 0) << output();
    EXPECT_TRUE(wait_for("[LOG ERROR] log.txt is a FIFO (named pipe), not a regular file", 0)) << output();
    const auto messages = messages_of(output());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "All stopped.");
    EXPECT_EQ(std::filesystem::status(log).type(), std::filesystem::file_type::fifo);
}

// Notepad saves "Text documents" as .env.txt while Windows hides the extension.
TEST_F(SyncStartup, ADotEnvTxtBesideTheProgramIsNamed) {
    std::ofstream(exe_dir_->path() / ".env.txt") << "DEVICE_IP=127.0.0.1\n";
    start_sync(std::nullopt);
    ASSERT_EQ(sync_->wait_exit(15), 1) << output();
    const auto messages = messages_of(output());
    ASSERT_GE(messages.size(), 3u) << output();
    EXPECT_EQ(messages[1], "\u26A0\uFE0F .env file not found in same folder as exe/script");
    EXPECT_EQ(messages[2],
              "\u26A0\uFE0F " + env_path() +
                  ".txt is there instead: Windows hides known extensions, so the editor saved .env "
                  "as .env.txt; rename it to .env (in cmd: ren .env.txt .env)");
}

TEST_F(SyncStartup, EnvironmentWinsAndABadLineIsNamed) {
    // DEVICE_IP from the environment (empty) beats the file's.
    start_sync("DEVICE_IP=127.0.0.1\nnot a setting\nINSPATH=x\n", {{"DEVICE_IP", ""}});
    ASSERT_EQ(sync_->wait_exit(15), 1) << output();
    EXPECT_EQ(
        messages_of(output()),
        (std::vector<std::string>{"Loading ENV from: " + env_path(),
                                  env_path() + ":2: expected NAME=VALUE, got 'not a setting'; line skipped",
                                  no_api_key, banner, "No DEVICE_IP set in .env"}));
}

TEST_F(SyncStartup, BadPortStopsBeforeAnyWorker) {
    start_sync("DEVICE_IP=127.0.0.1\nDEVICE_PORT=43x70\n");
    const auto status = sync_->wait_exit(15);
    ASSERT_TRUE(status.has_value()) << output();
    EXPECT_NE(*status, 0);
    EXPECT_EQ(messages_of(output()),
              (std::vector<std::string>{"Loading ENV from: " + env_path(),
                                        "Cannot start: DEVICE_PORT must be a port number written in decimal, "
                                        "from 1 to 65535; got '43x70'"}));
}

// The environment the running process was started with, as /proc shows it.
std::string environment_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(SyncStartup, RunsWithGlibcsThreadCacheOffAndKeepsAnOperatorsChoice) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "glibc's own allocator only; a sanitizer brings its own";
#endif
    if (e2e::target_is_windows()) GTEST_SKIP() << "glibc only";
    // The loader may cut the value at its colons in place, so the pieces are looked for.
    const struct {
        std::optional<std::string> given;
        std::vector<std::string> present;
        std::string absent;
    } cases[] = {
        {std::nullopt, {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"}, ""},
        {"glibc.malloc.arena_max=4",
         {"GLIBC_TUNABLES=glibc.malloc.arena_max=4", "glibc.malloc.tcache_count=0"},
         ""},
        {"glibc.malloc.tcache_count=3", {"GLIBC_TUNABLES=glibc.malloc.tcache_count=3"}, "tcache_count=0"},
    };
    for (const auto& c : cases) {
        const std::string label = c.given.value_or("GLIBC_TUNABLES not set");
        std::map<std::string, std::string> environment;
        if (c.given) environment["GLIBC_TUNABLES"] = *c.given;
        // Nothing listens there: the listener keeps reconnecting until the stop.
        start_sync("DEVICE_IP=127.0.0.1\nDEVICE_PORT=9\n", environment);
        ASSERT_TRUE(wait_for("[127.0.0.1] connecting...")) << output();
        const std::string started_with = environment_of(sync_->pid());
        for (const std::string& piece : c.present) {
            EXPECT_NE(started_with.find(piece), std::string::npos) << label;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(started_with.find(c.absent), std::string::npos) << label;
        }
        EXPECT_EQ(interrupt_and_wait(15), 0) << output();
    }
}

// A process or container limit on threads, or thousands of DEVICE_IP
// entries, refuses a worker thread: a clear stop with status 1, not an abort
// that a service manager restarts in a loop.
TEST_F(SyncStartup, ARefusedWorkerThreadStopsTheStartedOnesAndExitsOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space than the limit";
#endif
    if (e2e::target_is_windows()) GTEST_SKIP() << "the limit is set with prlimit";
    // 800 threads of 8 MiB stacks cannot fit into 700 MiB of address space:
    // a thread is refused somewhere on the way, as a limit on threads would.
    wrapper_ = {"prlimit", "--as=" + std::to_string(700ull << 20), "--stack=" + std::to_string(8ull << 20),
                "--"};
    std::string ips;
    for (int i = 0; i < 400; ++i) {
        ips += (i == 0 ? "" : ",") + std::string("127.0.") + std::to_string(i / 250) + "." +
               std::to_string(i % 250 + 1);
    }
    // Nothing listens there: the workers keep trying until the stop.
    start_sync("DEVICE_IP=" + ips + "\nDEVICE_PORT=9\nINSPATH=x\nAPI_KEY=k\n");
    ASSERT_EQ(sync_->wait_exit(60), 1) << output().substr(0, 4000);
    const auto refused = messages_starting(output(), "Cannot start the ");
    ASSERT_EQ(refused.size(), 1u) << output().substr(0, 4000);
    EXPECT_NE(refused[0].find(" thread for device 127.0."), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find("The system refuses a new thread"), std::string::npos) << refused[0];
    const auto messages = messages_of(output());
    const auto stopping = std::find(messages.begin(), messages.end(), "Stopping all threads...");
    ASSERT_NE(stopping, messages.end());
    EXPECT_LT(std::find(messages.begin(), messages.end(), refused[0]), stopping);
    EXPECT_EQ(messages.back(), "All stopped.");
    EXPECT_EQ(output().find("terminate called"), std::string::npos);
}

}  // namespace
}  // namespace sync_e2e
