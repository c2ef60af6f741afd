// The Windows Firewall rule that lets the pushing terminals reach sync's
// receiver: added by --install-service, removed by --uninstall-service.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace syncsvc::windows_service {

// The rule's name, as netsh and the firewall console show it.
inline constexpr wchar_t push_rule_name_w[] = L"Attendance link sync: pushing terminals";
inline constexpr char push_rule_name[] = "Attendance link sync: pushing terminals";

struct FirewallResult {
    enum class Outcome { done, absent, no_firewall, failed } outcome = Outcome::failed;
    std::string text;  // the reason, when not done
};

// Replaces the rule by one that lets TCP `port` in to `exe`, from
// `addresses` (IPv4 addresses, already checked) only.
FirewallResult add_push_rule(const std::wstring& exe, int port, const std::vector<std::string>& addresses);
FirewallResult remove_push_rule();

// For --install-service: with PUSH_PORT set in the .env beside `exe`, the
// rule for the PUSH_DEVICES addresses (host names resolved now, and said
// so). Where there is no Windows Firewall (Wine, or its service stopped)
// one note says so and gives the netsh line. Returns why the install must
// be undone: only when the firewall refused the rule.
std::optional<std::string> install_push_rule(const std::filesystem::path& exe, std::ostream& out);
// For --uninstall-service: removes the rule if there is one; false (with a
// line on `err` giving the netsh line) when the firewall refused.
bool uninstall_push_rule(std::ostream& out, std::ostream& err);

}  // namespace syncsvc::windows_service
