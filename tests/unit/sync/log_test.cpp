#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "syncsvc/log.hpp"

namespace {

namespace fs = std::filesystem;

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("al-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        file_ = (dir_ / "log.txt").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file_text() const {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string file_;
};

// log.txt is a text file: its lines end as the platform's do.
#ifdef _WIN32
const std::string eol = "\r\n";
#else
const std::string eol = "\n";
#endif

std::string with_file_line_ends(std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += eol.size()) {
        text.replace(at, 1, eol);
    }
    return text;
}

const std::regex entry(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");

TEST_F(Log, SameEntryOnConsoleAndAppendedToTheFile) {
    std::ofstream(file_) << "older\n";
    ::testing::internal::CaptureStdout();
    syncsvc::log_message("\u26A0\uFE0F Zo\u00EB", file_);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(console, std::regex(R"(\[[-: \d]{19}\] \xE2\x9A\xA0\xEF\xB8\x8F Zo\xC3\xAB\n)")))
        << console;
    EXPECT_EQ(file_text(), with_file_line_ends("older\n" + console));
}

TEST_F(Log, FileRemovedWhileRunningStartsAgain) {
    ::testing::internal::CaptureStdout();
    syncsvc::log_message("one", file_);
    fs::remove(file_);
    syncsvc::log_message("two", file_);
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(file_text().find("] two" + eol), std::string::npos);
    EXPECT_EQ(file_text().find("one"), std::string::npos);
}

TEST_F(Log, FileFailureStillReachesTheConsole) {
    const std::string unwritable = (dir_ / "no-such-folder" / "log.txt").string();
    ::testing::internal::CaptureStdout();
    syncsvc::log_message("kept", unwritable);
    syncsvc::log_message("again", unwritable);
    const std::string console = ::testing::internal::GetCapturedStdout();
    std::istringstream lines(console);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 4u) << console;
    EXPECT_TRUE(std::regex_search(all[0], entry) && all[0].find("] kept") != std::string::npos);
    EXPECT_EQ(all[1], "[LOG ERROR] cannot open '" + unwritable + "' for appending: No such file or directory");
    EXPECT_NE(all[2].find("] again"), std::string::npos);  // each entry tries the file again
    EXPECT_EQ(all[3], all[1]);
}

TEST_F(Log, EntriesOfManyThreadsNeverMix) {
    constexpr int threads = 8;
    constexpr int per_thread = 200;
    const std::string body(300, 'x');
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) syncsvc::log_message("t" + std::to_string(t) + " " + body, file_);
        });
    }
    for (auto& w : writers) w.join();
    const std::string console = ::testing::internal::GetCapturedStdout();
    for (const std::string& text : {console, file_text()}) {
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        const std::regex whole(R"(\[[-: \d]{19}\] t\d x{300})");
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ++count;
            ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
        }
        EXPECT_EQ(count, threads * per_thread);
    }
}

}  // namespace
