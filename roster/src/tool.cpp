/*
 * Carries one roster tool from its command line to its exit status. run_tool parses the arguments,
 * answers help and version before any setting is read, so that both work without a .env, then has
 * start_up collect the settings and hands a client and a download function to preview_run or
 * mirror_run. Usage errors, settings errors and settings warnings go to err, while an exception
 * that leaves the run is printed to out.
 */
#include "roster/tool.hpp"

#include <exception>
#include <string>

#include "common/command_line.hpp"
#include "common/console.hpp"
#include "common/service_url.hpp"
#include "common/settings.hpp"
#include "roster/mirror_run.hpp"
#include "roster/startup.hpp"
#include "run_lines.hpp"
#include "zk/client.hpp"

namespace roster {

namespace {

const std::string dry_run_option = "--dry-run";

int exit_status(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::completed:
            return exit_completed;
        case RunOutcome::completed_with_failures:
            return exit_entries_failed;
        case RunOutcome::interrupted:
            return exit_interrupted;
        case RunOutcome::failed:
            break;
    }
    // Shared by a failed run and a value outside the enumerators, so an unknown outcome is not
    // reported as completed.
    return exit_failed;
}

}  // namespace

std::string program_name(RosterType type) {
    return type == RosterType::teachers_and_staff ? "facultypush" : "rosterpush";
}

int run_tool(RosterType type, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    const std::string program = program_name(type);
    common::CommandLine command;
    try {
        // The list holds the options accepted besides the parser's own requests.
        command = common::parse_command_line(argc, argv, {dry_run_option});
    } catch (const common::UsageError& e) {
        lines::print(err, program + ": " + e.what() + ". " + common::usage_hint(program));
        return common::exit_usage;
    }
    if (command.request == common::CommandLine::Request::help) {
        out << help_text(type);
        return exit_completed;
    }
    if (command.request == common::CommandLine::Request::version) {
        out << program << " " << common::program_version << " (service " << common::service_base_url << ")\n";
        return exit_completed;
    }
    // Any option present means a preview, which holds only while dry_run_option is the single one
    // given to the parser; a second option would need a test by name here.
    const bool preview = !command.options.empty();

    Settings settings;
    try {
        settings = start_up(type, [&err](const common::Warning& warning) {
            lines::print(err, lines::Line{lines::sign_warning, warning.line()}.str());
        });
    } catch (const std::exception& e) {
        lines::print(err, lines::Line{lines::sign_failed, std::string("Settings error: ") + e.what()}.str());
        // Returned before a client exists, so the terminal has not been contacted through one.
        return exit_bad_settings;
    }

    try {
        const zk::Client client(client_options(settings));
        const RunTarget target{client, settings.device_ip + ":" + std::to_string(settings.device_port)};
        // Nothing is downloaded yet: the run decides when to call this. It refers to settings,
        // which must therefore outlive the run.
        const RosterSource download = [&settings] { return download_roster(settings.roster_url); };
        return exit_status(preview ? preview_run(target, download, out, common::interrupted)
                                   : mirror_run(target, download, out, common::interrupted));
    } catch (const std::exception& e) {
        // Creating the client validates nothing the run would not; kept as a last guard.
        lines::print(out, lines::error(e.what()).str());
    }
    return exit_failed;
}

}  // namespace roster
