/*
 * Turns Windows error codes and account SIDs into UTF-8 text, and copies out the SID of the
 * account the process runs under; a failing system call gives a fallback text or an empty vector.
 */
#include "syncsvc/windows_text.hpp"

#include <sddl.h>

namespace syncsvc {

std::string windows_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    // The system allocated this text itself, so LocalFree must release it, after the copy above;
    // on failure the pointer is still null, which LocalFree accepts.
    LocalFree(buffer);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" for code 5
    // becomes "Access is denied (error 5)".
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return (text.empty() ? std::string("failed") : utf8(text)) + " (error " + std::to_string(code) + ")";
}

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "(unreadable account id)";
    const std::string out = utf8(text);
    LocalFree(text);
    return out;
}

std::vector<BYTE> process_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // Asks only for the size; this call is expected to fail.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        // Points into buffer, so the bytes are copied out before it goes.
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const BYTE* start = static_cast<const BYTE*>(user);
        sid.assign(start, start + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

}  // namespace syncsvc
