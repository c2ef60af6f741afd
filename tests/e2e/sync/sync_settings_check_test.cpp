// Settings checked at start-up: one line each naming the setting and the fix,
// the terminals a host name points to, and log.txt rotation.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

namespace fs = std::filesystem;

const std::string banner = "=== Velunta Multi-Device Attendance Sync Started ===";
const std::string warning = "\u26A0\uFE0F ";

class SyncSettingsCheck : public SyncService {
protected:
    std::string env_path() const { return e2e::target_path(fs::canonical(exe_dir_->path()) / ".env"); }

    // The messages logged between "Loading ENV from:" and the banner.
    std::vector<std::string> start_up_messages() const {
        const auto all = messages_of(output());
        std::vector<std::string> between;
        bool started = false;
        for (const auto& m : all) {
            if (m == banner) break;
            if (started) between.push_back(m);
            started = started || m == "Loading ENV from: " + env_path();
        }
        return between;
    }

    // root reads and writes any file: the program then runs as nobody, in
    // a working folder it may write to.
    void run_as_another_user() {
        if (::geteuid() == 0)
            wrapper_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        fs::permissions(work_dir_->path(), fs::perms::all);
    }

    // A file of log.txt's folder, with plain line ends.
    std::string log_text(const std::string& name) const {
        std::ifstream in(work_dir_->path() / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
        return text;
    }
};

TEST_F(SyncSettingsCheck, MalformedDeviceIpEntriesAreNamedOnceAndGetNoWorkers) {
    auto& terminal = start_terminal({});
    start_sync("DEVICE_IP=127.0.0.1, localhost, 10.0.0.5:4370, http://10.0.0.5, a b\nDEVICE_PORT=" +
               std::to_string(terminal.port()) + "\nINSPATH=abc\nAPI_KEY=k\n");
    // The host name is resolved and reaches the simulator on 127.0.0.1.
    ASSERT_TRUE(wait_for("[localhost] connected. listening for live events...")) << output();
    ASSERT_TRUE(wait_for("[127.0.0.1] connected. listening for live events...")) << output();
    ASSERT_TRUE(wait_for("[localhost] OLD_SYNC found 0 records")) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    const std::string neither = "' is neither an IPv4 address nor a host name: ";
    const std::string no_workers = "; no workers are started for it";
    EXPECT_EQ(start_up_messages(),
              (std::vector<std::string>{
                  warning + "DEVICE_IP entry '10.0.0.5:4370" + neither +
                      "write the port in DEVICE_PORT, not after the address" + no_workers,
                  warning + "DEVICE_IP entry 'http://10.0.0.5" + neither +
                      "write the address alone, without 'http://' or a path" + no_workers,
                  warning + "DEVICE_IP entry 'a b" + neither +
                      "separate several addresses with commas, not blanks" + no_workers,
              }));
    EXPECT_EQ(messages_starting(output(), "Started threads for device "),
              (std::vector<std::string>{"Started threads for device 127.0.0.1",
                                        "Started threads for device localhost"}));
    EXPECT_EQ(e2e::count_of(output(), "10.0.0.5"), 2u) << output();  // in the start-up lines only
    EXPECT_GE(terminal.stats().connections, 4);
}

TEST_F(SyncSettingsCheck, OnlyMalformedDeviceIpEntriesAreSaidToLeaveNothingToWatch) {
    start_sync("DEVICE_IP=10.0.0.5:4370, http://10.0.0.5\nINSPATH=abc\nAPI_KEY=k\n");
    const auto status = sync_->wait_exit(15);
    ASSERT_TRUE(status.has_value()) << output();
    EXPECT_EQ(*status, 1);
    const auto messages = start_up_messages();
    ASSERT_EQ(messages.size(), 3u) << output();
    EXPECT_EQ(messages[2],
              warning +
                  "no DEVICE_IP entry is usable (2 given): sync has no terminal to watch until they "
                  "are fixed in .env");
    EXPECT_EQ(messages_of(output()).back(), "No usable DEVICE_IP entry in .env (2 given, each named above)");

    // The check does not also show the setting as good.
    start_sync("DEVICE_IP=10.0.0.5:4370, http://10.0.0.5\nINSPATH=abc\nAPI_KEY=k\n", {}, {"--check"});
    ASSERT_EQ(sync_->wait_exit(30), 1) << output();
    EXPECT_NE(output().find("\u2139\uFE0F DEVICE_IP: 10.0.0.5:4370, http://10.0.0.5"), std::string::npos)
        << output();
    EXPECT_EQ(output().find("\u2705 DEVICE_IP"), std::string::npos) << output();
}

TEST_F(SyncSettingsCheck, UnusableSettingsAreOneLineEachAndTheServiceGoesOn) {
    const fs::path no_certificate = exe_dir_->path() / "site-ca.pem";
    std::ofstream(no_certificate) << "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
    start_sync("LOG_MAX_MB=ten\nLOG_FILES=0\n", {{"CURL_CA_BUNDLE", no_certificate.string()}});
    ASSERT_TRUE(sync_->wait_exit(15).has_value()) << output();

    std::vector<std::string> expected = {
        warning +
            "INSPATH is empty or not set: uploads name no account on the service; set INSPATH=<your account "
            "path> in .env",
        warning +
            "API_KEY is empty or not set: uploads carry an empty key, which the service may refuse; set "
            "API_KEY=<your key> in .env",
        warning +
            "LOG_MAX_MB must be a number of megabytes above 0 and at most 1000000, such as 10 or 0.5; got "
            "'ten'; using 10",
        warning + "LOG_FILES must be a whole number from 1 to 100; got '0'; using 5",
    };
    // Windows trusts its own certificate store; the variable is not used there.
    if (!e2e::target_is_windows()) {
        expected.push_back(
            warning + "CURL_CA_BUNDLE names '" + no_certificate.string() +
            "', which holds no PEM certificate (no -----BEGIN CERTIFICATE----- line): set it to a "
            "PEM file of the CA certificates to trust, or remove it to use the system's trust "
            "store; until then every upload fails");
    }
    EXPECT_EQ(start_up_messages(), expected);
    EXPECT_EQ(messages_of(output()).back(), "No DEVICE_IP set in .env");

    // The check does not also show the setting as good.
    start_sync("DEVICE_IP=10.0.0.5:4370, http://10.0.0.5\nINSPATH=abc\nAPI_KEY=k\n", {}, {"--check"});
    ASSERT_EQ(sync_->wait_exit(30), 1) << output();
    EXPECT_NE(output().find("\u2139\uFE0F DEVICE_IP: 10.0.0.5:4370, http://10.0.0.5"), std::string::npos)
        << output();
    EXPECT_EQ(output().find("\u2705 DEVICE_IP"), std::string::npos) << output();
}

// The check shows each warning as what is wrong and what to do, failing on
// those that spoil uploads; start-up logs the same warnings as one line each.
// An entry holding ": " is shown whole, not cut at its colon.
TEST_F(SyncSettingsCheck, TheCheckShowsEachWarningWithItsFixAndFailsOnThoseThatSpoilUploads) {
    auto& terminal = start_terminal({});
    const std::string env =
        "DEVICE_IP=192.168.1.5: 4370, 127.0.0.1, 127.0.0.1\nDEVICE_PORT=" + std::to_string(terminal.port()) +
        "\nINSPATH=your-account-path\nLOG_FILES=0\nnot a setting\n";
    start_sync(env, {}, {"--check"});
    ASSERT_EQ(sync_->wait_exit(60), 1) << output();
    // The Settings section's warnings, failures and their fixes.
    std::vector<std::string> shown;
    std::istringstream in(output());
    bool in_settings = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "Settings") in_settings = true;
        if (!in_settings) continue;
        if (line.empty()) break;
        for (const char* start : {"  \u274C ", "  \u26A0\uFE0F ", "     -> "}) {
            if (line.rfind(start, 0) == 0) shown.push_back(line);
        }
    }
    const std::string line_skipped =
        env_path() + ":5: expected NAME=VALUE, got 'not a setting'; line skipped";
    EXPECT_EQ(
        shown,
        (std::vector<std::string>{
            "  \u26A0\uFE0F " + line_skipped,
            "     -> correct or remove that line of .env",
            "  \u274C DEVICE_IP entry '192.168.1.5: 4370' is neither an IPv4 address nor a host name",
            "     -> separate several addresses with commas, not blanks; no workers are started for it",
            "  \u274C DEVICE_IP lists '127.0.0.1' more than once",
            "     -> it is watched once; remove the repeat from DEVICE_IP (two watchers of one terminal "
            "upload every punch twice)",
            "  \u26A0\uFE0F API_KEY is empty or not set",
            "     -> uploads carry an empty key, which the service may refuse; set API_KEY=<your key> in "
            ".env",
            "  \u274C INSPATH is still the example value 'your-account-path' of .env.example",
            "     -> set INSPATH=<your account path> in .env",
            "  \u26A0\uFE0F LOG_FILES must be a whole number from 1 to 100; got '0'; using 5",
        }))
        << output();

    start_sync(env);
    ASSERT_TRUE(wait_for("[127.0.0.1] connected. listening for live events...")) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    EXPECT_EQ(
        start_up_messages(),
        (std::vector<std::string>{
            line_skipped,
            warning + "DEVICE_IP entry '192.168.1.5: 4370' is neither an IPv4 address nor a host name: "
                      "separate several addresses with commas, not blanks; no workers are started for it",
            warning + "DEVICE_IP lists '127.0.0.1' more than once: it is watched once; remove the repeat "
                      "from DEVICE_IP (two watchers of one terminal upload every punch twice)",
            warning + "API_KEY is empty or not set: uploads carry an empty key, which the service may "
                      "refuse; set API_KEY=<your key> in .env",
            warning + "INSPATH is still the example value 'your-account-path' of .env.example: set "
                      "INSPATH=<your account path> in .env",
            warning + "LOG_FILES must be a whole number from 1 to 100; got '0'; using 5",
        }));
}

