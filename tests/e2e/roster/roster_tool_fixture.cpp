#include "roster_tool_fixture.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace roster_e2e {

zksim::SimUser sim_user(std::uint16_t uid, std::string user_id, std::string name, std::uint8_t privilege,
                        std::string password, std::uint8_t group, std::uint32_t card) {
    zksim::SimUser user;
    user.uid = uid;
    user.user_id = std::move(user_id);
    user.name = std::move(name);
    user.privilege = privilege;
    user.password = std::move(password);
    user.group = group;
    user.card = card;
    return user;
}

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void expect_lines(const std::string& output, const std::vector<std::string>& expected) {
    const auto lines = lines_of(output);
    ASSERT_EQ(lines.size(), expected.size()) << output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& want = expected[i];
        if (!want.empty() && want.back() == '*') {
            const std::string prefix = want.substr(0, want.size() - 1);
            EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << "line " << i + 1 << ": " << lines[i];
            EXPECT_GT(lines[i].size(), prefix.size())
                << "line " << i + 1 << " has no description: " << lines[i];
        } else {
            EXPECT_EQ(lines[i], want) << "line " << i + 1;
        }
    }
}

// The service port is shared by every end-to-end test on this machine;
// another test binary may hold it for a moment, so wait for it, bounded.
std::unique_ptr<localsvc::LocalService> start_service_when_port_free(const e2e::TestCa& ca) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        try {
            return e2e::start_built_service(ca);
        } catch (const std::exception&) {
            if (std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

void RosterTool::SetUp() {
    ca_ = e2e::shared_test_ca();
    service_ = start_service_when_port_free(ca_);
}

void RosterTool::TearDown() {
    if (terminal_) terminal_->stop();
    if (service_) service_->stop();
}

void RosterTool::start_terminal(std::vector<zksim::SimUser> users) {
    zksim::SimulatorConfig config;
    config.users = std::move(users);
    start_terminal_with(std::move(config));
}

void RosterTool::start_terminal_with(zksim::SimulatorConfig config) {
    terminal_ = std::make_unique<zksim::Simulator>(std::move(config));
    terminal_->start();
}

void RosterTool::set_roster(const std::string& body, int status, const std::string& content_type) {
    service_->set_roster_answer({status, body, content_type, 0.0});
}

std::string RosterTool::connected_line() const {
    return u8"\u2705 Connected to ZKTeco device 127.0.0.1:" + std::to_string(terminal_->port());
}

std::unique_ptr<e2e::Process> RosterTool::start(const std::string& exe,
                                                const std::map<std::string, std::string>& env_file,
                                                const std::vector<std::string>& args) {
    std::map<std::string, std::string> entries = {
        {"DEVICE_IP", "127.0.0.1"},
        {"DEVICE_PORT", terminal_ ? std::to_string(terminal_->port()) : "4370"},
        {"INSPATH", "north/school_7"},
    };
    for (const auto& [key, value] : env_file) entries[key] = value;

    folder_ = std::make_unique<e2e::TempDir>("roster");
    {
        std::ofstream env(folder_->path() / ".env");
        for (const auto& [key, value] : entries) {
            if (!value.empty()) env << key << "=" << value << "\n";
        }
    }
    e2e::ProcessOptions options;
    options.exe = exe;
    options.cwd = folder_->path();
    options.args = args;
    options.env = {{"CURL_CA_BUNDLE", ca_.ca_cert.string()}};
    return std::make_unique<e2e::Process>(options);
}

ToolResult RosterTool::run(const std::string& exe, const std::map<std::string, std::string>& env_file,
                           const std::vector<std::string>& args) {
    const auto tool = start(exe, env_file, args);
    const auto status = tool->wait_exit(120);
    if (!status) tool->kill();
    return {status.value_or(-1), tool->output()};
}

}  // namespace roster_e2e
