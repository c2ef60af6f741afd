/*
 * Checks that log_message writes the same entry to the console and to a file, and that the file
 * stays readable whatever the text, the file system or other threads do. Each test captures
 * stdout, logs into a folder of its own and compares the two outputs, allowing for the platform's
 * line ends. The later tests set small limits to force rotation, in which log.txt moves to .1, .1
 * to .2 and so on, and then read the files back. Those limits are shared by the whole process, so
 * the fixture resets them after each test.
 */
#include "syncsvc/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test's name together keep both parallel runs and the tests of one run
        // apart.
        dir_ = fs::temp_directory_path() / ("al-log-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        file_ = (dir_ / "log.txt").string();
    }
    void TearDown() override {
        // Without this, a small limit set by one test would make later tests rotate.
        syncsvc::set_log_limits({});
        fs::remove_all(dir_);
    }

    static std::string text_of(const std::string& file) {
        // Binary mode keeps CR LF as it is on disk, so that the line ends themselves can be
        // compared.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string file_text() const { return text_of(file_); }

    // The messages in `file`, one per line, after checking each line is a whole entry.
    static std::vector<std::string> messages_in(const std::string& file) {
        std::vector<std::string> messages;
        std::istringstream lines(text_of(file));
        const std::regex whole(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::smatch m;
            // An ASSERT cannot be used in a function that returns a value. After a mismatch m[1]
            // is empty, so the bad line still takes its place in the result as an empty message.
            EXPECT_TRUE(std::regex_match(line, m, whole)) << file << ": " << line.substr(0, 80);
            messages.push_back(m[1]);
        }
        return messages;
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
    // Stepping by the length of eol passes the line end just written. With CR LF, "a\n" is
    // replaced at 1 and the search goes on at 3; a step of one would find the same line feed again
    // without end.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += eol.size()) {
        text.replace(at, 1, eol);
    }
    return text;
}

const std::regex entry(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");

TEST_F(Log, SameEntryOnConsoleAndAppendedToTheFile) {
    // The temporary stream is closed at the end of this statement, so the old line is on disk
    // before the logger appends.
    std::ofstream(file_) << "older\n";
    ::testing::internal::CaptureStdout();
    syncsvc::log_message("\u26A0\uFE0F Zo\u00EB", file_);
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The class with {19} covers the time stamp: ten characters of date, a space and eight of
    // time.
    EXPECT_TRUE(
        std::regex_match(console, std::regex(R"(\[[-: \d]{19}\] \xE2\x9A\xA0\xEF\xB8\x8F Zo\xC3\xAB\n)")))
        << console;
    EXPECT_EQ(file_text(), with_file_line_ends("older\n" + console));
}

// A user id of ESC [2J would clear the operator's screen; a NUL in a name
// would cut the line for many viewers. An answer's own line breaks stay.
TEST_F(Log, ControlBytesFromOutsideAreWrittenAsEscapesOnConsoleAndInTheFile) {
    ::testing::internal::CaptureStdout();
    // The length is given because the text holds a NUL, at which a plain literal would end; all 36
    // bytes must reach the logger.
    syncsvc::log_message(std::string("[10.0.0.5] LIVE -> uid:\x1b[2J\0x time:t", 36), file_);
    syncsvc::log_message("[10.0.0.5] API 500 <html>\r\n<body>\x07</body>\n</html>", file_);
    const std::string console = ::testing::internal::GetCapturedStdout();
    const std::string first = "] [10.0.0.5] LIVE -> uid:\\x1b[2J\\x00x time:t\n";
    // A CR LF or LF in the message becomes a line end followed by four spaces, which marks the
    // line as a continuation.
    const std::string second = "] [10.0.0.5] API 500 <html>\r\n    <body>\\x07</body>\n    </html>\n";
    EXPECT_NE(console.find(first), std::string::npos) << console;
    EXPECT_NE(console.find(second), std::string::npos) << console;
    EXPECT_EQ(console.find('\x1b'), std::string::npos);
    EXPECT_EQ(file_text(), with_file_line_ends(console));
}

// A line break in a user id or an answer must not start a line that reads
// as an entry of its own; a C1 control or a right-to-left override must not
// act on the console or a viewer of the file.
TEST_F(Log, TextFromOutsideNeverStartsALineOfItsOwn) {
    const std::string forged = "[2026-12-19 09:00:00] [127.0.7.72] OLD_SYNC found 0 records";
    ::testing::internal::CaptureStdout();
    syncsvc::log_message("[10.0.0.5] LIVE -> uid:7\n" + forged + " time:t", file_);
    // This message makes three continuation lines: the forged text, an empty line that is just the
    // four spaces, and the forged text again. With the one from the message above there are four.
    syncsvc::log_message("[10.0.0.5] API 200 ok\r\n" + forged + "\n\n" + forged, file_);
    syncsvc::log_message(
        "[10.0.0.5] LIVE -> uid:Ann \xe2\x80\xae"
        "eeL\xc2\x9b"
        "2J\x9b",
        file_);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(file_text(), with_file_line_ends(console));
    std::istringstream lines(file_text());
    std::vector<std::string> entries;
    std::vector<std::string> continued;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The indent alone tells a continuation from an entry, so any line without it has to carry
        // a time stamp.
        if (line.rfind("    ", 0) == 0) {
            continued.push_back(line);
        } else {
            EXPECT_TRUE(std::regex_search(line, entry)) << line;
            entries.push_back(line);
        }
    }
    ASSERT_EQ(entries.size(), 3u) << console;
    EXPECT_EQ(continued, (std::vector<std::string>{"    " + forged + " time:t", "    " + forged, "    ",
                                                   "    " + forged}));
    EXPECT_NE(entries[2].find("] [10.0.0.5] LIVE -> uid:Ann \\u202eeeL\\u009b2J\\x9b"), std::string::npos)
        << entries[2];
}

