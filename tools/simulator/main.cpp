// zksim: a simulated terminal on loopback for trying the programs without one.
#include <csignal>

#include "program.hpp"

namespace {
volatile std::sig_atomic_t stop_flag = 0;
void on_signal(int) { stop_flag = 1; }
bool stop_requested() { return stop_flag != 0; }
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    return zksim::run_program(argc, argv, stop_requested);
}
