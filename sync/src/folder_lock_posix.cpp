// flock(): held per open file, released by the kernel when the process
// ends, so neither a crash nor a kill -9 leaves the folder locked.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "syncsvc/folder_lock.hpp"

namespace syncsvc {

struct FolderLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

FolderLock::FolderLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

namespace {

// The pid the holder wrote, as text; empty when there is none yet.
std::string holder_pid(int fd) {
    char text[32] = {0};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
    return pid;
}

}  // namespace

std::variant<FolderLock, LockRefused> lock_folder(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / lock_file_name;
    auto handle = std::make_unique<FolderLock::Handle>();
    handle->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle->fd < 0) {
        return LockRefused{"cannot open " + file.string() + " to make sure no other sync runs in " +
                           folder.string() + ": " + std::strerror(errno)};
    }
    if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return LockRefused{"cannot lock " + file.string() + ": " + std::strerror(errno)};
        }
        const std::string pid = holder_pid(handle->fd);
        return LockRefused{"another sync" + (pid.empty() ? std::string() : " (pid " + pid + ")") +
                               " is running in " + folder.string(),
                           true};
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The pid only helps the message of a second sync; the lock is what counts.
    if (::ftruncate(handle->fd, 0) == 0) {
        const ssize_t written = ::pwrite(handle->fd, pid.data(), pid.size(), 0);
        static_cast<void>(written);
    }
    return FolderLock(std::move(handle));
}

}  // namespace syncsvc
