// The real sync program watching many terminals at once: N simulated
// terminals on their own loopback addresses (127.0.1.1, 127.0.1.2, ...), each
// with a few users and records, and the local HTTPS service. For each N it
// reports
//   - the time from start until every upload of the first backfill pass has
//     arrived at the service, and the CPU time sync used until then,
//   - peak and settled resident memory (VmHWM, VmRSS) and where the settled
//     memory lies,
//   - the thread count,
//   - idle CPU (user + system) over a while after the first pass,
//   - the time from SIGINT to exit, with "All stopped." as the last line,
//   - with --page, the site page on that port: its size, and the time to
//     serve it (and its board and status.json), each over a new connection
//     as the browser's refresh makes them; run once with and once without
//     to compare the memory.
// The simulators and the service run inside this process and do not count
// towards sync's figures. CURL_CA_BUNDLE holds the system trust store plus the
// test CA, as a site with its own CA would have it.
//
// Usage: sync_scale_bench [--terminals 20,200] [--records 50] [--users 5]
//                         [--idle 60] [--env NAME=VALUE]... [--sync PATH] [--page PORT]
// --env passes a variable to sync (e.g. MALLOC_ARENA_MAX=2); --sync runs
// another build of the program.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "push_client.hpp"
#include "service_fixture.hpp"
#include "sync_bench_support.hpp"
#include "test_ca.hpp"
#include "zksim/simulator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<int> terminals{20, 200};
    int records = 50;
    int users = 5;
    int idle_seconds = 60;
    std::map<std::string, std::string> env;
    std::string sync_exe = SYNC_EXE;
    int page_port = 0;  // 0: no site page
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << problem
              << "\nusage: sync_scale_bench [--terminals 20,200] [--records 50] [--users 5] [--idle 60] "
                 "[--env NAME=VALUE]... [--sync PATH] [--page PORT]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--terminals") {
            o.terminals.clear();
            std::istringstream list(value);
            for (std::string n; std::getline(list, n, ',');) o.terminals.push_back(std::stoi(n));
        } else if (arg == "--records") {
            o.records = std::stoi(value);
        } else if (arg == "--users") {
            o.users = std::stoi(value);
        } else if (arg == "--idle") {
            o.idle_seconds = std::stoi(value);
        } else if (arg == "--env") {
            const auto eq = value.find('=');
            if (eq == std::string::npos) usage("--env wants NAME=VALUE");
            o.env[value.substr(0, eq)] = value.substr(eq + 1);
        } else if (arg == "--sync") {
            o.sync_exe = value;
        } else if (arg == "--page") {
            o.page_port = std::stoi(value);
        } else {
            usage("unknown option " + arg);
        }
    }
    for (int n : o.terminals) {
        if (n < 1 || n > 250 * 250) usage("terminal counts run from 1 to 62500");
    }
    return o;
}

