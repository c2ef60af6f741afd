// Mirroring a 5,000-person roster onto a simulated terminal holding 5,000
// users, half of whom are on the roster: 2,500 deletes, 2,500 rewrites and
// 2,500 inserts with the terminal disabled throughout.
#include <benchmark/benchmark.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <ostream>
#include <string>

#include "roster/mirror_run.hpp"
#include "zk/client.hpp"
#include "zksim/simulator.hpp"

namespace {

// The three sizes fix the mix of work: 2,500 shared badges are rewritten, the other 2,500 terminal
// users deleted and the other 2,500 roster people inserted. The counters and the final user check
// below are derived from them.
constexpr int terminal_users = 5000;
constexpr int roster_people = 5000;
constexpr int matching = 2500;

// The uid and the user_id text hold the same number, 1 to 5000. The uid is cast to 16 bits, so
// terminal_users must stay at or below 65535 or two users would share one.
std::vector<zksim::SimUser> initial_users() {
    std::vector<zksim::SimUser> users;
    for (int i = 1; i <= terminal_users; ++i) {
        zksim::SimUser user;
        user.uid = static_cast<std::uint16_t>(i);
        user.user_id = std::to_string(i);
        user.name = "Terminal User " + std::to_string(i);
        user.card = static_cast<std::uint32_t>(100000 + i);
        users.push_back(user);
    }
    return users;
}

// Badges 1..2500 are on the terminal; 100001.. are new.
roster::Roster roster_of_people() {
    roster::Roster roster;
    for (int i = 0; i < roster_people; ++i) {
        // With i = 2499 the badge is "2500", the last one already on the terminal; with i = 2500
        // it is "102501", far above every terminal user_id, so the two groups cannot overlap.
        const std::string badge = i < matching ? std::to_string(i + 1) : std::to_string(100001 + i);
        // Names and cards differ from those of initial_users even where the badge matches, so a
        // matching user has to be rewritten.
        roster.entries.push_back({badge, "Roster Person " + std::to_string(i), std::to_string(200000 + i)});
    }
    return roster;
}

// Input for the parse benchmark alone. The card is a bare JSON number here, and each person
// carries an additional "class" member.
std::string roster_body() {
    std::string body = "[";
    for (int i = 0; i < roster_people; ++i) {
        if (i) body += ",";
        body += R"({"badgenumber":")" + std::to_string(100001 + i) + R"(","name":"Roster Person )" +
                std::to_string(i) + R"(","cardno":)" + std::to_string(200000 + i) + R"(,"class":"7B"})";
    }
    return body + "]";
}

long peak_rss_kib() {
#ifdef _WIN32
    return 0;  // not measured there
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
#endif
}

void BM_MirrorRoster(benchmark::State& state) {
    zksim::SimulatorConfig config;
    // Leaves room for the old users and the new ones together, 7,500 at most, in whatever order
    // they are deleted and inserted.
    config.user_capacity = 20000;
    config.users = initial_users();
    zksim::Simulator terminal(config);
    terminal.start();

    zk::ClientOptions options;
    options.address = "127.0.0.1";
    options.port = terminal.port();
    const zk::Client client(options);
    const roster::RunTarget target{client, "127.0.0.1:" + std::to_string(terminal.port())};
    const roster::Roster roster = roster_of_people();
    // A stream without a buffer drops what is written to it, so console output does not enter the
    // timing.
    std::ostream discard(nullptr);

    const long rss_before = peak_rss_kib();
    std::size_t commands = 0;
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
    for (auto _ : state) {
        state.PauseTiming();
        // Each run changes the terminal, so the starting users are put back, outside the timed
        // part, before the next one.
        terminal.set_users(initial_users());
        const std::size_t commands_before = terminal.stats().commands.size();
        state.ResumeTiming();

        const bool completed =
            roster::mirror_run(
                target, [&roster] { return roster; }, discard) == roster::RunOutcome::completed;

        state.PauseTiming();
        if (!completed) state.SkipWithError("the run did not complete");
        // The command list keeps growing across runs, so only the difference from the count before
        // this run is added.
        commands += terminal.stats().commands.size() - commands_before;
        if (terminal.users().size() != static_cast<std::size_t>(roster_people)) {
            state.SkipWithError("the terminal does not hold the roster afterwards");
        }
        // The timer must be running again when the loop body ends, since the library stops it
        // itself after the last iteration.
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    // With 15,000 commands a run this gives 3.0 for each of the 5,000 written users, and the next
    // counter 2.0 for each of the 7,500 written or deleted.
    state.counters["round_trips_per_written_user"] = static_cast<double>(commands) / runs / roster_people;
    state.counters["round_trips_per_changed_user"] =
        static_cast<double>(commands) / runs / (roster_people + (terminal_users - matching));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK(BM_MirrorRoster)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParseRoster(benchmark::State& state) {
    const std::string body = roster_body();
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop
    for (auto _ : state) {
        auto roster = roster::parse_roster(body, 200);
        benchmark::DoNotOptimize(roster);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ParseRoster)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