TEST_F(Log, FileRemovedWhileRunningStartsAgain) {
    ::testing::internal::CaptureStdout();
    syncsvc::log_message("one", file_);
    fs::remove(file_);
    syncsvc::log_message("two", file_);
    ::testing::internal::GetCapturedStdout();
    // A file handle kept open since "one" would still write to the removed file, and nothing would
    // be found under this path.
    EXPECT_NE(file_text().find("] two" + eol), std::string::npos);
    EXPECT_EQ(file_text().find("one"), std::string::npos);
}

TEST_F(Log, FileFailureStillReachesTheConsole) {
    // The parent folder is missing, so opening the file fails each time.
    const std::string unwritable = (dir_ / "no-such-folder" / "log.txt").string();
    ::testing::internal::CaptureStdout();
    syncsvc::log_message("kept", unwritable);
    syncsvc::log_message("again", unwritable);
    const std::string console = ::testing::internal::GetCapturedStdout();
    std::istringstream lines(console);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // Two entries, each followed by its own error line.
    ASSERT_EQ(all.size(), 4u) << console;
    EXPECT_TRUE(std::regex_search(all[0], entry) && all[0].find("] kept") != std::string::npos);
    EXPECT_EQ(all[1], "[LOG ERROR] cannot open " + unwritable + ": No such file or directory");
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
        // t is copied because the loop changes it while the thread runs; what is captured by
        // reference outlives the threads, which are joined below.
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                syncsvc::log_message("t" + std::to_string(t) + " " + body, file_);
        });
    }
    // All writers must have ended before the capture is read, or their last entries would be
    // missing from the count.
    for (auto& w : writers) w.join();
    const std::string console = ::testing::internal::GetCapturedStdout();
    for (const std::string& text : {console, file_text()}) {
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        // One digit after the t is enough for eight threads.
        const std::regex whole(R"(\[[-: \d]{19}\] t\d x{300})");
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ++count;
            ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
        }
        EXPECT_EQ(count, threads * per_thread);
    }
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// "[time] entry 01" and the line end: 31 bytes, one more with CR LF.
std::string numbered_message(int i) { return "entry " + (i < 10 ? "0" : std::string()) + std::to_string(i); }

TEST_F(Log, RotationKeepsTheNewestFilesInOrderWithWholeEntries) {
    const std::uint64_t entry_bytes = 30 + eol.size();
    // The first number is the size limit of a file, the second how many rotated files are kept.
    // With LF the limit is 124 bytes: four entries of 31 fill it exactly, and the fifth rotates
    // first. Fourteen entries thus make groups of 4, 4, 4 and 2, of which the oldest is deleted.
    syncsvc::set_log_limits({4 * entry_bytes, 2});  // four entries to a file
    ::testing::internal::CaptureStdout();
    for (int i = 1; i <= 14; ++i) syncsvc::log_message(numbered_message(i), file_);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find("[LOG ERROR]"), std::string::npos) << console;

    // 1..4 and 5..8 were removed in turn; nothing is left beyond LOG_FILES.
    EXPECT_EQ(messages_in(file_ + ".2"),
              (std::vector<std::string>{"entry 05", "entry 06", "entry 07", "entry 08"}));
    EXPECT_EQ(messages_in(file_ + ".1"),
              (std::vector<std::string>{"entry 09", "entry 10", "entry 11", "entry 12"}));
    EXPECT_EQ(messages_in(file_), (std::vector<std::string>{"entry 13", "entry 14"}));
    EXPECT_FALSE(fs::exists(file_ + ".3"));
}

