// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself
// instead of what it points to; the open handle then tells what it is
// (GetFileType, GetFileInformationByHandle), so nothing can be swapped in
// between the check and the write.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/own_file.hpp"

namespace common {
namespace {

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t native_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
const std::intptr_t no_handle = native_of(INVALID_HANDLE_VALUE);

std::string kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link or junction";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    return "not a file";
}

OwnFileError not_a_file(const std::filesystem::path& path, const std::string& kind) {
    return OwnFileError(OwnFileError::Kind::not_a_file,
                        path.string() + " is " + kind + ", not a regular file");
}

// The errors an operator can act on get the C runtime's words, the ones the
// POSIX side gives; any other keeps its number for a search.
std::string error_words(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return std::string(": ") + std::strerror(ENOENT);
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return std::string(": ") + std::strerror(EACCES);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::string(": ") + std::strerror(ENOSPC);
        default:
            return " (Windows error " + std::to_string(error) + ")";
    }
}

OwnFileError failed(const std::filesystem::path& path, const std::string& step, DWORD error) {
    return OwnFileError(OwnFileError::Kind::failed,
                        "cannot " + step + " " + path.string() + error_words(error));
}

void close_native(std::intptr_t native) {
    if (native != no_handle && native != -1) CloseHandle(handle_of(native));
}

}  // namespace

OwnFile::OwnFile(OwnFile&& other) noexcept : path_(std::move(other.path_)), native_(other.native_) {
    other.native_ = -1;
}

OwnFile& OwnFile::operator=(OwnFile&& other) noexcept {
    if (this != &other) {
        close_native(native_);
        path_ = std::move(other.path_);
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

OwnFile::~OwnFile() { close_native(native_); }

void OwnFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_of(native_), bytes.data(), chunk, &written, nullptr) || written == 0) {
            throw failed(path_, "write to", GetLastError());
        }
        bytes.remove_prefix(written);
    }
}

void OwnFile::let_everyone_read() {}

void OwnFile::close() {
    const std::intptr_t native = native_;
    native_ = -1;
    if (native != -1 && native != no_handle && !CloseHandle(handle_of(native))) {
        throw failed(path_, "write to", GetLastError());
    }
}

std::optional<std::string> not_a_regular_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        return kind_of(attributes);
    }
    return std::nullopt;
}

OwnFile open_own_file(const std::filesystem::path& path, OwnFileUse use) {
    // Append-only access: every write goes to the end, as with O_APPEND.
    const DWORD access = use == OwnFileUse::append ? FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE
                         : use == OwnFileUse::lock ? GENERIC_READ | GENERIC_WRITE
                                                   : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    // A lock shares reading only: a second writer is refused while it is held.
    const DWORD share =
        use == OwnFileUse::lock ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    OwnFile file;
    file.path_ = path;
    const HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (const auto kind = not_a_regular_file(path)) throw not_a_file(path, *kind);
        if (error == ERROR_SHARING_VIOLATION) {
            throw OwnFileError(OwnFileError::Kind::in_use,
                               path.string() + " is held open by another process");
        }
        throw failed(path, "open", error);
    }
    file.native_ = native_of(h);
    if (GetFileType(h) != FILE_TYPE_DISK) throw not_a_file(path, "a device or pipe");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) throw failed(path, "read the type of", GetLastError());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        throw not_a_file(path, kind_of(info.dwFileAttributes));
    }
    // Emptied only now that it is known to be ours. An append-only handle
    // writes at the end anyway; the pointer is put there for any that do not.
    if (use == OwnFileUse::overwrite && !SetEndOfFile(h)) throw failed(path, "empty", GetLastError());
    if (use == OwnFileUse::append && !SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END)) {
        throw failed(path, "open", GetLastError());
    }
    return file;
}

}  // namespace common
