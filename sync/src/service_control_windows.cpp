// The service options of sync on Windows: their help, the dispatch to the
// administrator's commands and to the run under the manager, and what
// sync --check says about the service.
#include <windows.h>

#include <algorithm>

#include "common/command_line.hpp"
#include "service_windows.hpp"
#include "syncsvc/service_account_windows.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc {

using windows_service::default_folder;
using windows_service::folder_text;
using windows_service::install_option;
using windows_service::registered_exe;
using windows_service::ScHandle;
using windows_service::service_option;
using windows_service::uninstall_option;

std::string service_help() {
    const std::string name = windows_service_name;
    return "  --install-service    register and start sync as the Windows service " + name +
           "\n"
           "                       (as administrator, once .env is filled in). It runs as\n"
           "                       " +
           utf8(service_account_w) +
           ", starts with Windows and after a\n"
           "                       failure, reads .env and writes log.txt in this program's folder,\n"
           "                       which only administrators may change, such as\n"
           "                       " +
           utf8(default_folder().wstring()) + "; net stop " + name +
           " stops it\n"
           "  --uninstall-service  stop the service and remove it, with its Event Log source\n";
}

std::string service_usage() { return " | " + install_option + " | " + uninstall_option; }

std::string stop_help() { return "Ctrl+C, closing the console, or a service stop"; }

std::vector<std::string> service_check_lines() {
    std::vector<std::string> lines;
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle service(manager ? OpenServiceW(manager.get(), windows_service_name_w, SERVICE_QUERY_CONFIG)
                             : nullptr);
    const auto registered = service ? registered_exe(service.get()) : std::nullopt;
    if (registered) {
        lines.push_back("Windows service " + std::string(windows_service_name) +
                        ": registered for the sync in " + folder_text(*registered) +
                        "; this check runs as you, the service as " + utf8(service_account_w));
    } else {
        lines.push_back("Windows service " + std::string(windows_service_name) +
                        ": not registered here; sync.exe " + install_option + " would run it as " +
                        utf8(service_account_w));
    }
    return lines;
}

const std::vector<std::string>& service_options() {
    static const std::vector<std::string> options = {install_option, uninstall_option, service_option};
    return options;
}

std::optional<int> run_service_option(const std::vector<std::string>& options, std::ostream& out,
                                      std::ostream& err) {
    const auto found = std::find_first_of(options.begin(), options.end(), service_options().begin(),
                                          service_options().end());
    if (found == options.end()) return std::nullopt;
    if (options.size() > 1) {
        err << "sync: " << *found << " takes no other arguments. " << common::usage_hint("sync") << std::endl;
        return common::exit_usage;
    }
    if (*found == install_option) return windows_service::install_service(out, err);
    if (*found == uninstall_option) return windows_service::uninstall_service(out, err);
    return windows_service::run_as_service(err);
}

}  // namespace syncsvc
