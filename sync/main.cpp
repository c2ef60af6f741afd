/*
 * Sets up the allocator, console and interrupt handling before main_program runs and supplies the
 * exit status.
 */
#include <iostream>

#include "common/allocator.hpp"
#include "common/console.hpp"
#include "syncsvc/program.hpp"

int main(int argc, char** argv) {
    common::use_lean_allocator(argv);
    common::setup_console_utf8();
    common::install_interrupt_handler();
    return syncsvc::main_program(argc, argv, std::cout, std::cerr);
}
