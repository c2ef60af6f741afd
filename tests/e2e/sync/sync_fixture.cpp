/*
 * Runs one sync process per test against a local service and simulated terminals, and turns what
 * each side recorded into values a test can compare. SetUp starts the service and makes two
 * folders. A test then starts its terminals, has the .env text built from them and calls
 * start_sync, so the terminals must come first for the text to name them. The program is copied
 * beside its .env but runs in the other folder, where log.txt is read afterwards. Punches become
 * Upload tuples on both sides: upload_of gives the expected ones, uploads_by_terminal the received
 * ones.
 */
#include "sync_fixture.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace sync_e2e {

namespace fs = std::filesystem;

// The day is fixed, so at(8, 1, 0) becomes "2026-03-04 08:01:00" in upload_of and punches differ
// by time of day only.
zksim::SimTime at(int hour, int minute, int second) {
    zksim::SimTime t;
    t.year = 2026, t.month = 3, t.day = 4, t.hour = hour, t.minute = minute, t.second = second;
    return t;
}

zksim::SimPunch punch(std::uint16_t uid, std::string user_id, zksim::SimTime time, std::uint8_t verify,
                      std::uint8_t state) {
    zksim::SimPunch p;
    p.uid = uid;
    p.user_id = std::move(user_id);
    p.time = time;
    p.verify = verify;
    p.punch = state;
    return p;
}

Upload upload_of(const zksim::SimPunch& p, const std::string& uid, bool with_event) {
    char time[32];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", p.time.year, p.time.month, p.time.day,
                  p.time.hour, p.time.minute, p.time.second);
    // State 1 with verify 15 gives "1", state 0 with verify 15 gives "15", and 0 with 0 gives
    // "null".
    const int event = p.punch != 0 ? p.punch : p.verify;
    return {uid, time, with_event && event != 0 ? std::to_string(event) : "null"};
}

std::vector<std::string> messages_of(const std::string& output) {
    // The dot does not match a carriage return, so the output needs plain line ends: a line ending
    // in CR LF would be dropped.
    static const std::regex entry(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) out.push_back(m[1]);
    }
    return out;
}

std::vector<std::string> messages_starting(const std::string& output, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& m : messages_of(output)) {
        if (m.rfind(prefix, 0) == 0) out.push_back(m);
    }
    return out;
}

std::optional<long> peak_memory_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // The name and its colon are six characters; stol skips the blanks after them and stops at
        // the unit, so "VmHWM:   5120 kB" gives 5120. Without /proc the stream does not open and
        // the loop never runs.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

void SyncService::SetUp() {
    // The local service may write a late answer to a connection the program
    // already gave up on; that must fail the write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    ca_ = e2e::shared_test_ca();
    service_ = e2e::start_built_service(ca_);
    exe_dir_ = std::make_unique<e2e::TempDir>("sync-exe");
    work_dir_ = std::make_unique<e2e::TempDir>("sync-cwd");
}

void SyncService::TearDown() {
    sync_.reset();  // kills it if a test left it running
    for (auto& t : terminals_) t->stop();
    // TearDown also runs after a failed SetUp, when there may be no service yet.
    if (service_) service_->stop();
}

zksim::Simulator& SyncService::start_terminal(zksim::SimulatorConfig config, const std::string& address,
                                              int port) {
    config.address = address;
    config.port = port;
    // Held by pointer, so the returned reference stays valid when later terminals make the vector
    // grow.
    terminals_.push_back(std::make_unique<zksim::Simulator>(std::move(config)));
    terminals_.back()->start();
    return *terminals_.back();
}

std::string SyncService::env_for_terminals(const std::string& extra) const {
    std::string ips;
    for (const auto& t : terminals_) ips += (ips.empty() ? "" : ",") + t->address();
    // One port serves all the addresses and is the first terminal's, so further terminals must be
    // started on that same port.
    const int port = terminals_.empty() ? 4370 : terminals_.front()->port();
    return "DEVICE_IP=" + ips + "\nDEVICE_PORT=" + std::to_string(port) + "\n" + extra;
}

// The program under test: this build's sync, or the exe named by E2E_SYNC_EXE.
const std::string& sync_program() {
    static const std::string program = e2e::program_path("E2E_SYNC_EXE", SYNC_EXE);
    return program;
}

void SyncService::start_sync(const std::optional<std::string>& env_file,
                             const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& args) {
    const fs::path exe = exe_dir_->path() / fs::path(sync_program()).filename();
    fs::copy_file(sync_program(), exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before the program starts. With nullopt, a .env from an earlier start_sync in the same test
    // stays in place.
    if (env_file) std::ofstream(exe_dir_->path() / ".env", std::ios::binary) << *env_file;

    sync_ = std::make_unique<e2e::Process>(sync_options(exe, environment, args));
}

e2e::ProcessOptions SyncService::sync_options(const fs::path& exe,
                                              const std::map<std::string, std::string>& environment,
                                              const std::vector<std::string>& args) const {
    e2e::ProcessOptions options;
    options.exe = exe;
    options.cwd = work_dir_->path();
    options.env = environment;
    // emplace keeps an existing entry, so a test can pass its own CURL_CA_BUNDLE.
    options.env.emplace("CURL_CA_BUNDLE", ca_.ca_cert.string());
    options.args = args;
    options.wrapper = wrapper_;
    return options;
}

// Copies nothing, so start_sync must have run before. Variables given to that call are not carried
// over, but wrapper_ still applies.
std::unique_ptr<e2e::Process> SyncService::start_another_sync(const std::vector<std::string>& args) const {
    const fs::path exe = exe_dir_->path() / fs::path(sync_program()).filename();
    return std::make_unique<e2e::Process>(sync_options(exe, {}, args));
}

std::size_t SyncService::upload_outcomes() const {
    const std::string out = output();
    return e2e::count_of(out, "] API ") + e2e::count_of(out, "] post_event error: ");
}

std::map<std::string, std::multiset<Upload>> SyncService::uploads_by_terminal() const {
    std::map<std::string, std::multiset<Upload>> received;
    for (const auto& request : service_->requests()) {
        const auto body = nlohmann::json::parse(request.body);
        const std::string event = body["event"].is_null() ? "null" : body["event"].get<std::string>();
        received[body["device_ip"].get<std::string>()].insert(
            {body["uid"].get<std::string>(), body["timestamp"].get<std::string>(), event});
    }
    return received;
}

std::string SyncService::log_file_text() const {
    std::ifstream in(work_dir_->path() / "log.txt", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // Every line of log.txt ends as the platform's text files do; the text
    // is returned with plain line ends so it compares with the console.
    const std::string eol = e2e::target_line_end();
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // A last line without a line end is kept as it is and is no failure.
        if (end == std::string::npos) {
            plain += text.substr(at);
            break;
        }
        // With CR LF and "ab\r\n" at 0, end is 3 and line_end 2, which leaves "ab".
        std::size_t line_end = end + 1 - eol.size();
        // The length is checked first: a lone "\n" is shorter than CR LF, and line_end would then
        // point before the line or wrap below zero.
        if (end + 1 < at + eol.size() || text.compare(line_end, eol.size(), eol) != 0) {
            ADD_FAILURE() << "log.txt line does not end in the platform's line end: "
                          << text.substr(at, end - at);
            line_end = end;
        }
        plain += text.substr(at, line_end - at) + "\n";
        at = end + 1;
    }
    return plain;
}

std::optional<int> SyncService::interrupt_and_wait(double seconds) {
    sync_->interrupt();
    return sync_->wait_exit(seconds);
}

}  // namespace sync_e2e
