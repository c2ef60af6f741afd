#include "common/own_file.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using common::OwnFileError;
using common::OwnFileUse;

class OwnFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("al-own-file-" + std::to_string(static_cast<long>(std::hash<std::string>{}(
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name()))));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string text_of(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

TEST_F(OwnFile, ARegularFileIsCreatedAppendedToOrEmptied) {
    const fs::path file = dir_ / "state";
    for (const OwnFileUse use : {OwnFileUse::append, OwnFileUse::append}) {
        auto f = common::open_own_file(file, use);
        f.write("ab");
        f.close();
    }
    EXPECT_EQ(text_of(file), "abab");
    auto lock = common::open_own_file(file, OwnFileUse::lock);  // kept as it is
    EXPECT_EQ(text_of(file), "abab");
    lock.close();
    auto over = common::open_own_file(file, OwnFileUse::overwrite);
    over.write("c");
    over.close();
    EXPECT_EQ(text_of(file), "c");
}

#ifndef _WIN32
// Whatever someone put at the name is refused at once, for every use, and
// what a link points to is neither written, emptied nor created.
TEST_F(OwnFile, AnythingButARegularFileIsRefusedAndLeftAsItIs) {
    const fs::path target = dir_ / "someone-elses.txt";
    const fs::path missing = dir_ / "not-there.txt";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string kind;
    };
    const Case cases[] = {
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); }, "a symbolic link"},
        {"link to nothing", [&](const fs::path& p) { fs::create_symlink(missing, p); }, "a symbolic link"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO (named pipe)"},
    };
    for (const Case& c : cases) {
        for (const OwnFileUse use : {OwnFileUse::append, OwnFileUse::overwrite, OwnFileUse::lock}) {
            SCOPED_TRACE(std::string(c.what) + ", use " + std::to_string(static_cast<int>(use)));
            std::ofstream(target, std::ios::binary) << "keep me";
            const fs::path name = dir_ / "log.txt";
            c.make(name);
            try {
                common::open_own_file(name, use);
                ADD_FAILURE() << "opened";
            } catch (const OwnFileError& e) {
                EXPECT_EQ(e.kind, OwnFileError::Kind::not_a_file);
                EXPECT_EQ(std::string(e.what()), name.string() + " is " + c.kind + ", not a regular file");
            }
            EXPECT_EQ(text_of(target), "keep me");
            EXPECT_FALSE(fs::exists(missing));
            fs::remove_all(name);
        }
    }
}

// With a reader the open of a FIFO would succeed: the open file's own type
// refuses it.
TEST_F(OwnFile, AFifoWithAReaderIsRefusedToo) {
    const fs::path name = dir_ / "log.txt";
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    try {
        common::open_own_file(name, OwnFileUse::append);
        ADD_FAILURE() << "opened";
    } catch (const OwnFileError& e) {
        EXPECT_EQ(e.kind, OwnFileError::Kind::not_a_file) << e.what();
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the pipe";
    ::close(reader);
}
#endif

}  // namespace
