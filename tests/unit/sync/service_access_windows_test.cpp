// The decision "may non-administrators change this folder or file", on
// access lists written as SDDL (Wine keeps no real ones on disk), the
// service account's id, and the access list --install-service sets.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "syncsvc/folder_access_windows.hpp"
#include "syncsvc/service_account_windows.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/windows_text.hpp"

namespace {

using Descriptor = std::unique_ptr<void, decltype(&LocalFree)>;

// The conversion allocates the descriptor with LocalAlloc, so the pointer returned here frees it
// with LocalFree. Bad text leaves a null pointer, which the deleter is not called for, and the
// test is marked as failed.
Descriptor from_sddl(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << "bad SDDL in the test";
    return Descriptor(descriptor, &LocalFree);
}

// Copies the id into a vector, which then owns the bytes, and frees what Windows allocated.
// Callers pass data() where a PSID is wanted, so the vector has to outlive that use.
std::vector<BYTE> sid_from_text(const wchar_t* text) {
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &sid));
    const BYTE* start = static_cast<const BYTE*>(sid);
    std::vector<BYTE> out(start, start + GetLengthSid(sid));
    LocalFree(sid);
    return out;
}

// Puts all the lines found into one text for the message of a failed count.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "; ";
    return text;
}

// The entry as an allowing one, or null when it can't be read or is of another type, such as a
// deny. The pointer leads into the list itself and is good for as long as that list is.
const ACCESS_ALLOWED_ACE* allowed_entry(PACL acl, DWORD index) {
    void* ace = nullptr;
    if (!GetAce(acl, index, &ace)) return nullptr;
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    return entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? entry : nullptr;
}

// Counts the allowing entries for one account whatever their rights and flags, so an extra grant
// can't go unnoticed. SidStart is the first word of the id stored inside the entry, which is why
// its address serves as the PSID; the cast is there because EqualSid takes a pointer that isn't
// const.
int entries_for(PACL acl, PSID sid) {
    int count = 0;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        const ACCESS_ALLOWED_ACE* entry = allowed_entry(acl, i);
        if (entry != nullptr && EqualSid(const_cast<DWORD*>(&entry->SidStart), sid)) ++count;
    }
    return count;
}

// An allowing entry with exactly these rights and inheritance flags.
bool has_entry(PACL acl, PSID sid, ACCESS_MASK rights, BYTE flags) {
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        const ACCESS_ALLOWED_ACE* entry = allowed_entry(acl, i);
        // Mask and flags are compared for equality, so an entry that grants more than asked for
        // doesn't match either.
        if (entry != nullptr && EqualSid(const_cast<DWORD*>(&entry->SidStart), sid) &&
            entry->Mask == rights && entry->Header.AceFlags == flags)
            return true;
    }
    return false;
}

// The installing administrator's own account, as Wine's user appears.
const wchar_t installer_text[] = L"S-1-5-21-0-0-0-1000";
// The owner of C:\Program Files in the cases below. Its full access there is expected to give no
// writer line, as with Administrators and SYSTEM.
const std::wstring trusted_installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct Case {
    const char* name;
    std::wstring sddl;
    // The start of the writer lines expected, in order; none when empty.
    std::vector<std::string> writers;
};

