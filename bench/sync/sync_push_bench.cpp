// The real sync program receiving pushed batches: simulated pushing
// terminals (127.0.3.1, 127.0.3.2, ...) call its receiver, and each punch
// goes on to the local HTTPS service through a relay that puts the service a
// round trip away (delay_proxy.hpp). It reports
//   - for one terminal, the time from a 128-record batch's POST to its
//     acknowledgement (each punch an upload of its own to the far service),
//     over several runs;
//   - with 20 terminals pushing such a batch at once: the time until every
//     batch was acknowledged, the slowest batch, sync's CPU time (user +
//     system) over that phase and its peak resident memory (VmHWM);
//   - the time from SIGINT to exit.
// The terminals, the relay and the service run inside this process and do
// not count towards sync's figures.
//
// Usage: sync_push_bench [--rtt-ms 50] [--terminals 20] [--records 128]
//                        [--runs 5] [--sync PATH]
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "delay_proxy.hpp"
#include "poll_until.hpp"
#include "process.hpp"
#include "service_fixture.hpp"
#include "sync_bench_support.hpp"
#include "test_ca.hpp"
#include "zksim/push_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rtt_ms = 50;
    int terminals = 20;
    int records = 128;
    int runs = 5;
    std::string sync_exe = SYNC_EXE;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << problem
              << "\nusage: sync_push_bench [--rtt-ms 50] [--terminals 20] [--records 128] [--runs 5] "
                 "[--sync PATH]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (const auto& [name, value] : bench::option_pairs(argc, argv, usage)) {
        if (name == "--rtt-ms")
            o.rtt_ms = std::stoi(value);
        else if (name == "--terminals")
            o.terminals = std::stoi(value);
        else if (name == "--records")
            o.records = std::stoi(value);
        else if (name == "--runs")
            o.runs = std::stoi(value);
        else if (name == "--sync")
            o.sync_exe = value;
        else
            usage("unknown option " + name);
    }
    if (o.terminals < 1 || o.terminals > 250) usage("--terminals runs from 1 to 250");
    if (o.records < 1 || o.runs < 1 || o.rtt_ms < 0)
        usage("--records and --runs need at least 1, --rtt-ms 0");
    return o;
}

std::string terminal_address(int i) { return "127.0.3." + std::to_string(1 + i); }

int free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Distinct punches for each terminal and run, so no upload repeats another.
zksim::PushClientConfig terminal(int i, int run, int push_port, const Options& o) {
    zksim::PushClientConfig c;
    c.server_port = push_port;
    c.source_address = terminal_address(i);
    c.serial_number = "BENCH" + std::to_string(1000 + i);
    c.error_delay_seconds = 0.2;  // until sync's options name theirs: sync may still be starting
    c.answer_timeout_seconds = 120;
    for (int r = 0; r < o.records; ++r) {
        zksim::SimPunch p;
        p.user_id = std::to_string(1000 + r);
        p.time = {2026, 1 + run % 12, 1 + i % 28, r / 60 % 24, r % 60, run % 60};
        p.punch = static_cast<std::uint8_t>(r % 2);
        c.attendance.push_back(p);
    }
    return c;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void require(bool ok, const std::string& what, const bench::SyncProcess& sync) {
    if (ok) return;
    const std::string out = sync.process->output();
    throw Failure(what + "\n" + out.substr(out.size() > 4000 ? out.size() - 4000 : 0));
}

// Starts the terminals and waits until each batch of the log was acknowledged.
std::vector<std::unique_ptr<zksim::PushClient>> push_all(const std::vector<zksim::PushClientConfig>& configs,
                                                         const bench::SyncProcess& sync) {
    std::vector<std::unique_ptr<zksim::PushClient>> clients;
    for (const auto& c : configs) {
        clients.push_back(std::make_unique<zksim::PushClient>(c));
        clients.back()->start();
    }
    const bool answered = test_poll::poll_until(30, [&] {
        for (const auto& c : clients) {
            if (c->stats().options_received == 0) return false;
        }
        return true;
    });
    require(answered,
            "sync's receiver answered no options request within 30 s (is PUSH_PORT read by this sync?): " +
                clients.front()->stats().last_failure,
            sync);
    const bool done = test_poll::poll_until(300, [&] {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (clients[i]->stats().records_acknowledged < configs[i].attendance.size()) return false;
        }
        return true;
    });
    std::string failures;
    for (const auto& c : clients) {
        const auto s = c->stats();
        if (!s.last_failure.empty()) failures += "\n  " + s.last_failure;
    }
    require(done,
            "not every batch was acknowledged within 300 s (options answered: " +
                std::to_string(clients.front()->stats().options_received) + ")" + failures,
            sync);
    return clients;
}

