// Measures the real sync program against simulated terminals and the local
// HTTPS service:
//   1. one backfill pass of 10,000 records (one upload and one fresh
//      connection each): uploads per second and peak memory, with
//      CURL_CA_BUNDLE holding only the test CA and then the whole system
//      trust store plus the test CA;
//   2. idle CPU and resident memory while watching 20 terminals.
// Usage: sync_bench [records=10000] [idle_seconds=60] [terminals=20]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "service_fixture.hpp"
#include "sync_bench_support.hpp"
#include "test_ca.hpp"
#include "zksim/simulator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::require;
using bench::SyncProcess;

struct PassResult {
    double seconds = 0;
    double uploads_per_second = 0;
    long peak_kib = 0;
};

// Runs one full backfill with the given trust store. Service and terminal are up before the sync
// program starts, so it finds both on its first try.
PassResult backfill_pass(const e2e::TestCa& ca, const fs::path& bundle, int records) {
    zksim::SimulatorConfig config;
    for (int i = 0; i < records; ++i) {
        zksim::SimPunch p;
        // Punches are spread over 500 people: record 0 and record 500 both belong to uid 1,
        // user_id "1000".
        p.uid = static_cast<std::uint16_t>(1 + i % 500);
        p.user_id = std::to_string(1000 + i % 500);
        p.time.month = 1 + (i / 40000) % 12;
        // Records lie one minute apart within a day: i = 1439 is day 1 at 23:59, i = 1440 day 2 at
        // 00:00. The day stops at 28, so the date exists in every month.
        p.time.day = 1 + (i / 1440) % 28;
        p.time.hour = (i / 60) % 24;
        p.time.minute = i % 60;
        p.punch = static_cast<std::uint8_t>(i % 2);
        config.attendance.push_back(p);
    }
    auto service = e2e::start_built_service(ca);
    zksim::Simulator terminal(config);
    terminal.start();
    SyncProcess sync(
        "DEVICE_IP=127.0.0.1\nDEVICE_PORT=" + std::to_string(terminal.port()) + "\nINSPATH=bench\n", SYNC_EXE,
        {{"CURL_CA_BUNDLE", bundle.string()}});
    const std::string found = "OLD_SYNC found " + std::to_string(records) + " records";
    require(sync.process->wait_for_output(found, 120), "no '" + found + "' line", &sync);
    // Timing begins once the program reports its records, which leaves out its start-up and the
    // reading of the terminal.
    const auto start = Clock::now();
    require(service->wait_for_requests(static_cast<std::size_t>(records), 1800), "not every record uploaded",
            &sync);
    // A request the service has received may still be unanswered, so the clock runs on until the
    // program has logged every answer.
    require(sync.process->wait_for_count("] API 200 ", static_cast<std::size_t>(records), 60),
            "not every answer logged", &sync);
    PassResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.uploads_per_second = records / result.seconds;
    // The peak has to be read while the process still runs, as its status goes away with it.
    result.peak_kib = bench::status_field(sync.process->pid(), "VmHWM");
    // Failed uploads would make the rate meaningless, so a single one rejects the pass.
    require(e2e::count_of(sync.process->output(), "post_event error") == 0, "an upload failed", &sync);
    return result;
}

// Measures what the program costs when nothing happens: the terminals hold no records and no punch
// is made.
void idle(const e2e::TestCa& ca, int terminals, int seconds) {
    auto service = e2e::start_built_service(ca);
    std::vector<std::unique_ptr<zksim::Simulator>> sims;
    std::string ips;
    int port = 0;
    for (int i = 0; i < terminals; ++i) {
        zksim::SimulatorConfig config;
        config.address = "127.0.0." + std::to_string(1 + i);
        config.port = port;
        sims.push_back(std::make_unique<zksim::Simulator>(config));
        sims.back()->start();
        // DEVICE_PORT is one value for all addresses, so the port the first terminal got is reused
        // by the later ones; their different addresses keep them from clashing.
        port = sims.back()->port();
        ips += (i ? "," : "") + config.address;
    }
    SyncProcess sync("DEVICE_IP=" + ips + "\nDEVICE_PORT=" + std::to_string(port) + "\n", SYNC_EXE,
                     {{"CURL_CA_BUNDLE", ca.ca_cert.string()}});
    const auto listening = static_cast<std::size_t>(terminals);
    // The line must appear once per terminal, and so must the backfill line below; measuring
    // earlier would count connection work as idle cost.
    require(sync.process->wait_for_count("connected. listening for live events...", listening, 120),
            "not every listener connected", &sync);
    require(sync.process->wait_for_count("OLD_SYNC found 0 records", listening, 120),
            "not every backfill pass ran", &sync);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let start-up settle
    const int pid = sync.process->pid();
    const double cpu_before = bench::cpu_seconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The elapsed time is measured because a sleep can last longer than asked. With 0.30 s of CPU
    // over 60 s the line shows 0.50 % of one core.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::cpu_seconds(pid) - cpu_before;
    std::printf("idle, %d terminals, %.0f s: CPU %.2f s = %.2f %% of one core; RSS %ld KiB (peak %ld KiB)\n",
                terminals, wall, cpu, 100.0 * cpu / wall, bench::status_field(pid, "VmRSS"),
                bench::status_field(pid, "VmHWM"));
    // A dropped connection would mean the figures include error handling and not just quiet
    // watching.
    require(e2e::count_of(sync.process->output(), "device error") == 0, "a listener lost its terminal",
            &sync);
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a pipe or socket whose other end has closed then returns an error instead of
    // ending the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    // Arguments are taken by position, so setting the terminals means giving the first two as
    // well. Text that is not a number makes std::stoi throw.
    const int records = argc > 1 ? std::stoi(argv[1]) : 10000;
    const int idle_seconds = argc > 2 ? std::stoi(argv[2]) : 60;
    const int terminals = argc > 3 ? std::stoi(argv[3]) : 20;

    const e2e::TestCa ca = e2e::shared_test_ca();
    e2e::TempDir bundles("bench-ca");
    const fs::path large = bundles.path() / "system-plus-test-ca.pem";
    bench::write_system_plus_ca(large, ca.ca_cert);
    std::printf("trust stores: test CA only %ju bytes; system + test CA %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(ca.ca_cert)),
                static_cast<std::uintmax_t>(fs::file_size(large)));

    // Both passes use the same number of records and differ only in the trust store, so their time
    // ratio shows what loading the larger one costs.
    const PassResult small = backfill_pass(ca, ca.ca_cert, records);
    std::printf("backfill %d records, test CA only:      %.1f s, %.0f uploads/s, peak RSS %ld KiB\n", records,
                small.seconds, small.uploads_per_second, small.peak_kib);
    const PassResult big = backfill_pass(ca, large, records);
    std::printf("backfill %d records, system + test CA:  %.1f s, %.0f uploads/s, peak RSS %ld KiB\n", records,
                big.seconds, big.uploads_per_second, big.peak_kib);
    const double ratio = big.seconds / small.seconds;
    std::printf("time ratio large/small trust store: %.2fx (limit 1.5x)\n", ratio);

    // An idle time of 0 skips this part.
    if (idle_seconds > 0) idle(ca, terminals, idle_seconds);
    // The exit status judges the ratio alone: 60 s against 50 s is 1.2 and gives 0, 100 s against
    // 50 s is 2.0 and gives 2.
    return ratio <= 1.5 ? 0 : 2;
}
