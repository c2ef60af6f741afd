// The Windows Firewall rules that let the pushing terminals reach sync's
// receiver and the PCs of STATUS_ALLOW its site page: added by
// --install-service, removed by --uninstall-service.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace syncsvc::windows_service {

// A rule of sync's: its name as netsh and the firewall console show it, and
// the words for whom it lets in.
struct FirewallRule {
    const wchar_t* name_w;
    const char* name;
    const wchar_t* description;
    const char* for_whom;      // "pushing terminals"
    const char* list_setting;  // the setting naming who may come in: "PUSH_DEVICES"
};
inline constexpr FirewallRule push_rule{
    L"Attendance link sync: pushing terminals", "Attendance link sync: pushing terminals",
    L"Lets the attendance terminals in PUSH_DEVICES reach sync's receiver on PUSH_PORT.", "pushing terminals",
    "PUSH_DEVICES"};
inline constexpr FirewallRule page_rule{L"Attendance link sync: site page", "Attendance link sync: site page",
                                        L"Lets the PCs in STATUS_ALLOW open sync's site page on STATUS_PORT.",
                                        "the site page", "STATUS_ALLOW"};

struct FirewallResult {
    enum class Outcome { done, absent, no_firewall, failed } outcome = Outcome::failed;
    std::string text;  // the reason, when not done
};

// Replaces the rule by one that lets TCP `port` in to `exe`, from
// `addresses` (IPv4 addresses, already checked) only.
FirewallResult add_rule(const FirewallRule& rule, const std::wstring& exe, int port,
                        const std::vector<std::string>& addresses);
FirewallResult remove_rule(const FirewallRule& rule);

// For --install-service, from the .env beside `exe`: with PUSH_PORT set,
// the rule for the PUSH_DEVICES addresses; with STATUS_BIND another
// address than this PC's own, the rule for STATUS_ALLOW's (host names
// resolved now, and said so). Where there is no Windows Firewall (Wine,
// or its service stopped) one note says so and gives the netsh line.
// Returns why the install must be undone: only when the firewall refused a rule.
struct FirewallRefusal {
    std::string what;  // "cannot add its firewall rule for pushing terminals"
    std::string why;   // the firewall's reason
};
std::optional<FirewallRefusal> install_firewall_rules(const std::filesystem::path& exe, std::ostream& out);
// For --uninstall-service: removes the rules there are; false (with a line
// on `err` giving the netsh line) when the firewall refused.
bool uninstall_firewall_rules(std::ostream& out, std::ostream& err);

}  // namespace syncsvc::windows_service
