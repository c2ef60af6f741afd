// The service's own account, NT SERVICE\AttendanceLinkSync, and what it may
// change in the program's folder: its own files (log.txt and its rotated
// files, status.json, sync.lock), nothing else, so a service that is taken over
// cannot replace the programs.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "syncsvc/service_control.hpp"

namespace syncsvc {

// A virtual account: Windows makes it for the service, with no password,
// and its id is the service's own.
inline constexpr wchar_t service_account_w[] = L"NT SERVICE\\" SYNCSVC_SERVICE_NAME;

// The id Windows gives NT SERVICE\<name>: S-1-5-80- and the SHA-1 of the
// upper-cased name, five 32-bit numbers. Computed: Windows looks the name up
// only once the service exists, Wine not at all. Throws std::runtime_error.
std::vector<BYTE> service_account_sid(const std::wstring& service_name);

// A copy of the folder's access list (`current`, may be null) with the
// service's entries: it may read and run what is in the folder and add
// files to it, and CREATOR OWNER (whoever made a file) has full control of
// each file, so the service may rotate and replace its own files but not
// change the programs or .env. Free the result with LocalFree. Throws
// std::runtime_error.
PACL folder_acl_with_service(PACL current, PSID service);

// Sets that access list on `folder`, and gives the service read, write and
// delete on the state files already there (from a console run, or an
// install that ran the service as LocalSystem), since it did not create
// them. Returns those files. Throws std::runtime_error naming the step.
std::vector<std::filesystem::path> grant_service_access(const std::filesystem::path& folder, PSID service);

}  // namespace syncsvc
