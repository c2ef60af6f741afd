// flock(): held per open file, released by the kernel when the process
// ends, so neither a crash nor a kill -9 leaves the folder locked.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/own_file.hpp"
#include "syncsvc/folder_lock.hpp"

namespace syncsvc {

struct FolderLock::Handle {
    common::OwnFile file;
};

FolderLock::FolderLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

namespace {

// The pid the holder wrote, as text; empty when there is none yet.
std::string holder_pid(int fd) {
    char text[lock_pid_max_bytes];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    return n > 0 ? pid_written(text, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::variant<FolderLock, LockRefused> lock_folder(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / lock_file_name;
    auto handle = std::make_unique<FolderLock::Handle>();
    try {
        // A link or a folder at the name would lock nothing of ours.
        handle->file = common::open_own_file(file, common::OwnFileUse::lock);
    } catch (const common::OwnFileError& e) {
        return lock_refused(folder, e);
    }
    const int fd = static_cast<int>(handle->file.native());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return LockRefused{"cannot lock " + file.string() + ": " + std::strerror(errno)};
        }
        return held_by_another(folder, holder_pid(fd));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The pid only helps the message of a second sync; the lock is what counts.
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
        static_cast<void>(written);
    }
    return FolderLock(std::move(handle));
}

}  // namespace syncsvc
