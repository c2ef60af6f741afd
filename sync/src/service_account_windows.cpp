/*
 * Gives the service's own account the access it needs in the program's folder. The account's SID
 * is computed from the service name, so no account lookup is needed. grant_service_access then
 * adds entries to the folder's access list, and after that to each state file already there, which
 * the account did not create and so could not write. Each change goes through change_acl, which
 * reads a list, merges entries into a new one and writes that back. Windows errors become
 * exceptions, and a list already changed stays changed.
 */
#include "syncsvc/service_account_windows.hpp"

#include <aclapi.h>
#include <wincrypt.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include "syncsvc/state_files.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc {
namespace {

constexpr DWORD sha1_bytes = 20;

std::vector<BYTE> sha1(const void* data, DWORD size) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    std::vector<BYTE> digest(sha1_bytes);
    DWORD digest_size = sha1_bytes;
    bool ok = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
              CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
              CryptHashData(hash, static_cast<const BYTE*>(data), size, 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &digest_size, 0) &&
              digest_size == sha1_bytes;
    // Read before the handles are released, as those calls may set another error. The && chain
    // stops at the first call that fails, so handles not yet made are still 0.
    const DWORD code = GetLastError();
    if (hash != 0) CryptDestroyHash(hash);
    if (provider != 0) CryptReleaseContext(provider, 0);
    if (!ok) throw std::runtime_error("cannot compute the service account's id: " + windows_error_text(code));
    return digest;
}

// The state files sync writes in its working folder (log.cpp, health.cpp,
// folder_lock_windows.cpp). sync.lock stays after a run: without a grant on
// it, a service installed after a console run could not take its lock, and
// would not start.
bool is_state_file(const std::wstring& wide_name) {
    // The comparison is exact, case included. The log's name followed by a dot matches as a
    // prefix, so with log.txt a file log.txt.1 counts, but log.txt2 does not.
    const std::string name = utf8(wide_name);
    const std::string log = log_file_name;
    const std::string status = status_file_name;
    return name == log || name.rfind(log + ".", 0) == 0 || name == status ||
           name == status + temporary_suffix || name == lock_file_name;
}

struct AclFree {
    void operator()(ACL* acl) const { LocalFree(acl); }
};
using OwnedAcl = std::unique_ptr<ACL, AclFree>;

// Merges the entries into a copy: `current` is left as it was, and the new list comes from
// LocalAlloc, hence AclFree.
OwnedAcl with_entries(PACL current, std::vector<EXPLICIT_ACCESS_W>& entries) {
    PACL result = nullptr;
    const DWORD code = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), current, &result);
    if (code != ERROR_SUCCESS)
        throw std::runtime_error("cannot build the access list: " + windows_error_text(code));
    return OwnedAcl(result);
}

// The entry only borrows `sid`, which must stay valid until with_entries has built the list.
// GRANT_ACCESS adds to the rights the trustee already has, where SET_ACCESS would replace them.
EXPLICIT_ACCESS_W grant(PSID sid, DWORD rights, DWORD inheritance) {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return entry;
}

// Reads the access list of `path`, hands it to `change`, writes the result
// back, keeping whether the list inherits from the parent folder.
template <typename Change>
void change_acl(const std::filesystem::path& path, Change change) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    DWORD code = GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS)
        throw std::runtime_error("cannot read the access of " + utf8(path.wstring()) + ": " +
                                 windows_error_text(code));
    // `dacl` points into the descriptor, so the descriptor must be held until `change` has read
    // the list.
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    OwnedAcl updated = change(dacl);
    // A protected list takes no entries from the parent folder. The flag read above is passed
    // back, so a folder that was cut off from its parent on purpose stays so, and one that
    // inherits goes on inheriting.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring name = path.wstring();
    code = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, updated.get(), nullptr);
    if (code != ERROR_SUCCESS)
        throw std::runtime_error("cannot set the access of " + utf8(path.wstring()) + ": " +
                                 windows_error_text(code));
}

}  // namespace

// Follows the Windows rule for service SIDs: SHA-1 over the upper-case name in UTF-16, without the
// terminator, cut into five little-endian numbers that follow S-1-5-80. Digest bytes 01 02 03 04
// give 0x04030201. The case of the given name does not matter, and the service need not exist yet.
std::vector<BYTE> service_account_sid(const std::wstring& service_name) {
    std::wstring upper(service_name);
    // LCMapStringEx fails on a length of 0, so an empty name skips it. Upper-casing this way keeps
    // the length, so the buffer fits.
    if (!upper.empty() && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, service_name.data(),
                                        static_cast<int>(service_name.size()), upper.data(),
                                        static_cast<int>(upper.size()), nullptr, nullptr, 0) == 0)
        throw std::runtime_error("cannot compute the service account's id: " +
                                 windows_error_text(GetLastError()));
    const std::vector<BYTE> digest = sha1(upper.data(), static_cast<DWORD>(upper.size() * sizeof(wchar_t)));
    DWORD parts[5];
    for (int i = 0; i < 5; ++i) {
        parts[i] = static_cast<DWORD>(digest[4 * i]) | static_cast<DWORD>(digest[4 * i + 1]) << 8 |
                   static_cast<DWORD>(digest[4 * i + 2]) << 16 | static_cast<DWORD>(digest[4 * i + 3]) << 24;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, parts[0], parts[1], parts[2],
                                  parts[3], parts[4], 0, 0, &sid))
        throw std::runtime_error("cannot compute the service account's id: " +
                                 windows_error_text(GetLastError()));
    const BYTE* start = static_cast<const BYTE*>(sid);
    // Copied so the result outlives FreeSid: 8 bytes of header and six numbers of 4 make 32 bytes.
    std::vector<BYTE> out(start, start + GetLengthSid(sid));
    FreeSid(sid);
    return out;
}

// The caller owns the returned list and frees it with LocalFree. CREATOR OWNER stands for whoever
// creates a file: its inherit-only entry gives nothing on the folder itself, but turns into full
// access for the creator on each new file.
PACL folder_acl_with_service(PACL current, PSID service) {
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    PSID creator_owner = nullptr;
    if (!AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &creator_owner))
        throw std::runtime_error("cannot build the access list: " + windows_error_text(GetLastError()));
    std::unique_ptr<void, decltype(&FreeSid)> owned(creator_owner, &FreeSid);
    std::vector<EXPLICIT_ACCESS_W> entries = {
        grant(service, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
        // On the folder itself only: new files, not changes to the ones there.
        grant(service, FILE_ADD_FILE, NO_INHERITANCE),
        grant(creator_owner, FILE_ALL_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT | INHERIT_ONLY),
    };
    return with_entries(current, entries).release();
}

std::vector<std::filesystem::path> grant_service_access(const std::filesystem::path& folder, PSID service) {
    change_acl(folder, [service](PACL dacl) { return OwnedAcl(folder_acl_with_service(dacl, service)); });
    std::vector<std::filesystem::path> granted;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec) || !is_state_file(entry.path().filename().wstring())) continue;
        change_acl(entry.path(), [service](PACL dacl) {
            // The folder's entry passes down only read and execute. Writing an existing log or
            // status file needs this one, and DELETE lets the service rename or replace it.
            std::vector<EXPLICIT_ACCESS_W> entries = {
                grant(service, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, NO_INHERITANCE)};
            return with_entries(dacl, entries);
        });
        granted.push_back(entry.path());
    }
    if (ec)
        throw std::runtime_error("cannot list " + utf8(folder.wstring()) +
                                 " for the service's files: " + ec.message());
    return granted;
}

}  // namespace syncsvc
