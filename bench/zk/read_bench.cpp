// Reading 100,000 attendance records and 5,000 users from the simulator over
// TCP and UDP: time, packets per second and the memory the read adds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "zk/client.hpp"
#include "zksim/simulator.hpp"

namespace {

// Measures how fast a zk client reads attendance and users from an in-process simulator, and how
// much heap it needs. The replaced global operator new and release count heap bytes in
// thread-local counters while the thread's counting flag is set. read_from_simulator raises that
// flag around connect, read and close, then reports the counters. The attendance and users
// benchmarks differ only in the read callback they pass.
zksim::SimulatorConfig terminal_with_data() {
    zksim::SimulatorConfig c;
    c.data_piece = 65528;
    c.user_capacity = 10000;
    for (int i = 0; i < 100000; ++i) {
        zksim::SimPunch p;
        p.uid = static_cast<std::uint16_t>(1 + i % 5000);
        p.user_id = std::to_string(1 + i % 5000);
        // Days stop at 28, so the date exists in every month. For i = 13 this gives 2024-02-14
        // 13:13:31, the seconds being 91 % 60.
        p.time = {2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60};
        c.attendance.push_back(p);
    }
    for (int i = 0; i < 5000; ++i) {
        zksim::SimUser u;
        u.uid = static_cast<std::uint16_t>(i + 1);
        u.user_id = std::to_string(100000 + i);
        u.name = "User " + std::to_string(i);
        c.users.push_back(u);
    }
    return c;
}

// Heap bytes of the benchmark thread only (the simulator runs on its own threads).
thread_local bool counting = false;
thread_local std::size_t heap_now = 0;
thread_local std::size_t heap_peak = 0;

}  // namespace

void* operator new(std::size_t size) {
    // malloc(0) may return null, which the next line would report as out of memory.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    if (counting) {
        // Counts the block's usable size, not the size asked for, so that release can subtract the
        // same figure from the pointer alone.
        heap_now += malloc_usable_size(p);
        heap_peak = std::max(heap_peak, heap_now);
    }
    return p;
}
namespace {
// Both deletes free here: GCC 12 takes a sized delete that calls the plain
// one, once inlined, for a delete of malloc'd memory and warns.
void release(void* p) noexcept {
    // A block allocated before counting began may be freed during it. The cap stops heap_now at 0
    // instead of wrapping round to a huge unsigned value.
    if (p && counting) heap_now -= std::min(heap_now, malloc_usable_size(p));
    std::free(p);
}
}  // namespace
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

template <typename Read>
void read_from_simulator(benchmark::State& state, zk::Transport transport, Read read) {
    // These statics exist once per Read type: the TCP and UDP runs of one benchmark share a
    // simulator, while attendance and users each get their own.
    static zksim::Simulator* sim = nullptr;
    static std::unique_ptr<zksim::Simulator> owned;
    if (!sim) {
        owned = std::make_unique<zksim::Simulator>(terminal_with_data());
        owned->start();
        sim = owned.get();
    }
    zk::ClientOptions o;
    o.address = "127.0.0.1";
    o.port = sim->port();
    o.transport = transport;
    o.timeout_seconds = 10.0;
    // The simulator's count carries on from earlier runs, so only the difference belongs to this
    // one.
    const int packets_before = sim->stats().packets_received;
    std::size_t items = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        heap_now = heap_peak = 0;
        counting = true;
        {
            // The inner scope destroys the connection while counting is still on, so its frees are
            // counted too.
            zk::Connection c = zk::Client(o).connect();
            items = read(c);
            c.close();
        }
        counting = false;
        peak = std::max(peak, heap_peak);
    }
    const int packets = sim->stats().packets_received - packets_before;
    state.counters["items"] = static_cast<double>(items);
    state.counters["requests_to_terminal_per_s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    // items holds one pass's count: 100,000 records over 5 iterations make 500,000, which kIsRate
    // divides by the elapsed time.
    state.counters["items_per_s"] =
        benchmark::Counter(static_cast<double>(items) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["client_heap_peak_KiB"] = static_cast<double>(peak) / 1024.0;
}

void attendance(benchmark::State& state, zk::Transport transport) {
    // Every record decoded, as a backfill pass does one after another.
    read_from_simulator(state, transport, [](zk::Connection& c) {
        std::size_t dated = 0;
        // Records without a timestamp are left out of the item count.
        for (const zk::AttendanceRecord record : c.read_attendance()) dated += record.timestamp ? 1 : 0;
        return dated;
    });
}

void users(benchmark::State& state, zk::Transport transport) {
    read_from_simulator(state, transport, [](zk::Connection& c) { return c.read_users().size(); });
}

}  // namespace

BENCHMARK_CAPTURE(attendance, tcp, zk::Transport::tcp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(attendance, udp, zk::Transport::udp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(users, tcp, zk::Transport::tcp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(users, udp, zk::Transport::udp)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
