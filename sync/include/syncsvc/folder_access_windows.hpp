// Whether people other than administrators may change a folder or a file:
// the check --install-service makes before a service runs the program from
// there. A folder that ordinary users may write lets any of them replace
// sync.exe, or put a DLL beside it, and run code as the service.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace syncsvc {

// Who, besides administrators, may change the object that `descriptor`
// protects (write into it, add or delete files, delete it, change its
// access or owner), one "<who>: <rights>" for a person each; empty when
// nobody. Counted as administrators: SYSTEM, Administrators, service
// accounts (NT SERVICE\..., TrustedInstaller among them) and `installer`,
// the account running the elevated install (may be null). The access list
// is evaluated as Windows does, in order, for an ordinary user (Everyone,
// Authenticated Users, Users, Interactive, ...) and for each other account
// it names, so a deny entry before a grant takes it away. An owner that is
// not an administrator may change the access list, so it counts too.
std::vector<std::string> non_admin_writers(PSECURITY_DESCRIPTOR descriptor, PSID installer);

// The same for a file or folder on disk, with this process's user as the
// installer. Throws std::runtime_error naming the path when its access
// cannot be read.
std::vector<std::string> non_admin_writers(const std::filesystem::path& path);

}  // namespace syncsvc
