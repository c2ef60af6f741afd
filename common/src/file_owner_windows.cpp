#include <aclapi.h>
#include <windows.h>

#include <memory>

#include "common/file_owner.hpp"

namespace common {
namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}

}  // namespace

std::optional<std::string> file_owner(const std::filesystem::path& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::unique_ptr<void, decltype(&LocalFree)> release(descriptor, &LocalFree);
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, owner, name, &name_size, domain, &domain_size, &use)) return std::nullopt;
    const std::string account = utf8(name);
    const std::string in = utf8(domain);
    return in.empty() ? account : in + "\\" + account;
}

}  // namespace common