// What .env alone does not show: a file saved in UTF-16, a misspelt name,
// and settings that come from the environment the check runs in.
TEST_F(SyncSettingsCheck, TheCheckNamesAUtf16FileAMisspeltNameAndWhatTheEnvironmentSets) {
    auto& terminal = start_terminal({});
    const std::string text = "DEVICE_IP=127.0.0.1\nINSPATH=abc\nAPI_KEY=k\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : text) utf16 += std::string{c, '\0'};
    start_sync(utf16, {}, {"--check"});
    ASSERT_EQ(sync_->wait_exit(60), 1) << output();
    EXPECT_NE(output().find("is saved as UTF-16"), std::string::npos) << output();
    EXPECT_NE(output().find("-> save .env again as UTF-8"), std::string::npos) << output();
    EXPECT_EQ(output().find("read access"), std::string::npos) << "the fix of an unreadable file:\n"
                                                               << output();

    start_sync("DEVICE_IP=127.0.0.1\nDEVCE_PORT=" + std::to_string(terminal.port()) +
                   "\nDEVICE_PORT=" + std::to_string(terminal.port()) + "\nINSPATH=abc\nAPI_KEY=k\n",
               {{"INSPATH", "from-the-environment"}}, {"--check"});
    ASSERT_TRUE(sync_->wait_exit(60)) << output();
    for (const std::string& part :
         {env_path() + ":2: DEVCE_PORT is not a setting; did you mean DEVICE_PORT?",
          std::string("INSPATH is taken from the environment this check runs in, which wins over .env"),
          std::string("\u2705 INSPATH: from-the-environment")}) {
        EXPECT_NE(output().find(part), std::string::npos) << "missing '" << part << "' in:\n" << output();
    }
}

