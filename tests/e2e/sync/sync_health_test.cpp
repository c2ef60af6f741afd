// status.json and sync --status: what a person sees of a running site
// without reading the log.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

namespace fs = std::filesystem;

// The file's contents when it exists and parses; a parse failure is a test failure.
std::optional<nlohmann::json> read_status(const fs::path& path) {
    // A missing file and a broken one both give nullopt, but only the broken one fails the test,
    // so callers may poll before the first write.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception. The reader thread below calls this too, and an exception leaving a thread would
    // end the whole test program.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded()) {
        ADD_FAILURE() << "status.json is not valid JSON:\n" << text.str();
        return std::nullopt;
    }
    return parsed;
}

// Polls the file until `done` holds for it; the last contents seen.
nlohmann::json wait_status(const fs::path& path, const std::function<bool(const nlohmann::json&)>& done,
                           double seconds) {
    // Running out of time is not reported here: the caller gets the last contents, or null if
    // there were none, and has to check them itself.
    nlohmann::json last;
    e2e::poll_until(seconds, [&] {
        const auto status = read_status(path);
        if (status) last = *status;
        return status && done(last);
    });
    return last;
}

// Follows one terminal through its whole course: three stored punches, one live punch, an outage
// and a stop. Each stage is waited for before the next begins, because the later expectations
// count on what came before.
TEST_F(SyncService, StatusFileFollowsPassesPunchesAndAnOutage) {
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0), punch(2, "1002", at(8, 1, 0), 1, 2),
                         punch(3, "1003", at(8, 2, 0), 1, 1)};
    auto& terminal = start_terminal(config);
    start_sync(env_for_terminals());
    const fs::path status_path = work_dir_->path() / "status.json";

    // A reader that looks all the time must never find half a file.
    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (reading) {
            if (read_status(status_path)) ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    ASSERT_TRUE(service_->wait_for_requests(3, 30)) << output();
    ASSERT_TRUE(wait_for("[127.0.0.1] connected. listening for live events...")) << output();
    // The punch is injected only once the three stored ones have arrived and the listener is
    // registered. The fourth request is then the live punch, and last_pass can be expected to hold
    // exactly 3 records.
    ASSERT_TRUE(e2e::poll_until(30, [&] { return terminal.stats().registered >= 1; })) << output();
    terminal.inject_punch(punch(1, "1001", at(9, 0, 0), 15, 1));
    ASSERT_TRUE(service_->wait_for_requests(4, 30)) << output();

    const std::string ip = "127.0.0.1";
    auto status = wait_status(
        status_path,
        [&](const nlohmann::json& s) {
            const auto& t = s["terminals"][ip];
            // The live punch, the end of the pass and the clock offset need not reach the file in
            // the same write, so all three are awaited before any field is checked.
            return t["last_live_punch"] == "2026-03-04 09:00:00" && t["last_pass"]["finished"].is_string() &&
                   t["clock_offset_seconds"].is_number_integer();
        },
        20);
    const auto& t = status["terminals"][ip];
    EXPECT_EQ(t["listener"]["state"], "connected") << status.dump(2);
    EXPECT_EQ(t["last_pass"]["records"], 3) << status.dump(2);
    EXPECT_EQ(t["last_pass"]["uploaded"], 3) << status.dump(2);
    EXPECT_EQ(t["last_pass"]["failed"], 0) << status.dump(2);
    EXPECT_EQ(t["last_upload"]["status"], 200) << status.dump(2);
    EXPECT_EQ(t["consecutive_failures"], 0) << status.dump(2);
    // The simulator keeps this PC's time.
    EXPECT_LE(std::abs(t["clock_offset_seconds"].get<long long>()), 2) << status.dump(2);
    EXPECT_TRUE(status["version"].is_string());
    EXPECT_TRUE(status["written"].is_string());

    // The terminal goes away: the listener is seen reconnecting.
    terminal.stop();
    status = wait_status(
        status_path,
        [&](const nlohmann::json& s) { return s["terminals"][ip]["listener"]["state"] == "reconnecting"; },
        30);
    EXPECT_EQ(status["terminals"][ip]["listener"]["state"], "reconnecting") << status.dump(2) << output();
    EXPECT_GE(status["terminals"][ip]["consecutive_failures"].get<int>(), 1) << status.dump(2);
    EXPECT_TRUE(status["terminals"][ip]["last_error"]["text"].is_string()) << status.dump(2);

    ASSERT_EQ(interrupt_and_wait(15), 0) << output();
    // The reader runs on until sync has exited, so the writes made during the stop are watched for
    // half files as well.
    reading = false;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    ASSERT_TRUE(read_status(status_path));

    // sync --status in the working folder shows the row for the terminal.
    const auto report = start_another_sync({"--status"});
    // A stopped sync is "not running" to a monitoring check.
    ASSERT_EQ(report->wait_exit(30), 2) << report->output();
    const std::string table = report->output();
    EXPECT_NE(table.find("TERMINAL"), std::string::npos) << table;
    EXPECT_NE(table.find("127.0.0.1"), std::string::npos) << table;
    // The stop leaves the listener's last state and the pass figures in the file, so the table
    // still shows them beside the "not running" line.
    EXPECT_NE(table.find("reconnecting"), std::string::npos) << table;
    EXPECT_NE(table.find("3 rec 3 ok 0 failed"), std::string::npos) << table;
    EXPECT_NE(table.find(u8"\u274C not running: sync stopped at "), std::string::npos) << table;
    EXPECT_EQ(
        messages_starting(output(), "[127.0.0.1] OLD_SYNC pass: 3 records, 3 uploaded, 0 failed in ").size(),
        1u)
        << output();
}