void run(const Options& o) {
    const e2e::TestCa ca = e2e::shared_test_ca();
    localsvc::ServiceConfig service_config;
    service_config.cert_file = ca.server_cert;
    service_config.key_file = ca.server_key;
    localsvc::LocalService service(service_config);
    service.start();
    // sync calls the build's address; the relay sits there.
    bench::DelayProxy proxy("127.0.0.1", e2e::built_service_port(), service.port(), o.rtt_ms / 1000.0);

    const int push_port = free_port();
    std::string devices;
    for (int i = 0; i < o.terminals; ++i) devices += (i ? "," : "") + terminal_address(i);
    bench::SyncProcess sync("DEVICE_IP=\nPUSH_PORT=" + std::to_string(push_port) + "\nPUSH_DEVICES=" +
                                devices + "\nPUSH_BIND=127.0.0.1\nINSPATH=bench\nAPI_KEY=bench\n",
                            o.sync_exe, {{"CURL_CA_BUNDLE", ca.ca_cert.string()}});
    const int pid = sync.process->pid();

    std::printf("service %d ms away (round trip), %d records a batch\n", o.rtt_ms, o.records);
    std::fflush(stdout);
    std::vector<double> singles;
    for (int r = 0; r < o.runs; ++r) {
        auto clients = push_all({terminal(0, r, push_port, o)}, sync);
        singles.push_back(clients.front()->stats().last_batch_seconds);
        clients.front()->stop();
    }
    std::sort(singles.begin(), singles.end());
    std::printf(
        "  one terminal: POST to acknowledgement %.2f s median, %.2f s fastest, %.2f s slowest (%d runs)\n",
        singles[singles.size() / 2], singles.front(), singles.back(), o.runs);
    std::fflush(stdout);

    std::vector<zksim::PushClientConfig> configs;
    for (int i = 0; i < o.terminals; ++i) configs.push_back(terminal(i, o.runs + 1, push_port, o));
    const long rss_before = bench::status_field(pid, "VmRSS");
    const double cpu_before = bench::cpu_seconds(pid);
    const std::size_t uploads_before = service.requests().size();
    const auto start = Clock::now();
    auto clients = push_all(configs, sync);
    const double all_acknowledged = since(start);
    const double cpu = bench::cpu_seconds(pid) - cpu_before;
    double slowest = 0;
    for (const auto& c : clients) slowest = std::max(slowest, c->stats().last_batch_seconds);
    const std::size_t uploads = service.requests().size() - uploads_before;
    std::printf(
        "  %d terminals at once: every batch acknowledged %.2f s after the start, the slowest batch "
        "%.2f s from POST; %zu uploads arrived\n",
        o.terminals, all_acknowledged, slowest, uploads);
    std::printf("  sync: CPU %.2f s over that; RSS %ld KiB before, peak (VmHWM) %ld KiB, threads %ld\n", cpu,
                rss_before, bench::status_field(pid, "VmHWM"), bench::status_field(pid, "Threads"));
    std::fflush(stdout);
    require(uploads >= static_cast<std::size_t>(o.terminals) * static_cast<std::size_t>(o.records),
            "fewer uploads arrived than punches were acknowledged", sync);
    for (auto& c : clients) c->stop();

    const auto stop_start = Clock::now();
    sync.process->interrupt();
    const auto status = sync.process->wait_exit(60);
    require(status.has_value(), "sync did not end within 60 s of SIGINT", sync);
    std::printf("  SIGINT to exit: %.2f s, exit status %d\n", since(stop_start), *status);
    require(*status == 0, "exit status " + std::to_string(*status) + " after SIGINT", sync);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Options options = parse(argc, argv);
    try {
        run(options);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
