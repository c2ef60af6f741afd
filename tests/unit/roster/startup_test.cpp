#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "roster/startup.hpp"

namespace {

namespace fs = std::filesystem;
using roster::RosterType;

TEST(RosterStartup, UrlPerRosterTypeWithTheAccountPathUnescaped) {
    EXPECT_EQ(roster::roster_url(RosterType::full, "https://svc.test:8443", "school/a b&c"),
              "https://svc.test:8443/fetchdata.php?insPath=school/a b&c");
    EXPECT_EQ(roster::roster_url(RosterType::teachers_and_staff, "https://svc.test", "x1"),
              "https://svc.test/fetchdata.php?type=TS&insPath=x1");
    EXPECT_EQ(roster::roster_url(RosterType::full, "https://svc.test", ""), "https://svc.test/fetchdata.php?insPath=");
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

    fs::path root_ = fs::temp_directory_path() /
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

}  // namespace
