// O_NOFOLLOW refuses a symbolic link at the last step of the path, and
// O_NONBLOCK keeps the open of a FIFO from waiting for a reader; fstat on the
// open descriptor then decides, so nothing can be swapped in between the
// check and the write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/own_file.hpp"

namespace common {
namespace {

std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a file";
}

OwnFileError not_a_file(const std::filesystem::path& path, const std::string& kind) {
    return OwnFileError(OwnFileError::Kind::not_a_file,
                        path.string() + " is " + kind + ", not a regular file");
}

OwnFileError failed(const std::filesystem::path& path, const std::string& step, int error) {
    return OwnFileError(OwnFileError::Kind::failed,
                        "cannot " + step + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

OwnFile::OwnFile(OwnFile&& other) noexcept : path_(std::move(other.path_)), native_(other.native_) {
    other.native_ = -1;
}

OwnFile& OwnFile::operator=(OwnFile&& other) noexcept {
    if (this != &other) {
        if (native_ >= 0) ::close(static_cast<int>(native_));
        path_ = std::move(other.path_);
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

OwnFile::~OwnFile() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

void OwnFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw failed(path_, "write to", n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OwnFile::let_everyone_read() {
    if (::fchmod(static_cast<int>(native_), 0644) != 0) throw failed(path_, "let everyone read", errno);
}

void OwnFile::close() {
    const int fd = static_cast<int>(native_);
    native_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw failed(path_, "write to", errno);
}

std::optional<std::string> not_a_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return kind_of(st.st_mode);
}

OwnFile open_own_file(const std::filesystem::path& path, OwnFileUse use) {
    int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    flags |= use == OwnFileUse::append ? O_WRONLY | O_APPEND : use == OwnFileUse::lock ? O_RDWR : O_WRONLY;
    OwnFile file;
    file.path_ = path;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        const int error = errno;
        if (const auto kind = not_a_regular_file(path)) throw not_a_file(path, *kind);
        throw failed(path, "open", error);
    }
    file.native_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw failed(path, "read the type of", errno);
    if (!S_ISREG(st.st_mode)) throw not_a_file(path, kind_of(st.st_mode));
    // Back to blocking writes: a full disk is reported, not retried in a loop.
    if (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) throw failed(path, "open", errno);
    // Emptied only now that it is known to be ours.
    if (use == OwnFileUse::overwrite && ::ftruncate(fd, 0) != 0) throw failed(path, "empty", errno);
    return file;
}

}  // namespace common
