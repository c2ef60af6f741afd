// attendance-service: a local stand-in for the attendance service, for demos
// and for trying the programs without the real one. Prints every request.
//
//   attendance-service --cert server.pem --key server.key [--address 127.0.0.1]
//                      [--port 47443] [--roster roster.json]
//                      [--event-answer-bytes N [--chunked]]
// --event-answer-bytes answers every upload with N bytes of 'x' (to try a
// client against large answers), with a Content-Length or, with --chunked,
// in chunks without one.
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "localsvc/local_service.hpp"

namespace {

// Turns the command line into a ServiceConfig and prepared answers, runs one LocalService with
// them and sleeps until SIGINT or SIGTERM. Bad options end through usage() with exit code 2 before
// the service is created; exceptions while setting it up or starting it end with 1. While main
// waits, print_request() reports the requests from the service's connection threads.
const char usage_line[] =
    "usage: attendance-service --cert FILE --key FILE [--address 127.0.0.1] [--port 47443]"
    " [--roster FILE] [--event-answer-bytes N [--chunked]]\n";

// Returns the exit code, so a caller can report a problem and leave main in one statement.
int usage(const std::string& problem) {
    std::cerr << "attendance-service: " << problem << "\n" << usage_line;
    return 2;
}

int help() {
    std::cout << "attendance-service: a local stand-in for the attendance service, on loopback only. It\n"
                 "prints every request, answers uploads (POST) with {\"status\":\"ok\"} and roster\n"
                 "requests (GET /fetchdata.php) with the roster file, [] without one.\n"
              << usage_line
              << "  --cert, --key          the server certificate (PEM, may hold the chain) and its key\n"
                 "  --address              a 127.x.x.x address to listen on (127.0.0.1)\n"
                 "  --port                 the port (47443, the programs' default service address)\n"
                 "  --roster               a JSON file served as the roster\n"
                 "  --event-answer-bytes   answer every upload with N bytes of 'x' instead, with a\n"
                 "                         Content-Length or, with --chunked, in chunks\n";
    return 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    // An empty file yields an empty string: inserting an empty buffer only sets the fail flag on
    // text, which is not tested.
    text << in.rdbuf();
    return text.str();
}

void print_request(const localsvc::ReceivedRequest& request) {
    std::ostringstream line;
    line << request.method << " " << request.target;
    // Show that the key came, never the key itself.
    auto key = request.headers.find("x-api-key");
    // The lookup is in lower case because the service stores header names that way. A key of 32
    // characters prints as "[X-API-KEY: 32 characters]".
    if (key != request.headers.end()) line << "  [X-API-KEY: " << key->second.size() << " characters]";
    if (!request.body.empty()) line << "\n    " << request.body;
    // The flush makes each request visible at once, even when the output goes to a pipe or file.
    std::cout << line.str() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    localsvc::ServiceConfig config;
    // Replaces the default of 0, so clients have a fixed port to aim at; --port 0 brings back a
    // free port, shown in the listening line.
    config.port = 47443;
    std::string roster_file;
    // Optional, so that an explicit 0, which answers uploads with an empty body, differs from the
    // option not being given.
    std::optional<std::size_t> event_answer_bytes;
    bool chunked = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") return help();
        if (option == "--chunked") {
            chunked = true;
            continue;
        }
        const bool takes_value = option == "--cert" || option == "--key" || option == "--address" ||
                                 option == "--port" || option == "--roster" ||
                                 option == "--event-answer-bytes";
        if (!takes_value) return usage("unknown option " + option);
        if (i + 1 >= argc) return usage("option " + option + " needs a value");
        // Steps past the value, so the next round starts at the next option. A value that begins
        // with dashes is still taken as a value.
        const std::string value = argv[++i];
        if (option == "--cert") {
            config.cert_file = value;
        } else if (option == "--key") {
            config.key_file = value;
        } else if (option == "--address") {
            config.address = value;
        } else if (option == "--port") {
            try {
                config.port = std::stoi(value);
            } catch (const std::exception&) {
                return usage("--port takes a number, not '" + value + "'");
            }
        } else if (option == "--roster") {
            roster_file = value;
        } else if (option == "--event-answer-bytes") {
            // Digits only, because std::stoull would wrap "-1" to a huge number and read "10k" as
            // 10. Twelve digits, at most 999999999999, fit 64 bits.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                value.size() > 12)
                return usage("--event-answer-bytes takes a number of bytes (at most 12 digits), not '" +
                             value + "'");
            event_answer_bytes = std::stoull(value);
        } else {
            return usage("unknown option " + option);
        }
    }
    // Tested after the loop, so the options may come in any order.
    if (config.cert_file.empty() || config.key_file.empty()) return usage("--cert and --key are required");
    if (chunked && !event_answer_bytes) return usage("--chunked goes with --event-answer-bytes");

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads inherit this mask, so none of the service's threads takes the signal and it stays
    // pending for sigwait(). Unblocked, Ctrl+C would end the process before stop() ran.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        localsvc::LocalService service(config);
        if (!roster_file.empty())
            service.set_roster_answer({200, read_file(roster_file), "application/json", 0});
        if (event_answer_bytes) {
            // The body is empty so that the answer is exactly the N filler bytes, made while
            // sending rather than held in memory.
            localsvc::Answer filled{200, "", "text/plain", 0.0};
            filled.filler_bytes = *event_answer_bytes;
            filled.chunked = chunked;
            service.set_event_answer(filled);
        }
        // Set before start(), so even the first request is printed.
        service.on_request(print_request);
        service.start();
        // Uses port() rather than config.port, which would still show 0 when the system chose the
        // port.
        std::cout << "attendance-service listening on https://" << config.address << ":" << service.port()
                  << " (Ctrl+C stops)" << std::endl;
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        // Stops here so that the last line prints only after all connections have ended; the
        // destructor's own stop() then has nothing to do.
        service.stop();
        std::cout << "attendance-service stopped" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "attendance-service: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
