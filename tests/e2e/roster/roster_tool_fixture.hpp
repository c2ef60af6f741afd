// One roster tool run: the real program, a simulated terminal and the local
// service on the port the program was built to call.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "localsvc/local_service.hpp"
#include "process.hpp"
#include "service_fixture.hpp"
#include "zksim/simulator.hpp"

namespace roster_e2e {

inline const std::string rosterpush = e2e::program_path("E2E_ROSTERPUSH_EXE", ROSTERPUSH_EXE);
inline const std::string facultypush = e2e::program_path("E2E_FACULTYPUSH_EXE", FACULTYPUSH_EXE);

struct ToolResult {
    int exit_status = -1;
    std::string output;
};

zksim::SimUser sim_user(std::uint16_t uid, std::string user_id, std::string name, std::uint8_t privilege = 0,
                        std::string password = "", std::uint8_t group = 1, std::uint32_t card = 0);

// The lines of a tool's output. An expected line ending in "*" matches any
// line that starts with the rest and has something after it (a failure
// description that is the terminal client's or the HTTPS layer's own text).
std::vector<std::string> lines_of(const std::string& output);
void expect_lines(const std::string& output, const std::vector<std::string>& expected);

std::unique_ptr<localsvc::LocalService> start_service_when_port_free(const e2e::TestCa& ca);

// The line after the completed line of a run.
inline std::string totals_line(int deleted, int updated, int inserted, int failed) {
    return u8"\U0001F4CB " + std::to_string(deleted) + " deleted, " + std::to_string(updated) + " updated, " +
           std::to_string(inserted) + " inserted, " + std::to_string(failed) + " failed";
}
// The line after the error line of a run that changed no user.
inline const std::string nothing_changed = u8"\u2139 Nothing on the terminal was changed.";

class RosterTool : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the terminal holding `users`.
    void start_terminal(std::vector<zksim::SimUser> users);
    void start_terminal_with(zksim::SimulatorConfig config);
    void set_roster(const std::string& body, int status = 200,
                    const std::string& content_type = "application/json");
    // Runs the program with a .env naming the simulator (entries in `env_file`
    // replace or, with an empty value, remove the defaults).
    ToolResult run(const std::string& exe, const std::map<std::string, std::string>& env_file = {},
                   const std::vector<std::string>& args = {});
    // The same, started and left running.
    std::unique_ptr<e2e::Process> start(const std::string& exe,
                                        const std::map<std::string, std::string>& env_file = {},
                                        const std::vector<std::string>& args = {});

    std::string connected_line() const;

    e2e::TestCa ca_;
    std::unique_ptr<localsvc::LocalService> service_;
    std::unique_ptr<zksim::Simulator> terminal_;
    std::unique_ptr<e2e::TempDir> folder_;  // the working folder of the last start
};

}  // namespace roster_e2e
