// Loading simulator configurations: the example works, mistakes are named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "zksim/simulator.hpp"

namespace zksim {
namespace {

// The process id keeps parallel test runs apart and the counter keeps calls within one run apart,
// so the first file of process 500 is zksim-config-500-1.json. The caller has to remove the file.
std::filesystem::path write_temp(const std::string& text) {
    static int n = 0;
    auto path = std::filesystem::temp_directory_path() /
                ("zksim-config-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed to load_config.
    std::ofstream(path) << text;
    return path;
}

}  // namespace

TEST(SimulatorConfigFile, ExampleLoads) {
    SimulatorConfig c = load_config(std::filesystem::path(ZKSIM_EXAMPLES_DIR) / "demo.json");
    EXPECT_EQ(c.user_width, 72u);
    // ASSERT rather than EXPECT, because attendance[0] is read below and would be out of bounds on
    // an empty list.
    ASSERT_FALSE(c.users.empty());
    ASSERT_FALSE(c.attendance.empty());
    EXPECT_EQ(c.attendance[0].user_id, "1001");
    EXPECT_EQ(c.attendance[0].time.hour, 8);
    EXPECT_EQ(c.attendance[0].time.second, 2);
}

TEST(SimulatorConfigFile, NarrowWidthsAndDefaults) {
    auto path = write_temp(R"({"user_width":28,"attendance_width":16,"live_width":10,
        "users":[{"uid":4,"user_id":"77"}]})");
    SimulatorConfig c = load_config(path);
    // Removed before the checks, so a failing ASSERT cannot leave the file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(c.user_width, 28u);
    EXPECT_EQ(c.attendance_width, 16u);
    EXPECT_EQ(c.live_width, 10u);
    ASSERT_EQ(c.users.size(), 1u);
    EXPECT_EQ(c.users[0].group, 1);  // a new user's default group
}

// Each text goes through a real file, since the message has to contain the path as well as the
// part named in the table.
TEST(SimulatorConfigFile, ErrorsNameTheFileAndTheProblem) {
    struct Case {
        const char* json;
        const char* message_part;
    };
    const Case cases[] = {
        {"{\"users\": [", "not valid JSON"},
        {"[1, 2]", "JSON object"},
        {R"({"user_width": 50})", "\"user_width\" must be one of 72, 28, got 50"},
        {R"({"users": [{"user_id": "1"}]})", "users[0]: \"uid\" is missing"},
        {R"({"users": [{"uid": 1, "user_id": "1"}, {"uid": 1, "user_id": "2"}]})",
         "users[1]: uid 1 appears twice"},
        {R"({"users": [{"uid": 70000, "user_id": "1"}]})", "\"uid\" must be between 1 and 65535"},
        {R"({"user_width": 28, "users": [{"uid": 1, "user_id": "A-7"}]})", "must be a decimal number"},
        {R"({"users": [{"uid": 1, "user_id": "1234567890"}]})", "more than 9 characters"},
        {R"({"attendance": [{"uid": 1, "user_id": "1", "time": "2026-13-01 08:00:00"}]})",
         "attendance[0]: \"time\" must be \"YYYY-MM-DD hh:mm:ss\""},
        {R"({"attendance": [{"uid": 1, "user_id": "1"}]})", "\"time\" is missing"},
        {R"({"attendance": [{"uid": 1, "user_id": "1", "time": "2026-12-18 08:00:00", "punch": "in"}]})",
         "\"punch\" must be an integer"},
    };
    for (const Case& c : cases) {
        auto path = write_temp(c.json);
        try {
            load_config(path);
            // This only records the failure and throws nothing, so the file is still removed and
            // the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const std::runtime_error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find(path.string()), std::string::npos) << m;
            EXPECT_NE(m.find(c.message_part), std::string::npos) << m;
        }
        std::filesystem::remove(path);
    }
    // A file that cannot be opened ends in the same exception type as one with bad content.
    EXPECT_THROW(load_config("/nonexistent/zksim.json"), std::runtime_error);
}

}  // namespace zksim
