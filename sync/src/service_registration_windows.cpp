// Where the service is registered to run from, and where it belongs.
#include <windows.h>
// After windows.h.
#include <shlobj.h>

#include <vector>

#include "service_windows.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc::windows_service {

// Builds the expected install folder from the system's Program Files location, with a fixed path
// as fallback, and separately extracts the program path from a service's registered command line;
// the caller keeps ownership of the service handle.
std::filesystem::path default_folder() {
    wchar_t* program_files = nullptr;
    std::filesystem::path folder = L"C:\\Program Files";
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &program_files)))
        folder = program_files;
    // Needed whether or not the lookup succeeded; freeing null does nothing.
    CoTaskMemFree(program_files);
    return folder / L"Attendance Link";
}

std::optional<std::filesystem::path> registered_exe(SC_HANDLE service) {
    DWORD size = 0;
    // Expected to fail: with no buffer it only reports the bytes needed, strings included.
    QueryServiceConfigW(service, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, size, &size) || config->lpBinaryPathName == nullptr)
        return std::nullopt;
    std::wstring command = config->lpBinaryPathName;
    if (!command.empty() && command.front() == L'"') {
        const auto close = command.find(L'"', 1);
        // For "C:\a.exe" --service the closing quote is at 9, so 8 characters are taken; without
        // one, the rest is.
        return std::filesystem::path(command.substr(1, close == std::wstring::npos ? close : close - 1));
    }
    return std::filesystem::path(command.substr(0, command.find(L' ')));
}

std::string folder_text(const std::filesystem::path& exe) { return utf8(exe.parent_path().wstring()); }

}  // namespace syncsvc::windows_service