// 127.0.1.1 .. 127.0.1.250, then 127.0.2.1 ...: clear of 127.0.0.1, where the service listens.
std::string terminal_address(int i) {
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

zksim::SimulatorConfig terminal_config(int i, int port, const Options& o) {
    zksim::SimulatorConfig config;
    config.address = terminal_address(i);
    config.port = port;
    for (int u = 0; u < o.users; ++u) {
        zksim::SimUser user;
        user.uid = static_cast<std::uint16_t>(1 + u);
        user.user_id = std::to_string(1000 + u);
        user.name = "User " + std::to_string(u);
        config.users.push_back(user);
    }
    for (int r = 0; r < o.records; ++r) {
        zksim::SimPunch p;
        p.uid = static_cast<std::uint16_t>(1 + r % std::max(1, o.users));
        p.user_id = std::to_string(1000 + r % std::max(1, o.users));
        p.time.day = 1 + (r / 1440) % 28;
        p.time.hour = (r / 60) % 24;
        p.time.minute = r % 60;
        p.time.second = i % 60;
        p.punch = static_cast<std::uint8_t>(r % 2);
        config.attendance.push_back(p);
    }
    return config;
}

struct SyncProcess {
    e2e::TempDir exe_dir{"bench-scale-exe"};
    e2e::TempDir work_dir{"bench-scale-cwd"};
    std::unique_ptr<e2e::Process> process;

    SyncProcess(const std::string& env_file, const Options& o, const fs::path& ca_bundle) {
        const fs::path exe = exe_dir.path() / fs::path(o.sync_exe).filename();
        fs::copy_file(o.sync_exe, exe);
        std::ofstream(exe_dir.path() / ".env") << env_file;
        e2e::ProcessOptions options;
        options.exe = exe;
        options.cwd = work_dir.path();
        options.env = o.env;
        options.env["CURL_CA_BUNDLE"] = ca_bundle.string();
        process = std::make_unique<e2e::Process>(options);
    }
    ~SyncProcess() {
        if (process->running()) {
            process->kill();
            process->wait_exit(10);
        }
    }
};

// Thrown rather than exiting, so that sync, the simulators and the service are stopped.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void require(bool ok, const std::string& what, const SyncProcess& sync) {
    if (ok) return;
    const std::string out = sync.process->output();
    throw Failure(what + "\n" + out.substr(out.size() > 4000 ? out.size() - 4000 : 0));
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `target` of the site page fetched `times` times, each over a new
// connection: its size, and the median and slowest time in ms.
struct Served {
    std::size_t bytes = 0;
    double median_ms = 0;
    double slowest_ms = 0;
};
Served serve(int port, const std::string& target, int times) {
    std::vector<double> ms;
    Served served;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        const e2e::PushAnswer answer = e2e::push_request(port, "GET", target);
        ms.push_back(1000 * since(start));
        if (answer.status != 200) throw Failure(target + " answered " + std::to_string(answer.status));
        served.bytes = answer.body.size();
    }
    std::sort(ms.begin(), ms.end());
    served.median_ms = ms[ms.size() / 2];
    served.slowest_ms = ms.back();
    return served;
}

std::string last_line(const std::string& text) {
    std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end + 1 - (begin == std::string::npos ? 0 : begin + 1));
}

std::string line_with(const std::string& text, const std::string& needle) {
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return {};
    const std::size_t begin = text.rfind('\n', at);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(from, text.find('\n', at) - from);
}

