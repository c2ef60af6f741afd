#include "roster/tool.hpp"

#include <exception>
#include <string>

#include "common/console.hpp"
#include "roster/mirror_run.hpp"
#include "roster/startup.hpp"
#include "zk/client.hpp"

namespace roster {

int run_tool(RosterType type, std::ostream& out, std::ostream& err) {
    Settings settings;
    try {
        settings = start_up(type, [&err](const std::string& warning) { err << u8"\u26A0 " << warning << std::endl; });
    } catch (const std::exception& e) {
        err << u8"\u274C Settings error: " << e.what() << std::endl;
        return exit_bad_settings;
    }

    try {
        const zk::Client client(client_options(settings));
        const RunTarget target{client, settings.device_ip + ":" + std::to_string(settings.device_port)};
        const RunOutcome outcome =
            mirror_run(target, [&settings] { return download_roster(settings.roster_url); }, out, common::interrupted);
        if (outcome == RunOutcome::interrupted) return exit_interrupted;
    } catch (const std::exception& e) {
        // Creating the client validates nothing the run would not; kept as a last guard.
        out << u8"\u274C Error: " << e.what() << std::endl;
    }
    return 0;
}

}  // namespace roster
