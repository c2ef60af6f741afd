// One sync per working folder: two would watch the same terminals twice and
// write into the same log.txt and status.json.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "syncsvc/state_files.hpp"

namespace syncsvc {

// Held for as long as the object lives; the system drops it when the
// process ends in any way, so a crash leaves no lock behind.
class FolderLock {
public:
    struct Handle;
    explicit FolderLock(std::unique_ptr<Handle> handle);
    FolderLock(FolderLock&&) noexcept;
    FolderLock& operator=(FolderLock&&) noexcept;
    ~FolderLock();

private:
    std::unique_ptr<Handle> handle_;
};

// What stands in the way of a lock, in words for the log: what is wrong,
// then what to do.
struct LockRefused {
    std::string reason;
    bool held_by_another = false;  // else the lock file itself could not be made or locked
};

// Takes the lock of `folder` (its file sync.lock, holding this process's
// id). Refused when another process holds it ("another sync (pid N) is
// running in <folder>"), when something other than a regular file stands at
// the name (a link, a folder, a FIFO: never followed) or the file cannot be
// made.
std::variant<FolderLock, LockRefused> lock_folder(const std::filesystem::path& folder);

}  // namespace syncsvc

namespace common {
struct OwnFileError;
}

namespace syncsvc {

// The most of the lock file read back for the holder's pid: its digits and a line end.
inline constexpr std::size_t lock_pid_max_bytes = 31;

// The pid at the start of the `size` bytes the holder wrote; empty when
// there is none yet.
std::string pid_written(const char* written, std::size_t size);

// The refusals both platforms word alike.
LockRefused held_by_another(const std::filesystem::path& folder, const std::string& pid);
LockRefused lock_refused(const std::filesystem::path& folder, const common::OwnFileError& error);

}  // namespace syncsvc
