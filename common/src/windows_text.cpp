/*
 * Converts between UTF-16 and UTF-8, asking first for the size and then filling a string of that
 * size, and uses this to name the account of a SID.
 */
#include "common/windows_text.hpp"

#include <algorithm>

namespace common {

std::string utf8(const std::wstring& text) {
    // The conversion call rejects a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    // A failed call gives size 0 and so an empty result.
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Gives "DOMAIN\name", or the name alone without a domain; nothing if the lookup fails, as for a
// SID with no account.
std::optional<std::string> account_name(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return std::nullopt;
    const std::string account = utf8(name);
    const std::string in = utf8(domain);
    return in.empty() ? account : in + "\\" + account;
}

}  // namespace common
