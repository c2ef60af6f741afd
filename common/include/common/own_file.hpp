// Files a program keeps for itself (its log, its status file, its lock).
// Whatever else stands at such a name is refused, never written through or
// waited on: a symbolic link would have another file truncated or appended
// to, a folder would turn the one-per-folder lock off, and opening a FIFO
// waits for a reader that may never come.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace common {

enum class OwnFileUse {
    append,     // written at its end
    overwrite,  // emptied, then written
    lock,       // read and written as it is; on Windows no one else may write it meanwhile
};

struct OwnFileError : std::runtime_error {
    enum class Kind {
        not_a_file,  // something other than a regular file stands at the name
        in_use,      // Windows: another process holds it for writing (a lock taken)
        failed,      // the system refused (no such folder, no right to write, disk full)
    };
    OwnFileError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
    Kind kind;
};

// An open regular file; closed when the object goes.
class OwnFile {
public:
    OwnFile() = default;
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;
    OwnFile(OwnFile&& other) noexcept;
    OwnFile& operator=(OwnFile&& other) noexcept;
    ~OwnFile();

    // Writes all of `bytes`; throws OwnFileError (failed) naming the file.
    void write(std::string_view bytes);
    // Closes, throwing OwnFileError when the system reports a failure.
    void close();
    // Lets every account read the file, whatever the umask left (POSIX: mode
    // 0644): for a file that holds nothing secret and that monitoring reads,
    // where the folder lets others reach it. On Windows the folder's access
    // list decides; nothing changes.
    void let_everyone_read();
    // The file descriptor (POSIX) or HANDLE (Windows).
    std::intptr_t native() const { return native_; }
    const std::filesystem::path& path() const { return path_; }

private:
    friend OwnFile open_own_file(const std::filesystem::path& path, OwnFileUse use);
    std::filesystem::path path_;
    std::intptr_t native_ = -1;
};

// Opens `path` for `use`, creating a regular file when nothing is there. A
// symbolic link (on Windows any reparse point) is never followed, and a FIFO
// or device is not waited on: they, a folder and anything else but a regular
// file are OwnFileError (not_a_file) "<path> is <what stands there>, not a
// regular file".
OwnFile open_own_file(const std::filesystem::path& path, OwnFileUse use);

// What stands at `path` when that is neither nothing nor a regular file, in
// words ("a symbolic link", "a folder", "a FIFO (named pipe)", ...);
// nullopt when there is nothing or a regular file. A link is not followed.
std::optional<std::string> not_a_regular_file(const std::filesystem::path& path);

}  // namespace common
