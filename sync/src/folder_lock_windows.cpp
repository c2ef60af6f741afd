// A file opened without write sharing: a second sync cannot open it for
// writing, and Windows closes it when the process ends in any way.
#include <windows.h>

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

// The pid the holder wrote; empty when it cannot be read.
std::string holder_pid(const std::filesystem::path& file) {
    HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    char text[lock_pid_max_bytes];
    DWORD n = 0;
    const BOOL read = ReadFile(h, text, sizeof text, &n, nullptr);
    CloseHandle(h);
    return read ? pid_written(text, n) : std::string();
}

}  // namespace

std::variant<FolderLock, LockRefused> lock_folder(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / lock_file_name;
    auto handle = std::make_unique<FolderLock::Handle>();
    try {
        // A link or a folder at the name would lock nothing of ours.
        handle->file = common::open_own_file(file, common::OwnFileUse::lock);
    } catch (const common::OwnFileError& e) {
        if (e.kind == common::OwnFileError::Kind::in_use) return held_by_another(folder, holder_pid(file));
        return lock_refused(folder, e);
    }
    const HANDLE h = reinterpret_cast<HANDLE>(handle->file.native());
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    // The pid only helps the message of a second sync; the open file is the lock.
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(h)) {
        WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    }
    return FolderLock(std::move(handle));
}

}  // namespace syncsvc
