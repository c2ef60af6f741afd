// The Simulator: binds one port for TCP and UDP alike, runs each side's loop
// on a thread of its own (tcp_server.cpp, udp_server.cpp, over the state
// they share in sim_core.cpp), and stops them.
#include "zksim/simulator.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "sim_core.hpp"
#include "tcp_server.hpp"
#include "udp_server.hpp"

namespace zksim {
namespace {

// Repeated attempts happen only when port 0 asks the system to choose a port.
constexpr int bind_attempts = 50;

struct BoundSockets {
    net::Socket tcp;
    net::Socket udp;
    int port = 0;
};

// One port free for both: a client may use either transport on it.
BoundSockets bind_sockets(const SimCore& core) {
    const int wanted = core.config.port;
    for (int attempt = 0; attempt < bind_attempts; ++attempt) {
        // TCP goes first: with port 0 the system picks a free port, which is read back below and
        // then tried for UDP.
        net::Socket t = net::tcp_listener(core.address, wanted);
        if (!t.is_open()) {
            throw std::runtime_error("cannot listen on TCP " + core.config.address + ":" +
                                     std::to_string(wanted) + ": " + std::strerror(errno));
        }
        const int real = net::local_port(t);
        net::Socket u = net::udp_socket(core.address, real);
        if (u.is_open()) return {std::move(t), std::move(u), real};
        // A fixed port would fail the same way again, so it is an error at once. With port 0 both
        // sockets are dropped and the next round draws another port.
        if (wanted != 0) {
            throw std::runtime_error("cannot bind UDP " + core.config.address + ":" + std::to_string(wanted) +
                                     ": " + std::strerror(errno));
        }
    }
    throw std::runtime_error("found no port free for both TCP and UDP on " + core.config.address + " after " +
                             std::to_string(bind_attempts) + " attempts");
}

}  // namespace

// The servers refer to core, which is declared first and so is destroyed last. The threads use the
// servers and must be joined before this object goes away; the destructor of Simulator sees to
// that through stop.
struct Simulator::Impl {
    explicit Impl(SimulatorConfig c) : core(std::move(c)) {}

    SimCore core;
    std::unique_ptr<TcpServer> tcp;  // from start() on
    std::unique_ptr<UdpServer> udp;
    std::thread tcp_thread;
    std::thread udp_thread;

    // Works once per object: tcp stays set after a stop, so a second start throws. If binding
    // fails, tcp is still empty and start may be called again.
    void start() {
        if (tcp) throw std::logic_error("the simulator was already started");
        BoundSockets bound = bind_sockets(core);
        // Set before the threads run, because the TCP loop reopens its listener on this port after
        // a refuse fault.
        core.port = bound.port;
        tcp = std::make_unique<TcpServer>(core, std::move(bound.tcp));
        udp = std::make_unique<UdpServer>(core, std::move(bound.udp));
        // Both servers exist and the core counts as running before either loop starts, so a loop
        // cannot meet a half-built state.
        core.mark_started();
        tcp_thread = std::thread([this] { tcp->run(); });
        udp_thread = std::thread([this] { udp->run(); });
        core.note("listening on " + core.config.address + ":" + std::to_string(core.port) + " (TCP and UDP)");
    }

    // The order matters: the loops are told to end and joined first, so no new connection can
    // appear while close_all ends the existing ones. A true from begin_stop also means start got
    // far enough to create both servers. Further calls do nothing.
    void stop() {
        if (!core.begin_stop()) return;
        if (tcp_thread.joinable()) tcp_thread.join();
        if (udp_thread.joinable()) udp_thread.join();
        tcp->close_all();
        udp->close();
    }
};

Simulator::Simulator(SimulatorConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Simulator::~Simulator() { stop(); }

void Simulator::start() { impl_->start(); }

void Simulator::stop() { impl_->stop(); }

// Gives 0 until start has bound the sockets, then the real port even if 0 was configured.
int Simulator::port() const { return impl_->core.port; }

std::string Simulator::address() const { return impl_->core.config.address; }

// The punch is stored before it is sent, so a client told of it can already find it in the
// attendance. Before start it is only stored.
void Simulator::inject_punch(const SimPunch& punch) {
    impl_->core.terminal.add_punch(punch);
    if (impl_->tcp) impl_->tcp->push_event(punch);
}

// Waits only when refusing begins or ends, so that on return the listeners have normally closed or
// reopened. Without running loops nobody would move them, and the wait would just use up its time
// limit.
void Simulator::set_fault(const Fault& fault) {
    const bool was_refusing = impl_->core.faults.kind() == FaultKind::refuse;
    impl_->core.faults.set(fault);
    const bool refusing = fault.kind == FaultKind::refuse;
    if (was_refusing != refusing && impl_->core.is_running()) impl_->core.wait_listeners(refusing);
}

// Goes through set_fault so that leaving the refuse fault also waits for the listeners.
void Simulator::clear_fault() { set_fault(Fault{}); }

std::vector<SimUser> Simulator::users() const { return impl_->core.terminal.users(); }
std::vector<SimPunch> Simulator::attendance() const { return impl_->core.terminal.attendance(); }
SimStats Simulator::stats() const { return impl_->core.terminal.stats(); }
void Simulator::set_users(std::vector<SimUser> users) { impl_->core.terminal.set_users(std::move(users)); }
void Simulator::set_attendance(std::vector<SimPunch> attendance) {
    impl_->core.terminal.set_attendance(std::move(attendance));
}

}  // namespace zksim
