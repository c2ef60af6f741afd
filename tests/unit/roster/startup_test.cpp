#include "roster/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/settings.hpp"

namespace {

namespace fs = std::filesystem;
using roster::RosterType;

TEST(RosterStartup, UrlPerRosterTypeWithTheAccountPathUnescaped) {
    EXPECT_EQ(roster::roster_url(RosterType::full, "https://svc.test:8443", "school/a b&c"),
              "https://svc.test:8443/fetchdata.php?insPath=school/a b&c");
    EXPECT_EQ(roster::roster_url(RosterType::teachers_and_staff, "https://svc.test", "x1"),
              "https://svc.test/fetchdata.php?type=TS&insPath=x1");
    EXPECT_EQ(roster::roster_url(RosterType::full, "https://svc.test", ""),
              "https://svc.test/fetchdata.php?insPath=");
}

class EnvFileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(root_);
        fs::create_directories(work_);
        fs::create_directories(exe_);
    }
    void TearDown() override { fs::remove_all(root_); }
    static void touch(const fs::path& path) { std::ofstream(path) << "DEVICE_IP=127.0.0.1\n"; }

    fs::path root_ =
        fs::temp_directory_path() /
        ("roster-env-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::path work_ = root_ / "work";
    fs::path exe_ = root_ / "bin";
};

TEST_F(EnvFileSearch, WorkingFolderFirstThenExecutableFolder) {
    EXPECT_EQ(roster::find_env_file(work_, exe_), std::nullopt);

    touch(exe_ / ".env");
    EXPECT_EQ(roster::find_env_file(work_, exe_), exe_ / ".env");

    touch(work_ / ".env");
    EXPECT_EQ(roster::find_env_file(work_, exe_), work_ / ".env");
}

TEST_F(EnvFileSearch, AFolderNamedEnvIsNoSettingsFile) {
    fs::create_directories(work_ / ".env");
    touch(exe_ / ".env");
    EXPECT_EQ(roster::find_env_file(work_, exe_), exe_ / ".env");
    EXPECT_EQ(roster::find_env_file({}, {}), std::nullopt);
}

// Start-up in an empty working folder; the test program's folder holds no .env.
class RosterStartUp : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cwd_ = fs::current_path();
        fs::remove_all(work_);
        fs::create_directories(work_);
        fs::current_path(work_);
        for (const char* key : keys) {
            if (auto value = common::get_env(key)) saved_[key] = *value;
            common::unset_env(key);
        }
    }
    void TearDown() override {
        fs::current_path(saved_cwd_);
        fs::remove_all(work_);
        for (const char* key : keys) {
            const auto saved = saved_.find(key);
            saved == saved_.end() ? common::unset_env(key) : common::set_env(key, saved->second);
        }
    }

    static constexpr const char* keys[] = {"DEVICE_IP", "DEVICE_PORT", "INSPATH", "CURL_CA_BUNDLE"};
    fs::path work_ =
        fs::temp_directory_path() /
        ("roster-start-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::path saved_cwd_;
    std::map<std::string, std::string> saved_;
};

TEST_F(RosterStartUp, SettingsThatCannotWorkStopItAnEmptyAccountPathIsAWarning) {
    std::ofstream(work_ / "key.pem") << "-----BEGIN PRIVATE KEY-----\n";
    struct Case {
        const char* what;
        std::optional<std::string> env_file;  // in the working folder
        std::map<std::string, std::string> environment;
        std::vector<std::string> error;     // fragments of the settings error; empty: none
        std::vector<std::string> warnings;  // starts of the warnings
    };
    const std::string inspath_warning = "INSPATH is empty or not set: ";
    const Case cases[] = {
        {"no .env and no DEVICE_IP",
         std::nullopt,
         {{"INSPATH", "x"}},
         {"no .env file in the working folder " + fs::current_path().string() +
              " nor beside the program in " + common::executable_dir().string(),
          "DEVICE_IP is not set in the environment"},
         {}},
        {"no .env, settings in the environment",
         std::nullopt,
         {{"DEVICE_IP", "127.0.0.1"}, {"INSPATH", "x"}},
         {},
         {}},
        {"a host name", "DEVICE_IP=localhost\nINSPATH=x\n", {}, {}, {}},
        {"INSPATH missing", "DEVICE_IP=127.0.0.1\n", {}, {}, {inspath_warning}},
        {"DEVICE_IP missing from .env",
         "INSPATH=x\n",
         {},
         {"DEVICE_IP is empty or not set: write DEVICE_IP=<the terminal's address> into " +
          (fs::current_path() / ".env").string()},
         {}},
        {"a port after the address",
         "DEVICE_IP=10.0.0.5:4370\nINSPATH=x\n",
         {},
         {"DEVICE_IP '10.0.0.5:4370' is neither an IPv4 address nor a host name: write the port in "
          "DEVICE_PORT"},
         {}},
        {"blanks around the address",
         "DEVICE_IP=' 10.0.0.5'\nINSPATH=x\n",
         {},
         {"DEVICE_IP ' 10.0.0.5' ", "remove the blanks"},
         {}},
#ifndef _WIN32
        {"CA bundle without certificates",
         "DEVICE_IP=127.0.0.1\nINSPATH=x\n",
         {{"CURL_CA_BUNDLE", (work_ / "key.pem").string()}},
         {"CURL_CA_BUNDLE names '" + (work_ / "key.pem").string() + "', which holds no PEM certificate"},
         {}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* key : keys) common::unset_env(key);
        fs::remove(work_ / ".env");
        if (c.env_file) std::ofstream(work_ / ".env") << *c.env_file;
        for (const auto& [key, value] : c.environment) common::set_env(key, value);
        std::vector<std::string> warnings;
        const auto warn = [&warnings](const common::Warning& w) { warnings.push_back(w.line()); };
        try {
            roster::start_up(RosterType::full, warn);
            EXPECT_TRUE(c.error.empty()) << "no settings error";
        } catch (const common::SettingsError& e) {
            ASSERT_FALSE(c.error.empty()) << e.what();
            for (const auto& fragment : c.error)
                EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
    }
}

}  // namespace