TEST_F(SyncSettingsCheck, LogRotatesAtTheLimitKeepingLogFilesOldOnesWithWholeEntries) {
    zksim::SimulatorConfig config;
    for (int i = 0; i < 40; ++i) config.attendance.push_back(punch(1, "1001", at(8, i, 0), 1, 0));
    start_terminal(config);
    start_sync(env_for_terminals("INSPATH=abc\nAPI_KEY=k\nLOG_MAX_MB=0.001\nLOG_FILES=2\n"));
    ASSERT_TRUE(wait_count("] API 200 ", 40)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    const std::uint64_t limit = 1049;  // 0.001 * 1024 * 1024 bytes, rounded
    for (const std::string name : {"log.txt", "log.txt.1", "log.txt.2"}) {
        ASSERT_TRUE(fs::exists(work_dir_->path() / name)) << name;
        EXPECT_LE(fs::file_size(work_dir_->path() / name), limit) << name;
        EXPECT_GT(fs::file_size(work_dir_->path() / name), 0u) << name;
    }
    EXPECT_FALSE(fs::exists(work_dir_->path() / "log.txt.3"));
    // Oldest first, the kept files are exactly the end of the console's lines.
    const std::string kept = log_text("log.txt.2") + log_text("log.txt.1") + log_text("log.txt");
    const std::string console = output();
    ASSERT_GT(console.size(), kept.size());
    EXPECT_EQ(console.substr(console.size() - kept.size()), kept);
    EXPECT_EQ(console.find("[LOG ERROR]"), std::string::npos) << console;
}

// A .env that the account running sync may not read (one made by root, say)
// is named with the reason, by the check and at start-up; neither aborts.
TEST_F(SyncSettingsCheck, AnUnreadableSettingsFileIsNamedWithTheReason) {
    if (e2e::target_is_windows()) GTEST_SKIP() << "file modes mean nothing to the Windows exe under Wine";
    run_as_another_user();
    const std::string reason = "cannot read settings file " + env_path() + ": Permission denied";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } runs[] = {
        {{"--check"}, "\u274C " + reason},
        {{}, "Cannot start: " + reason},
    };
    const fs::path env = exe_dir_->path() / ".env";
    std::ofstream(env) << "DEVICE_IP=127.0.0.1\nINSPATH=abc\nAPI_KEY=k\n";
    fs::permissions(env, fs::perms::none);
    for (const auto& run : runs) {
        start_sync(std::nullopt, {}, run.args);  // the .env above, unchanged
        ASSERT_EQ(sync_->wait_exit(30), 1) << output();
        EXPECT_NE(output().find(run.line), std::string::npos) << output();
        EXPECT_EQ(output().find("terminate called"), std::string::npos) << output();
    }
}

// A log.txt or status.json left by a run as another user (root, say): every
// entry would fail, so the check names the file and its owner.
TEST_F(SyncSettingsCheck, TheCheckNamesALogFileItMayNotWriteAndItsOwner) {
    if (e2e::target_is_windows()) GTEST_SKIP() << "file modes mean nothing to the Windows exe under Wine";
    run_as_another_user();
    const std::string owner = ::getpwuid(::geteuid())->pw_name;
    for (const char* name : {"log.txt", "status.json"}) {
        const fs::path file = work_dir_->path() / name;
        std::ofstream(file) << "left by another run\n";
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        start_sync("DEVICE_IP=127.0.0.1\nINSPATH=abc\nAPI_KEY=k\n", {}, {"--check"});
        ASSERT_EQ(sync_->wait_exit(30), 1) << output();
        EXPECT_NE(output().find("\u274C log.txt cannot be written here: " + e2e::target_path(file) +
                                " cannot be written: Permission denied (it belongs to " + owner + ")"),
                  std::string::npos)
            << output();
        fs::remove(file);
    }
}

}  // namespace
}  // namespace sync_e2e
