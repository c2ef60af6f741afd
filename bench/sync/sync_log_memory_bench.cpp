// The real sync program's peak memory for the largest attendance log the
// protocol carries: one simulated terminal whose dataset is 64 MiB of 8-byte
// records (8.4 million) or of 40-byte ones (1.7 million), and the local HTTPS
// service. For each width it reports
//   - the time from start until "OLD_SYNC found N records" (the whole log read),
//   - sync's peak and current resident memory (VmHWM, VmRSS) once the first
//     --uploads records of the pass have arrived at the service.
// The pass is not waited out (millions of uploads take hours): the log is held
// whole from the read to the end of the pass, and each upload costs what it
// does in any pass, so the peak is reached by then; VmRSS after more uploads
// shows whether anything grows with them.
// The simulator and the service run inside this process and do not count
// towards sync's figures; this process's own peak is printed apart.
//
// Usage: sync_log_memory_bench [--widths 8,40] [--uploads 2000] [--sync PATH]
// --sync runs another build of the program (an older one, to compare).
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "service_fixture.hpp"
#include "sync_bench_support.hpp"
#include "test_ca.hpp"
#include "zk/wire_constants.hpp"
#include "zksim/simulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::size_t> widths{8, 40};
    std::size_t uploads = 2000;
    std::string sync_exe = SYNC_EXE;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << problem << "\nusage: sync_log_memory_bench [--widths 8,40] [--uploads 2000] [--sync PATH]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (const auto& [arg, value] : bench::option_pairs(argc, argv, usage)) {
        if (arg == "--widths") {
            o.widths.clear();
            std::istringstream list(value);
            for (std::string w; std::getline(list, w, ',');) o.widths.push_back(std::stoul(w));
        } else if (arg == "--uploads") {
            o.uploads = std::stoul(value);
        } else if (arg == "--sync") {
            o.sync_exe = value;
        } else {
            usage("unknown option " + arg);
        }
    }
    for (std::size_t w : o.widths) {
        if (w != 8 && w != 40) usage("the widths measured are 8 and 40");
    }
    if (o.uploads < 1) usage("--uploads must be at least 1");
    return o;
}

constexpr int users = 500;

// As many records of the width as fit the largest dataset (its 4-byte count
// included), every one plausible, persons from 500 users.
zksim::SimulatorConfig terminal_config(std::size_t width) {
    zksim::SimulatorConfig config;
    config.attendance_width = width;
    config.data_piece = 65528;
    config.attendance_capacity = 10'000'000;
    for (int u = 0; u < users; ++u) {
        zksim::SimUser user;
        user.uid = static_cast<std::uint16_t>(1 + u);
        user.user_id = std::to_string(1000 + u);
        user.name = "User " + std::to_string(u);
        config.users.push_back(user);
    }
    const std::size_t records = (zk::wire::max_dataset_size - 4) / width;
    config.attendance.resize(records);
    for (std::size_t r = 0; r < records; ++r) {
        zksim::SimPunch& p = config.attendance[r];
        p.uid = static_cast<std::uint16_t>(1 + r % users);
        // The 8-byte form carries no enrolment number: the user list names the person.
        if (width != 8) p.user_id = std::to_string(1000 + r % users);
        p.time.year = 2020 + static_cast<int>(r / 500'000) % 6;
        p.time.month = 1 + static_cast<int>(r / 40'000) % 12;
        p.time.day = 1 + static_cast<int>(r / 1440) % 28;
        p.time.hour = static_cast<int>(r / 60) % 24;
        p.time.minute = static_cast<int>(r % 60);
        p.punch = static_cast<std::uint8_t>(r % 2);
    }
    return config;
}

using bench::require;
using bench::SyncProcess;

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

void measure(const e2e::TestCa& ca, std::size_t width, const Options& o) {
    const auto built = Clock::now();
    zksim::SimulatorConfig config = terminal_config(width);
    const std::size_t records = config.attendance.size();
    auto service = e2e::start_built_service(ca);
    zksim::Simulator terminal(std::move(config));
    terminal.start();
    std::printf("%zu-byte records: %zu records, %zu record bytes (simulator ready in %.1f s)\n", width,
                records, records * width, std::chrono::duration<double>(Clock::now() - built).count());
    std::fflush(stdout);

    const auto start = Clock::now();
    SyncProcess sync(
        "DEVICE_IP=127.0.0.1\nDEVICE_PORT=" + std::to_string(terminal.port()) + "\nINSPATH=bench\n",
        o.sync_exe, {{"CURL_CA_BUNDLE", ca.ca_cert.string()}});
    const std::string found = "OLD_SYNC found " + std::to_string(records) + " records";
    require(sync.process->wait_for_output(found, 900), "no '" + found + "' line", &sync);
    const double read_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int pid = sync.process->pid();
    require(service->wait_for_requests(o.uploads, 600),
            "fewer than " + std::to_string(o.uploads) + " uploads", &sync);
    const long peak = bench::status_field(pid, "VmHWM");
    const long rss = bench::status_field(pid, "VmRSS");
    require(service->wait_for_requests(2 * o.uploads, 600),
            "fewer than " + std::to_string(2 * o.uploads) + " uploads", &sync);
    const long peak_later = bench::status_field(pid, "VmHWM");
    const long rss_later = bench::status_field(pid, "VmRSS");
    require(e2e::count_of(sync.process->output(), "OLD_SYNC error") == 0, "the pass failed", &sync);
    require(e2e::count_of(sync.process->output(), "post_event error") == 0, "an upload failed", &sync);
    std::printf(
        "  log read in %.1f s; sync after %zu uploads: peak %.1f MiB, now %.1f MiB; after %zu: peak %.1f "
        "MiB, "
        "now %.1f MiB\n",
        read_seconds, o.uploads, mib(peak), mib(rss), 2 * o.uploads, mib(peak_later), mib(rss_later));
    std::printf("  this process (simulator and service): peak %.1f MiB\n",
                mib(bench::status_field(static_cast<int>(::getpid()), "VmHWM")));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = parse(argc, argv);
    const e2e::TestCa ca = e2e::shared_test_ca();
    std::printf("sync: %s\n", o.sync_exe.c_str());
    for (std::size_t width : o.widths) measure(ca, width, o);
    return 0;
}