// Each case is a security descriptor and the accounts that non_admin_writers should name for it.
// Owner and access list both matter: an owner who is no administrator is named even when no entry
// grants that account a thing, because an owner may change the list.
TEST(FolderAccess, NamesWhoBesidesAdministratorsMayChangeAFolderOrFile) {
    // An entry reads (type;flags;rights;;;account), so (A;;FA;;;BA) allows Administrators full
    // access. Entries work in order, and a right is settled by the first entry that allows or
    // denies it. With the deny for Everyone first, the later FA for Authenticated Users has no
    // changing right left to give; with the two swapped, the grant has already been made and the
    // account is named. An entry flagged IO applies to what is created inside and not to the
    // object, so it adds no writer.
    const std::vector<Case> cases = {
        {"a new folder under C:\\ (Authenticated Users: Modify, inherited)",
         L"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)"
         L"(A;OICIIOID;SDGXGWGR;;;AU)",
         {"Authenticated Users: write or add files, delete"}},
        {"C:\\Program Files itself",
         L"O:" + trusted_installer + L"D:PAI(A;;FA;;;" + trusted_installer + L")(A;CIIO;GA;;;" +
             trusted_installer +
             L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
             L"(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)",
         {}},
        {"a folder under Program Files, as the MSI makes it",
         L"O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIIOID;GA;;;CO)",
         {}},
        {"Users may only read and run", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FRFX;;;BU)", {}},
        {"Everyone may write", L"O:BAD:(A;;FA;;;BA)(A;;FW;;;WD)", {"Everyone: write or add files"}},
        {"generic write for Users", L"O:BAD:(A;;GW;;;BU)", {"Users: write or add files"}},
        {"writing attributes only replaces nothing", L"O:BAD:(A;;0x1201b9;;;BU)", {}},
        {"a deny for Everyone before the grant takes it away",
         L"O:BAD:(D;;0xd0046;;;WD)(A;;FA;;;AU)(A;;FA;;;BA)",
         {}},
        {"a deny for Users, a group every ordinary user is in, holds against Authenticated Users",
         L"O:BAD:(D;;0xd0046;;;BU)(A;;FA;;;AU)",
         {}},
        {"a deny after the grant comes too late",
         L"O:BAD:(A;;FA;;;AU)(D;;0xd0046;;;WD)",
         {"Authenticated Users: write or add files, delete, change its access"}},
        {"a deny of writing leaves deleting",
         L"O:BAD:(D;;FW;;;WD)(A;;0x1301bf;;;AU)",
         {"Authenticated Users: delete"}},
        {"an inherit-only grant is for what is created inside, not for the folder",
         L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;AU)",
         {}},
        {"one ordinary account with Modify",
         L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;S-1-5-21-1-2-3-1001)",
         {"account S-1-5-21-1-2-3-1001"}},
        {"an owner who is no administrator may change the access list",
         L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)",
         {"account S-1-5-21-1-2-3-1001"}},
        {"the installing administrator's own folder, as Wine reports one",
         L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)(A;OICI;0x1200a9;;;WD)",
         {}},
        {"the same folder with the Unix mode 0777",
         L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)(A;OICI;0x1301ff;;;WD)",
         {"Everyone: write or add files, delete"}},
        {"LocalService is a service account, yet no administrator",
         L"O:BAD:(A;;FA;;;LS)",
         {"account S-1-5-19"}},
    };
    // Handed to non_admin_writers as one more account that counts as an administrator. The two
    // cases with a folder owned by this account depend on it: without it the owner would be named
    // as well.
    std::vector<BYTE> installer = sid_from_text(installer_text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Descriptor descriptor = from_sddl(c.sddl);
        const std::vector<std::string> found = syncsvc::non_admin_writers(descriptor.get(), installer.data());
        EXPECT_EQ(found.size(), c.writers.size()) << joined(found);
        // Goes on to the next case, because the loop below indexes both lists with the same i and
        // needs them equally long.
        if (found.size() != c.writers.size()) continue;  // the other cases still run
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(found[i].rfind(c.writers[i], 0), 0u) << found[i];
    }
}

// The same account that is passed over when given as the installer is named when nullptr is given.
TEST(FolderAccess, TheInstallersOwnAccountCountsOnlyWhenGivenAndNoAccessListLetsEveryoneIn) {
    const Descriptor descriptor = from_sddl(L"O:BAD:(A;;FA;;;S-1-5-21-0-0-0-1000)");
    EXPECT_EQ(syncsvc::non_admin_writers(descriptor.get(), nullptr).size(), 1u);

    // Built by hand: Wine's SDDL reader makes an empty list of NO_ACCESS_CONTROL.
    SECURITY_DESCRIPTOR open{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    const std::vector<std::string> found = syncsvc::non_admin_writers(&open, nullptr);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind("Everyone: anything", 0), 0u) << found[0];
}