// A pass of thousands of records takes minutes: the file shows how far it got.
TEST_F(SyncService, StatusShowsHowFarALongPassHasGot) {
    // Slow answers keep the pass open long enough for the file to be read while some, but not all,
    // of the six records are done.
    service_->set_event_answer({200, "ok", "text/plain", 2.0});
    zksim::SimulatorConfig config;
    // The same person six times, a minute apart, so each record is a punch of its own.
    for (int i = 0; i < 6; ++i) config.attendance.push_back(punch(1, "1001", at(8, i, 0), 1, 0));
    start_terminal(config);
    start_sync(env_for_terminals());
    const fs::path status_path = work_dir_->path() / "status.json";
    const auto status = wait_status(
        status_path,
        [](const nlohmann::json& s) {
            const auto& pass = s["terminals"]["127.0.0.1"]["last_pass"];
            // A pass that is still running has null for "finished". Waiting for at least one done
            // record skips the writes made before the first upload was settled.
            return pass.is_object() && pass["finished"].is_null() && pass.value("done", 0) >= 1;
        },
        30);
    const auto& pass = status["terminals"]["127.0.0.1"]["last_pass"];
    EXPECT_EQ(pass["total"], 6) << status.dump(2);
    EXPECT_LT(pass["done"].get<int>(), 6) << status.dump(2);
    const auto report = start_another_sync({"--status"});
    // The exit status is 0 while sync runs; the test above gets 2 after the stop.
    EXPECT_EQ(report->wait_exit(30), 0) << report->output();
    EXPECT_NE(report->output().find(" of 6 rec"), std::string::npos) << report->output();
    // Killed rather than interrupted, as the test needs nothing from the uploads still waiting for
    // their slow answers.
    sync_->kill();
}

TEST_F(SyncService, StatusWithoutAFileSaysWhereToRunIt) {
    e2e::ProcessOptions options;
    // The program is run from where it was built, without start_sync, so the working folder holds
    // neither a status.json nor a log.
    options.exe = e2e::program_path("E2E_SYNC_EXE", SYNC_EXE);
    options.cwd = work_dir_->path();
    options.args = {"--status"};
    e2e::Process report(options);
    EXPECT_EQ(report.wait_exit(30), 2);
    EXPECT_NE(report.output().find("status.json"), std::string::npos) << report.output();
    EXPECT_EQ(service_->requests().size(), 0u);
}

// The Debian service runs under umask 027 in a folder others may pass but
// not list: monitoring reads status.json, never the log with people's punches.
TEST_F(SyncService, UnderTheServicesUmaskTheStatusFileIsForEveryoneAndTheLogForTheGroup) {
    if (e2e::target_is_windows()) GTEST_SKIP() << "file modes mean nothing to the Windows exe under Wine";
    start_terminal({});
    // A child process inherits the umask, so it is changed just around the start and put back at
    // once; the files this test program writes later keep their usual modes.
    const mode_t before = ::umask(027);
    start_sync(env_for_terminals());
    ::umask(before);
    const fs::path status_path = work_dir_->path() / "status.json";
    ASSERT_TRUE(e2e::poll_until(30, [&] { return fs::exists(status_path); })) << output();
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
    using fs::perms;
    // Umask 027 turns the usual 0666 of a new file into 0640, as expected for log.txt below. The
    // 0644 expected here therefore cannot come from the umask alone: sync has to set the read bit
    // for others itself.
    EXPECT_EQ(mode(status_path),
              perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    EXPECT_EQ(mode(work_dir_->path() / "log.txt"),
              perms::owner_read | perms::owner_write | perms::group_read);
    sync_->kill();
}

}  // namespace
}  // namespace sync_e2e