TEST_F(Log, AnEntryLargerThanTheLimitFillsAFileOfItsOwn) {
    // "before" takes 29 bytes with LF, so the large entry, far over 50 by itself, rotates it away
    // and is written whole. "after" then rotates the large one in turn, and no empty file is left
    // between them.
    syncsvc::set_log_limits({50, 5});
    const std::string large(200, 'L');
    ::testing::internal::CaptureStdout();
    for (const std::string& message : {std::string("before"), large, std::string("after")}) {
        syncsvc::log_message(message, file_);
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(messages_in(file_ + ".2"), std::vector<std::string>{"before"});
    EXPECT_EQ(messages_in(file_ + ".1"), std::vector<std::string>{large});
    EXPECT_EQ(messages_in(file_), std::vector<std::string>{"after"});
}

TEST_F(Log, AFailedRotationIsReportedOnceAndEntriesGoOnIntoTheFile) {
    // One entry of 31 bytes fits into 50 and two do not, so each entry from the second on tries to
    // rotate and fails, yet a single error is expected.
    syncsvc::set_log_limits({50, 3});
    fs::create_directories(file_ + ".1");  // in the way of the rotation
    // The file inside shows that the folder in the way is neither emptied nor replaced.
    std::ofstream(file_ + ".1/keep") << "someone's";
    ::testing::internal::CaptureStdout();
    for (int i = 1; i <= 5; ++i) syncsvc::log_message(numbered_message(i), file_);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(messages_in(file_),
              (std::vector<std::string>{"entry 01", "entry 02", "entry 03", "entry 04", "entry 05"}));
    EXPECT_EQ(count_of(console, "[LOG ERROR]"), 1u) << console;
    EXPECT_NE(console.find("[LOG ERROR] cannot rotate '" + file_ + "': '" + file_ +
                           ".1' is not a file; entries go on into '" + file_ + "'"),
              std::string::npos)
        << console;
    EXPECT_EQ(text_of(file_ + ".1/keep"), "someone's");

    // Once the way is clear the next entry rotates, and a new failure is reported again.
    fs::remove_all(file_ + ".1");
    ::testing::internal::CaptureStdout();
    // Now the five entries move to .1 and this one starts a new file. The folder at .2 then blocks
    // the next rotation, so entry 07 joins entry 06 and the error is printed a second time.
    syncsvc::log_message("entry 06", file_);
    fs::create_directories(file_ + ".2");
    syncsvc::log_message("entry 07", file_);
    const std::string later = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(messages_in(file_ + ".1").size(), 5u);
    EXPECT_EQ(messages_in(file_), (std::vector<std::string>{"entry 06", "entry 07"}));
    EXPECT_EQ(count_of(later, "[LOG ERROR] cannot rotate"), 1u) << later;
}

TEST_F(Log, RotationUnderManyThreadsLosesAndSplitsNoEntry) {
    constexpr int threads = 8;
    constexpr int per_thread = 200;
    // An entry takes at most about 330 bytes, so 49 fit into 16 KiB and the 1600 entries need some
    // 33 files. That is well below 100, so no file is deleted and each missing entry would be a
    // real loss.
    syncsvc::set_log_limits({16 * 1024, 100});
    const std::string body(300, 'x');
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                syncsvc::log_message("t" + std::to_string(t) + " " + std::to_string(i) + " " + body, file_);
            }
        });
    }
    for (auto& w : writers) w.join();
    ::testing::internal::GetCapturedStdout();
    // Oldest file first: each thread's entries must come out in the order written.
    std::vector<int> next(threads, 0);
    int files = 0;
    // The highest number is the oldest file and 0 stands for log.txt itself; numbers that were not
    // reached have no file and are skipped.
    for (int n = 100; n >= 0; --n) {
        const std::string file = n == 0 ? file_ : file_ + "." + std::to_string(n);
        if (!fs::exists(file)) continue;
        ++files;
        EXPECT_LE(fs::file_size(file), 16u * 1024) << file;
        for (const std::string& message : messages_in(file)) {
            // The message starts with "t" and one digit, so the thread's number is the character
            // at index 1.
            const int t = message[1] - '0';
            // Each thread's numbers must follow on from one file to the next, so a lost, doubled
            // or swapped entry stops the test here.
            ASSERT_EQ(message, "t" + std::to_string(t) + " " + std::to_string(next[t]) + " " + body);
            ++next[t];
        }
    }
    // Makes sure that rotation took place many times, without which the other checks would prove
    // little.
    EXPECT_GT(files, 10);
    EXPECT_EQ(next, std::vector<int>(threads, per_thread));
}

}  // namespace