void run(int terminals, const Options& o, const e2e::TestCa& ca, const fs::path& bundle) {
    auto service = e2e::start_built_service(ca);
    std::vector<std::unique_ptr<zksim::Simulator>> sims;
    std::string ips;
    int port = 0;
    for (int i = 0; i < terminals; ++i) {
        sims.push_back(std::make_unique<zksim::Simulator>(terminal_config(i, port, o)));
        sims.back()->start();
        port = sims.back()->port();
        ips += (i ? "," : "") + terminal_address(i);
    }
    const auto uploads = static_cast<std::size_t>(terminals) * static_cast<std::size_t>(o.records);
    const auto count = static_cast<std::size_t>(terminals);

    const auto start = Clock::now();
    SyncProcess sync("DEVICE_IP=" + ips + "\nDEVICE_PORT=" + std::to_string(port) +
                         "\nINSPATH=bench\nAPI_KEY=bench\n" +
                         (o.page_port > 0 ? "STATUS_PORT=" + std::to_string(o.page_port) + "\n" : ""),
                     o, bundle);
    const int pid = sync.process->pid();
    // Looked at every second, so a sync that ended early is reported at once, with its output.
    bool arrived = false;
    for (int waited = 0; !arrived && waited < 600 && sync.process->running(); ++waited)
        arrived = service->wait_for_requests(uploads, 1);
    require(arrived || sync.process->running(),
            "sync ended (status " + std::to_string(sync.process->wait_exit(0).value_or(-1)) +
                ") before the first pass had arrived",
            sync);
    require(arrived, "not every record of the first pass arrived", sync);
    const double first_pass = since(start);
    const double first_pass_cpu = bench::cpu_seconds(pid);
    require(sync.process->wait_for_count("] API 200 ", uploads, 120), "not every answer logged", sync);
    require(sync.process->wait_for_count("connected. listening for live events...", count, 120),
            "not every listener connected", sync);
    const long peak_after_pass = bench::status_field(pid, "VmHWM");
    const long threads = bench::status_field(pid, "Threads");

    std::this_thread::sleep_for(std::chrono::seconds(5));  // let the last uploads' threads end
    const long settled = bench::status_field(pid, "VmRSS");
    const long settled_anon = bench::status_field(pid, "RssAnon");
    const long settled_file = bench::status_field(pid, "RssFile");
    const bench::ResidentSplit split = bench::resident_split(pid);
    std::vector<std::pair<std::string, Served>> page;
    if (o.page_port > 0) {
        for (const char* target : {"/", "/board", "/status.json"})
            page.emplace_back(target, serve(o.page_port, target, 50));
    }
    const long after_page = bench::status_field(pid, "VmRSS");

    const double cpu_before = bench::cpu_seconds(pid);
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    const double idle_wall = since(idle_start);
    const double idle_cpu = bench::cpu_seconds(pid) - cpu_before;
    const long settled_after_idle = bench::status_field(pid, "VmRSS");
    const long peak = bench::status_field(pid, "VmHWM");
    const std::string before_stop = sync.process->output();
    for (const char* error : {"post_event error", "device error", "OLD_SYNC error"}) {
        const std::size_t n = e2e::count_of(before_stop, error);
        require(n == 0,
                std::to_string(n) + " \"" + error + "\" lines, the first: " + line_with(before_stop, error),
                sync);
    }

    const auto stop_start = Clock::now();
    sync.process->interrupt();
    const auto status = sync.process->wait_exit(600);
    const double stop_seconds = since(stop_start);
    require(status.has_value(), "sync did not end within 600 s of SIGINT", sync);
    const std::string last = last_line(sync.process->output());

    std::printf("%d terminals, %d users and %d records each (%zu uploads)\n", terminals, o.users, o.records,
                uploads);
    std::printf("  first pass: every upload arrived %.1f s after start; CPU so far %.2f s\n", first_pass,
                first_pass_cpu);
    std::printf("  threads: %ld\n", threads);
    std::printf("  peak RSS: %ld KiB after the first pass, %ld KiB at the end\n", peak_after_pass, peak);
    std::printf(
        "  settled RSS: %ld KiB 5 s after the first pass (anonymous %ld KiB = %.1f KiB per terminal, "
        "mapped files %ld KiB), %ld KiB %d s later\n",
        settled, settled_anon, static_cast<double>(settled_anon) / terminals, settled_file,
        settled_after_idle, o.idle_seconds);
    std::printf("  settled memory: %s\n", bench::describe(split).c_str());
    if (o.page_port > 0) {
        for (const auto& [target, served] : page)
            std::printf(
                "  site page %s: %zu bytes, served in %.1f ms median, %.1f ms slowest (50 requests)\n",
                target.c_str(), served.bytes, served.median_ms, served.slowest_ms);
        std::printf("  RSS after serving the page 150 times: %ld KiB\n", after_page);
    }
    std::printf("  idle CPU: %.2f s in %.0f s = %.2f s per minute\n", idle_cpu, idle_wall,
                60.0 * idle_cpu / idle_wall);
    std::printf("  SIGINT to exit: %.2f s, exit status %d, last line \"%s\"\n", stop_seconds, *status,
                last.c_str());
    std::fflush(stdout);
    require(*status == 0, "exit status " + std::to_string(*status) + " after SIGINT", sync);
    require(last.size() >= 12 && last.compare(last.size() - 12, 12, "All stopped.") == 0,
            "\"All stopped.\" is not the last line", sync);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Options options = parse(argc, argv);
    const e2e::TestCa ca = e2e::shared_test_ca();
    e2e::TempDir bundles("bench-scale-ca");
    const fs::path bundle = bundles.path() / "system-plus-test-ca.pem";
    bench::write_system_plus_ca(bundle, ca.ca_cert);
    for (const auto& [name, value] : options.env)
        std::printf("sync runs with %s=%s\n", name.c_str(), value.c_str());
    try {
        for (int n : options.terminals) run(n, options, ca, bundle);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
