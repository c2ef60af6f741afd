// Every program answers --help and --version and refuses anything else
// before it reads a setting or contacts a terminal or the service: a
// mistyped option must never start a roster run.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "localsvc/local_service.hpp"
#include "process.hpp"
#include "service_fixture.hpp"
#include "zksim/simulator.hpp"

namespace {

struct Program {
    std::string name;
    std::string exe;
    std::vector<std::string> own_options;  // accepted besides --help and --version
};

const Program programs[] = {
    {"sync", e2e::program_path("E2E_SYNC_EXE", SYNC_EXE), {}},
    {"rosterpush", e2e::program_path("E2E_ROSTERPUSH_EXE", ROSTERPUSH_EXE), {"--dry-run"}},
    {"facultypush", e2e::program_path("E2E_FACULTYPUSH_EXE", FACULTYPUSH_EXE), {"--dry-run"}},
};

struct Run {
    int status = -1;
    std::string output;
};

// One service and one simulated terminal serve all the runs, so that their counters at the end
// cover every program with every case.
TEST(CommandLine, HelpVersionAndUsageErrorsContactNothing) {
    const auto ca = e2e::shared_test_ca();
    std::unique_ptr<localsvc::LocalService> service = e2e::start_built_service(ca);
    zksim::SimulatorConfig config;
    config.users = {{1, "1", "One", 0, "", 1, 0}};
    zksim::Simulator terminal(config);
    terminal.start();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> output_holds;  // "{name}" stands for the program's name
    };
    // Exit status 0 goes with an answer, 2 with a usage error. The doubled --dry-run is refused by
    // all three programs, though sync has no such option and the others do, so only the name
    // prefix is expected there.
    const Case cases[] = {
        {{"--help"}, 0, {"Usage: {name}", SERVICE_BASE_URL_TEXT, ".env", "DEVICE_IP", "Exit status"}},
        {{"-h"}, 0, {"Usage: {name}"}},
        {{"--version"}, 0, {"{name} ", SERVICE_BASE_URL_TEXT}},
        {{"--bogus"}, 2, {"{name}: unknown argument '--bogus'. Try '{name} --help'."}},
        {{"help"}, 2, {"unknown argument 'help'"}},
        {{"--help", "--version"}, 2, {"--help takes no other arguments"}},
        {{"--dry-run", "--dry-run"}, 2, {"{name}: "}},
    };
    for (const Program& program : programs) {
        for (const Case& c : cases) {
            std::string label = program.name;
            for (const auto& arg : c.args) label += " " + arg;
            SCOPED_TRACE(label);
            e2e::TempDir folder("cli");
            {
                // The settings lead to the running simulator: a program that wrongly went on would
                // reach it and be counted. The block closes the file, and so flushes it, before
                // the child starts.
                std::ofstream env(folder.path() / ".env");
                env << "DEVICE_IP=127.0.0.1\nDEVICE_PORT=" << terminal.port() << "\nINSPATH=x\n";
            }
            e2e::ProcessOptions options;
            options.exe = program.exe;
            options.cwd = folder.path();
            options.args = c.args;
            options.env = {{"CURL_CA_BUNDLE", ca.ca_cert.string()}};
            e2e::Process child(options);
            const auto status = child.wait_exit(60);
            // A child still running after 60 seconds is killed, and its missing status becomes -1
            // below, which matches no case and fails the check.
            if (!status) child.kill();
            const std::string output = child.output();
            EXPECT_EQ(status.value_or(-1), c.status) << output;
            // Taken by value because the placeholder is replaced in place, once per pass until
            // none is left: "{name}: unknown argument '--bogus'. Try '{name} --help'." takes two
            // passes for sync. The 6 is the length of "{name}".
            for (std::string want : c.output_holds) {
                for (std::size_t at; (at = want.find("{name}")) != std::string::npos;)
                    want.replace(at, 6, program.name);
                EXPECT_NE(output.find(want), std::string::npos) << "missing '" << want << "' in:\n" << output;
            }
            EXPECT_FALSE(std::filesystem::exists(folder.path() / "log.txt")) << "the program started its run";
        }
    }
    // Checked once after all 21 runs (3 programs, 7 cases each), so a failure here does not say
    // which run made the contact.
    EXPECT_EQ(terminal.stats().connections, 0);
    EXPECT_TRUE(service->requests().empty());
    terminal.stop();
    service->stop();
}

}  // namespace
