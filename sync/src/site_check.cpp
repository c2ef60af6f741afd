// sync --check: the settings first, then every terminal on a thread of its
// own, then the service; the parts are in check_*.cpp.
#include "syncsvc/site_check.hpp"

#include <memory>
#include <optional>
#include <system_error>

#include "base/seconds.hpp"
#include "check_parts.hpp"
#include "common/command_line.hpp"
#include "deadline_thread.hpp"

namespace syncsvc {
namespace {

// Each terminal on its own thread, so one dead terminal does not hold up
// the rest; the report keeps the configured order.
std::vector<CheckSection> check_terminals(const std::vector<std::string>& ips, int port) {
    // A late check's thread is given up on, so what it writes is shared.
    std::vector<std::shared_ptr<std::optional<CheckSection>>> results;
    std::vector<std::optional<DeadlineThread>> checks;
    for (const std::string& ip : ips) {
        auto result = std::make_shared<std::optional<CheckSection>>();
        results.push_back(result);
        auto check = [result, ip, port] { *result = check_terminal(ip, port); };
        try {
            checks.emplace_back(std::in_place, check);
        } catch (const std::system_error&) {
            // The system refuses more threads (a process or container
            // limit): this terminal is checked here, after the others started.
            checks.emplace_back();
            check();
        }
    }
    const auto deadline = base::steady_after(terminal_check_limit_seconds);
    std::vector<CheckSection> sections;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!checks[i] || checks[i]->finish_by(deadline)) {
            sections.push_back(std::move(**results[i]));
            continue;
        }
        CheckSection late{"Terminal " + ips[i], {}};
        late.fail("no result within " + std::to_string(static_cast<int>(terminal_check_limit_seconds)) + " s",
                  "the terminal answers very slowly; look at it and its network");
        sections.push_back(late);
    }
    return sections;
}

}  // namespace

int site_check(std::ostream& out) {
    out << "sync " << common::program_version
        << " site check: read-only, nothing is written to a terminal and nothing is uploaded\n"
        << std::flush;
    Settings settings;
    bool usable = false;
    std::vector<CheckSection> sections = {check_settings(settings, usable)};
    if (usable) {
        for (auto& section : check_terminals(settings.device_ips, settings.device_port)) {
            sections.push_back(std::move(section));
        }
        if (settings.push.enabled()) sections.push_back(check_push(settings));
        if (settings.status_page.enabled()) sections.push_back(check_status_page(settings));
    }
    sections.push_back(check_service(usable ? &settings : nullptr));
    return print_report(sections, out);
}

}  // namespace syncsvc
