/*
 * Checks that lock_folder gives a folder to one holder at a time and explains each refusal it
 * meets here. The first test holds a lock in an inner scope, asks for the same folder again, and
 * asks once more after the scope has released it; the second asks for a path that does not exist.
 */
#include "syncsvc/folder_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

long own_pid() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

TEST(FolderLock, ASecondSyncInTheFolderIsRefusedUntilTheFirstEnds) {
    // The pid keeps test processes that run side by side out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("al-lock-" + std::to_string(own_pid()));
    fs::create_directories(folder);
    {
        auto first = syncsvc::lock_folder(folder);
        // The message is evaluated only when the check fails, which is when std::get finds a
        // LockRefused instead of throwing.
        ASSERT_TRUE(std::holds_alternative<syncsvc::FolderLock>(first))
            << std::get<syncsvc::LockRefused>(first).reason;
        // The same process counts as another sync: the lock is held per open file.
        const auto second = syncsvc::lock_folder(folder);
        ASSERT_TRUE(std::holds_alternative<syncsvc::LockRefused>(second));
        EXPECT_EQ(std::get<syncsvc::LockRefused>(second).reason,
                  "another sync (pid " + std::to_string(own_pid()) + ") is running in " + folder.string());
    }
    // The file stays behind, as after a crash; it holds nobody off.
    EXPECT_TRUE(fs::exists(folder / syncsvc::lock_file_name));
    // This lock is a temporary, released before the folder is removed.
    EXPECT_TRUE(std::holds_alternative<syncsvc::FolderLock>(syncsvc::lock_folder(folder)));
    fs::remove_all(folder);
}

TEST(FolderLock, AFolderThatCannotHoldTheFileIsNamed) {
    const fs::path missing = fs::temp_directory_path() / "al-lock-no-such-folder" / "below";
    const auto refused = syncsvc::lock_folder(missing);
    ASSERT_TRUE(std::holds_alternative<syncsvc::LockRefused>(refused));
    // rfind from position 0 is a prefix test; whatever follows the path is left open.
    EXPECT_EQ(std::get<syncsvc::LockRefused>(refused).reason.rfind(
                  "cannot open " + (missing / "sync.lock").string(), 0),
              0u)
        << std::get<syncsvc::LockRefused>(refused).reason;
}

}  // namespace
