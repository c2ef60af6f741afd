// rosterpush / facultypush: the roster type comes from the build.
#include <iostream>

#include "common/console.hpp"
#include "roster/tool.hpp"

#ifndef ROSTER_TYPE
#error "ROSTER_TYPE must be defined by the build (full or teachers_and_staff)"
#endif

int main(int argc, char** argv) {
    common::setup_console_utf8();
    // The run stops at its next safe point and restores the terminal.
    common::install_interrupt_handler();
    return roster::run_tool(roster::RosterType::ROSTER_TYPE, argc, argv, std::cout, std::cerr);
}
