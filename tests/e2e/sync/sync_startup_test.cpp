// Start-up: where the settings come from, and what stops the program early.
#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

const std::string banner = "=== Velunta Multi-Device Attendance Sync Started ===";

class SyncStartup : public SyncService {
protected:
    std::string env_path() const { return e2e::target_path(std::filesystem::canonical(exe_dir_->path()) / ".env"); }
};

TEST_F(SyncStartup, NoSettingsFileAndNoTerminal) {
    start_sync(std::nullopt);
    ASSERT_EQ(sync_->wait_exit(15), 1) << output();
    EXPECT_EQ(messages_of(output()),
              (std::vector<std::string>{"Loading ENV from: " + env_path(),
                                        "\u26A0\uFE0F .env file not found in same folder as exe/script", banner,
                                        "No DEVICE_IP set in .env"}));
    EXPECT_EQ(log_file_text(), output());
}

TEST_F(SyncStartup, EnvironmentWinsAndABadLineIsNamed) {
    // DEVICE_IP from the environment (empty) beats the file's.
    start_sync("DEVICE_IP=127.0.0.1\nnot a setting\nINSPATH=x\n", {{"DEVICE_IP", ""}});
    ASSERT_EQ(sync_->wait_exit(15), 1) << output();
    EXPECT_EQ(messages_of(output()),
              (std::vector<std::string>{"Loading ENV from: " + env_path(),
                                        env_path() + ":2: expected NAME=VALUE, got 'not a setting'; line skipped",
                                        banner, "No DEVICE_IP set in .env"}));
}

TEST_F(SyncStartup, BadPortStopsBeforeAnyWorker) {
    start_sync("DEVICE_IP=127.0.0.1\nDEVICE_PORT=43x70\n");
    const auto status = sync_->wait_exit(15);
    ASSERT_TRUE(status.has_value()) << output();
    EXPECT_NE(*status, 0);
    EXPECT_EQ(messages_of(output()),
              (std::vector<std::string>{
                  "Loading ENV from: " + env_path(),
                  "Cannot start: DEVICE_PORT must be a port number written in decimal, from 1 to 65535; got '43x70'"}));
}

}  // namespace
}  // namespace sync_e2e
