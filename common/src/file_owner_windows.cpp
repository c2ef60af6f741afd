/*
 * Reads a file's owner from its security descriptor, or gives nullopt when that fails.
 */
#include <aclapi.h>
#include <windows.h>

#include <memory>

#include "common/file_owner.hpp"
#include "common/windows_text.hpp"

namespace common {

std::optional<std::string> file_owner(const std::filesystem::path& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // `owner` points into the descriptor, so this must be freed only after account_name has used
    // it.
    std::unique_ptr<void, decltype(&LocalFree)> release(descriptor, &LocalFree);
    return account_name(owner);
}

}  // namespace common
