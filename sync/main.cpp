#include "common/console.hpp"
#include "syncsvc/supervisor.hpp"

int main() {
    common::setup_console_utf8();
    common::install_interrupt_handler();
    return syncsvc::run();
}
