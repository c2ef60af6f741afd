#include "syncsvc/status_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a monitoring check reads from sync --status: its exit status and last line.
TEST(StatusVerdict, HealthyFailingOrNotRunning) {
    const std::time_t now = 1'800'000'000;
    auto file = [&](const std::string& state, long long age, nlohmann::json terminal) {
        nlohmann::json status = {{"written_epoch", static_cast<long long>(now) - age},
                                 {"service", {{"state", state}, {"since", "2027-01-15 08:00:00"}}},
                                 {"terminals", {{"10.0.0.5", terminal}}}};
        if (state == "start failed") status["service"]["reason"] = "no usable DEVICE_IP";
        return status;
    };
    const nlohmann::json good = {{"consecutive_failures", 0}, {"last_upload", {{"status", 200}}}};
    const nlohmann::json down = {{"consecutive_failures", 3}, {"last_upload", {{"status", 200}}}};
    const nlohmann::json refused = {{"consecutive_failures", 0}, {"last_upload", {{"status", 401}}}};
    const nlohmann::json unreachable = {{"consecutive_failures", 0},
                                        {"last_upload", {{"error", "no answer from the service"}}}};
    const struct {
        nlohmann::json status;
        int verdict;
        std::string reason;
    } cases[] = {
        {file("running", 3, good), 0, "running: every terminal and its uploads work"},
        {file("running", 3, down), 1, "running, but failing: 10.0.0.5 (the terminal)"},
        {file("running", 3, refused), 1, "running, but failing: 10.0.0.5 (its uploads)"},
        {file("running", 3, unreachable), 1, "running, but failing: 10.0.0.5 (its uploads)"},
        {file("running", 600, good), 2, "not running: the file was last written 10 min ago*"},
        {file("stopped", 3, good), 2, "not running: sync stopped at 2027-01-15 08:00:00"},
        {file("start failed", 3, good), 2,
         "not running: the start at 2027-01-15 08:00:00 failed: no usable DEVICE_IP"},
    };
    for (const auto& c : cases) {
        const auto verdict = syncsvc::status_verdict(c.status, now);
        EXPECT_EQ(verdict.status, c.verdict) << c.reason;
        if (c.reason.back() == '*') {
            EXPECT_EQ(verdict.reason.rfind(c.reason.substr(0, c.reason.size() - 1), 0), 0u) << verdict.reason;
        } else {
            EXPECT_EQ(verdict.reason, c.reason);
        }
    }
}

}  // namespace
