#include "syncsvc/folder_access_windows.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "common/windows_text.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc {
namespace {

// What lets someone change a file or what a folder holds: write data or add
// a file (the same bit), append or add a folder, delete what is in it,
// delete it, change its access list or take it over. Writing attributes or
// extended attributes is left out: it replaces no program.
constexpr ACCESS_MASK write_rights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

std::string rights_text(ACCESS_MASK rights) {
    std::string text;
    const auto add = [&text](const char* word) { text += (text.empty() ? "" : ", ") + std::string(word); };
    if (rights & (FILE_WRITE_DATA | FILE_APPEND_DATA)) add("write or add files");
    if (rights & (FILE_DELETE_CHILD | DELETE)) add("delete");
    if (rights & (WRITE_DAC | WRITE_OWNER)) add("change its access");
    return text;
}

struct SidFree {
    void operator()(void* sid) const { FreeSid(sid); }
};
using OwnedSid = std::unique_ptr<void, SidFree>;

OwnedSid well_known(BYTE authority_value, std::initializer_list<DWORD> subs) {
    SID_IDENTIFIER_AUTHORITY authority{{0, 0, 0, 0, 0, authority_value}};
    DWORD s[8] = {};
    std::copy(subs.begin(), subs.end(), s);
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&authority, static_cast<BYTE>(subs.size()), s[0], s[1], s[2], s[3], s[4],
                                  s[5], s[6], s[7], &sid))
        throw std::runtime_error("cannot build a well-known account id: " +
                                 windows_error_text(GetLastError()));
    return OwnedSid(sid);
}

constexpr BYTE world_authority = 1;  // SECURITY_WORLD_SID_AUTHORITY
constexpr BYTE local_authority = 2;  // SECURITY_LOCAL_SID_AUTHORITY
constexpr BYTE creator_authority = 3;
constexpr BYTE nt_authority = 5;

// The groups in an ordinary user's token, with the names people see.
struct Group {
    OwnedSid sid;
    const char* name;
};
std::vector<Group> ordinary_user_groups() {
    std::vector<Group> groups;
    groups.push_back({well_known(world_authority, {SECURITY_WORLD_RID}), "Everyone"});
    groups.push_back({well_known(nt_authority, {SECURITY_AUTHENTICATED_USER_RID}), "Authenticated Users"});
    groups.push_back(
        {well_known(nt_authority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}), "Users"});
    groups.push_back({well_known(nt_authority, {SECURITY_INTERACTIVE_RID}), "INTERACTIVE"});
    groups.push_back({well_known(nt_authority, {SECURITY_NETWORK_RID}), "NETWORK"});
    groups.push_back({well_known(nt_authority, {SECURITY_THIS_ORGANIZATION_RID}), "This Organization"});
    groups.push_back({well_known(local_authority, {SECURITY_LOCAL_RID}), "LOCAL"});
    groups.push_back({well_known(local_authority, {SECURITY_LOCAL_LOGON_RID}), "CONSOLE LOGON"});
    return groups;
}

bool is_administrator(PSID sid, PSID installer) {
    if (installer != nullptr && EqualSid(sid, installer)) return true;
    const PSID_IDENTIFIER_AUTHORITY authority = GetSidIdentifierAuthority(sid);
    const bool nt = authority->Value[5] == nt_authority &&
                    std::all_of(authority->Value, authority->Value + 5, [](BYTE b) { return b == 0; });
    if (!nt || *GetSidSubAuthorityCount(sid) == 0) return false;
    const DWORD first = *GetSidSubAuthority(sid, 0);
    if (first == SECURITY_LOCAL_SYSTEM_RID || first == SECURITY_SERVICE_ID_BASE_RID) return true;
    return first == SECURITY_BUILTIN_DOMAIN_RID && *GetSidSubAuthorityCount(sid) == 2 &&
           *GetSidSubAuthority(sid, 1) == DOMAIN_ALIAS_RID_ADMINS;
}

// CREATOR OWNER and its kin stand for whoever creates a file later; on the
// object itself they grant nothing (its owner is looked at on its own).
bool is_creator_placeholder(PSID sid) {
    const PSID_IDENTIFIER_AUTHORITY authority = GetSidIdentifierAuthority(sid);
    return authority->Value[5] == creator_authority &&
           std::all_of(authority->Value, authority->Value + 5, [](BYTE b) { return b == 0; });
}