// The id comes from the service's name alone, by hashing the name in capitals. It can therefore be
// worked out before the service exists, and the spelling of the name in capitals or small letters
// gives the same bytes.
TEST(ServiceAccount, ItsIdIsTheOneWindowsGivesAVirtualServiceAccount) {
    // TrustedInstaller's id is the best known of these (NT SERVICE\TrustedInstaller).
    std::vector<BYTE> trusted_installer = syncsvc::service_account_sid(L"TrustedInstaller");
    EXPECT_EQ(syncsvc::sid_text(trusted_installer.data()),
              "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    // The name's case does not matter.
    std::vector<BYTE> lower = syncsvc::service_account_sid(L"trustedinstaller");
    EXPECT_EQ(trusted_installer, lower);
}

// Starts from the access list of a folder made by the MSI, adds the service's entries and checks
// them one by one, then asks non_admin_writers about the result as a whole.
TEST(ServiceAccount, TheFolderAccessListLetsItAddFilesAndChangeOnlyItsOwn) {
    std::vector<BYTE> service = syncsvc::service_account_sid(syncsvc::windows_service_name_w);
    const Descriptor msi_folder = from_sddl(
        L"O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIIOID;GA;;;CO)");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into msi_folder and isn't freed on its own. The new list made from it is a
    // separate allocation that the caller frees with LocalFree.
    ASSERT_TRUE(GetSecurityDescriptorDacl(msi_folder.get(), &present, &dacl, &defaulted));
    std::unique_ptr<ACL, decltype(&LocalFree)> updated(syncsvc::folder_acl_with_service(dacl, service.data()),
                                                       &LocalFree);

    // Read and run, for the folder and what is in it; add files to the
    // folder itself only; whoever made a file has full control of it.
    EXPECT_TRUE(has_entry(updated.get(), service.data(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                          OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    // The flags must be 0. FILE_ADD_FILE on a folder is the same bit as FILE_WRITE_DATA on a file,
    // so if files inherited this entry the service could overwrite the programs in the folder.
    EXPECT_TRUE(has_entry(updated.get(), service.data(), FILE_ADD_FILE, 0));
    std::vector<BYTE> creator_owner = sid_from_text(L"S-1-3-0");
    // CREATOR OWNER stands for whoever creates an object: on a new file the entry turns into one
    // for that account. It is inherit-only, so it gives no rights on the folder itself.
    EXPECT_TRUE(has_entry(updated.get(), creator_owner.data(), FILE_ALL_ACCESS,
                          OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE));
    // The entries already there stay.
    std::vector<BYTE> administrators = sid_from_text(L"S-1-5-32-544");
    EXPECT_TRUE(has_entry(updated.get(), administrators.data(), FILE_ALL_ACCESS,
                          OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE));
    // No other entry for the service: it may not change the programs.
    EXPECT_EQ(entries_for(updated.get(), service.data()), 2);

    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    // The descriptor keeps a pointer to the list and no copy, so updated has to stay alive while
    // it is used. No owner is set, which leaves just the entries to be judged.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, updated.get(), FALSE));
    // Nothing in it lets anyone but administrators and the service change the folder.
    EXPECT_TRUE(syncsvc::non_admin_writers(&descriptor, nullptr).empty());
}

// A console run before the install leaves its files, made by the
// administrator: the service gets a grant on each state file, the lock
// too, and on nothing else there.
TEST(ServiceAccount, TheStateFilesOfAnEarlierRunAreGrantedAndNothingElse) {
    // The process id keeps test runs at the same time out of each other's folder. What an earlier
    // process with the same id may have left is removed first.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("grant-test-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(folder);
    // A folder whose name begins like the log's. It must not be taken for a rotated log such as
    // log.txt.1.
    std::filesystem::create_directories(folder / "log.txt.d");
    const std::vector<std::string> state = {"log.txt", "log.txt.1", "status.json", "status.json.tmp",
                                            "sync.lock"};
    for (const std::string& name : state) std::ofstream(folder / name) << "x";
    // Files that must stay as they are: the settings, the program, a stranger's file and one whose
    // name merely ends in sync.lock.
    for (const char* name : {".env", "sync.exe", "notes.txt", "old-sync.lock"})
        std::ofstream(folder / name) << "x";
    std::vector<BYTE> service = syncsvc::service_account_sid(syncsvc::windows_service_name_w);

    std::vector<std::string> granted;
    for (const auto& path : syncsvc::grant_service_access(folder, service.data()))
        granted.push_back(path.filename().string());
    // The order in which a folder lists its files isn't fixed, so both lists are sorted before
    // they are compared.
    std::sort(granted.begin(), granted.end());
    std::vector<std::string> expected = state;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(granted, expected);
    std::filesystem::remove_all(folder);
}

}  // namespace
