// Settings that cannot work stop the tool before it contacts anything: a
// missing .env, a malformed DEVICE_IP, a CURL_CA_BUNDLE without certificates.
#include <filesystem>
#include <fstream>

#include "roster_tool_fixture.hpp"

namespace roster_e2e {
namespace {

namespace fs = std::filesystem;

const std::string completed = u8"\U0001F389 Sync completed (delete old + add/update all users)";
const std::string settings_error = u8"\u274C Settings error: ";

class RosterSettingsCheck : public RosterTool {
protected:
    // Runs rosterpush in an empty folder (no .env unless `env_file`) with
    // exactly `environment`.
    ToolResult run_bare(const std::map<std::string, std::string>& environment,
                        const std::optional<std::string>& env_file = std::nullopt) {
        folder_ = std::make_unique<e2e::TempDir>("roster-bare");
        if (env_file) std::ofstream(folder_->path() / ".env") << *env_file;
        e2e::ProcessOptions options;
        options.exe = rosterpush;
        options.cwd = folder_->path();
        options.env = environment;
        e2e::Process tool(options);
        const auto status = tool.wait_exit(120);
        if (!status) tool.kill();
        return {status.value_or(-1), tool.output()};
    }

    void expect_nothing_contacted() const {
        EXPECT_TRUE(service_->requests().empty());
        EXPECT_EQ(terminal_->stats().connections, 0);
    }
};

TEST_F(RosterSettingsCheck, NoEnvFileAnywhereNamesBothFoldersUnlessTheEnvironmentHasTheSettings) {
    start_terminal({});
    set_roster("[]");
    const auto stopped = run_bare({});
    EXPECT_EQ(stopped.exit_status, 2);
    const std::string working = e2e::target_path(fs::canonical(folder_->path()));
    const std::string beside = e2e::target_path(fs::canonical(fs::path(rosterpush).parent_path()));
    expect_lines(
        stopped.output,
        {settings_error + "no .env file in the working folder " + working + " nor beside the program in " +
         beside +
         ", and DEVICE_IP is not set in the environment: put a .env holding DEVICE_IP=<the terminal's "
         "address> into one of these folders"});
    expect_nothing_contacted();

    const auto ran = run_bare({{"DEVICE_IP", "127.0.0.1"},
                               {"DEVICE_PORT", std::to_string(terminal_->port())},
                               {"INSPATH", "x"},
                               {"CURL_CA_BUNDLE", ca_.ca_cert.string()}});
    EXPECT_EQ(ran.exit_status, 0);
    expect_lines(ran.output, {connected_line(), completed, totals_line(0, 0, 0, 0)});
}

TEST_F(RosterSettingsCheck, DeviceIpIsAnIPv4AddressOrAHostNameResolvedWhenConnecting) {
    start_terminal({});
    set_roster("[]");
    const auto ran = run(rosterpush, {{"DEVICE_IP", "localhost"}});
    EXPECT_EQ(ran.exit_status, 0);
    expect_lines(ran.output,
                 {u8"\u2705 Connected to ZKTeco device localhost:" + std::to_string(terminal_->port()),
                  completed, totals_line(0, 0, 0, 0)});
    EXPECT_EQ(terminal_->stats().connections, 1);

    const std::string neither = "' is neither an IPv4 address nor a host name: ";
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"10.0.0.5:4370", "write the port in DEVICE_PORT, not after the address"},
        {"http://10.0.0.5", "write the address alone, without 'http://' or a path"},
        {"a b", "remove the blanks"},
    };
    service_->clear_requests();
    for (const auto& [entry, fix] : bad) {
        SCOPED_TRACE(entry);
        const auto stopped = run(rosterpush, {{"DEVICE_IP", entry}});
        EXPECT_EQ(stopped.exit_status, 2);
        expect_lines(stopped.output, {settings_error + "DEVICE_IP '" + entry + neither + fix});
    }
    // The site's .env for sync lists every terminal: the tool says how to name one.
    const auto several = run(facultypush, {{"DEVICE_IP", "10.0.0.5, 10.0.0.6"}});
    EXPECT_EQ(several.exit_status, 2);
    expect_lines(
        several.output,
        {settings_error +
         "DEVICE_IP lists several terminals ('10.0.0.5, 10.0.0.6'), but facultypush changes one terminal "
         "per run: name it for this run, which wins over .env: DEVICE_IP=10.0.0.5 facultypush (Linux "
         "shell), set DEVICE_IP=10.0.0.5 and then facultypush (Windows cmd), or "
         "$env:DEVICE_IP='10.0.0.5'; facultypush (PowerShell)"});
    EXPECT_TRUE(service_->requests().empty());
    EXPECT_EQ(terminal_->stats().connections, 1);
}

TEST_F(RosterSettingsCheck, CaBundleWithoutCertificatesStopsTheTool) {
    if (e2e::target_is_windows())
        GTEST_SKIP() << "Windows trusts its own certificate store, not CURL_CA_BUNDLE";
    start_terminal({});
    const e2e::TempDir files("roster-ca");
    const fs::path key_only = files.path() / "site.pem";
    std::ofstream(key_only) << "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
    const fs::path missing = files.path() / "missing.pem";
    const std::string env_file =
        "DEVICE_IP=127.0.0.1\nDEVICE_PORT=" + std::to_string(terminal_->port()) + "\nINSPATH=x\n";
    const std::string fix =
        ": set it to a PEM file of the CA certificates to trust, or remove it to use the system's trust "
        "store";
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {key_only, "which holds no PEM certificate (no -----BEGIN CERTIFICATE----- line)"},
        {missing, "which does not exist"},
        {files.path(), "which is not a file"},
    };
    for (const auto& [path, problem] : cases) {
        SCOPED_TRACE(path.string());
        const auto stopped = run_bare({{"CURL_CA_BUNDLE", path.string()}}, env_file);
        EXPECT_EQ(stopped.exit_status, 2);
        expect_lines(stopped.output,
                     {settings_error + "CURL_CA_BUNDLE names '" + path.string() + "', " + problem + fix});
    }
    expect_nothing_contacted();
}

}  // namespace
}  // namespace roster_e2e