std::string sid_name(PSID sid, const std::vector<Group>& groups) {
    for (const Group& g : groups) {
        if (EqualSid(sid, g.sid.get())) return g.name;
    }
    std::string text = "account " + sid_text(sid);
    if (const auto name = common::account_name(sid)) text += " (" + *name + ")";
    return text;
}

// The access entries that apply to the object itself, in order.
struct Entry {
    bool allow;
    ACCESS_MASK mask;
    PSID sid;
};
std::vector<Entry> applying_entries(PACL dacl) {
    std::vector<Entry> entries;
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return entries;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is created inside only
        // Allowed and denied entries share one layout; object and callback
        // entries do not occur on files.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        ACCESS_MASK mask = allowed->Mask;
        MapGenericMask(&mask, &mapping);
        entries.push_back(
            {header->AceType == ACCESS_ALLOWED_ACE_TYPE, mask, const_cast<DWORD*>(&allowed->SidStart)});
    }
    return entries;
}

// Windows' own walk: an entry grants what no earlier one denied, denies
// what no earlier one granted. Adds to `writers` who gave which write right
// to someone holding exactly the accounts `holds` matches.
template <typename Holds>
void evaluate(const std::vector<Entry>& entries, Holds holds, std::map<PSID, ACCESS_MASK>& writers) {
    ACCESS_MASK granted = 0;
    ACCESS_MASK denied = 0;
    for (const Entry& e : entries) {
        if (!holds(e.sid)) continue;
        if (!e.allow) {
            denied |= e.mask & ~granted;
            continue;
        }
        const ACCESS_MASK added = e.mask & ~denied & ~granted;
        granted |= added;
        if (added & write_rights) writers[e.sid] |= added & write_rights;
    }
}

std::string sid_key(PSID sid) { return sid_text(sid); }

}  // namespace

std::vector<std::string> non_admin_writers(PSECURITY_DESCRIPTOR descriptor, PSID installer) {
    const std::vector<Group> groups = ordinary_user_groups();
    const auto in_groups = [&groups](PSID sid) {
        return std::any_of(groups.begin(), groups.end(),
                           [sid](const Group& g) { return EqualSid(sid, g.sid.get()); });
    };
    std::vector<std::string> found;

    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr &&
        !is_administrator(owner, installer)) {
        found.push_back(sid_name(owner, groups) + ": owner, so may change its access");
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
        found.push_back("Everyone: anything (the object has no access list)");
        return found;
    }
    const std::vector<Entry> entries = applying_entries(dacl);

    // Keyed by the SID's text: entries for one account may repeat.
    std::map<std::string, std::pair<PSID, ACCESS_MASK>> writers;
    const auto collect = [&writers](const std::map<PSID, ACCESS_MASK>& run) {
        for (const auto& [sid, rights] : run) {
            auto& w = writers[sid_key(sid)];
            w.first = sid;
            w.second |= rights;
        }
    };
    // An ordinary user, then each other account named, holding also the
    // ordinary groups (a deny for Everyone holds for every account).
    std::map<PSID, ACCESS_MASK> run;
    evaluate(entries, in_groups, run);
    collect(run);
    for (const Entry& e : entries) {
        if (in_groups(e.sid) || is_administrator(e.sid, installer) || is_creator_placeholder(e.sid)) continue;
        run.clear();
        const PSID account = e.sid;
        evaluate(
            entries, [&](PSID sid) { return in_groups(sid) || EqualSid(sid, account); }, run);
        collect(run);
    }
    for (const auto& [key, writer] : writers) {
        found.push_back(sid_name(writer.first, groups) + ": " + rights_text(writer.second));
    }
    return found;
}

std::vector<std::string> non_admin_writers(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, nullptr, nullptr, &descriptor);
    if (code != ERROR_SUCCESS)
        throw std::runtime_error("cannot read who may change " + utf8(path.wstring()) + ": " +
                                 windows_error_text(code));
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    const std::vector<BYTE> installer = process_user_sid();
    return non_admin_writers(descriptor, installer.empty() ? nullptr : const_cast<BYTE*>(installer.data()));
}

}  // namespace syncsvc
