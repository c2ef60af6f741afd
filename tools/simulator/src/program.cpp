/*
 * Turns the command line into a terminal configuration, fills it with generated users and punches
 * if asked, and runs it until "quit" or a stop request. run_program() parses and generates first,
 * then hands the finished options to run_listening() or run_pushing(), depending on --push. Both
 * wrap their terminal in two callbacks and pass them to the same console() loop, which reads stdin
 * and makes the timed punches. Bad values are reported by exceptions that run_program() turns into
 * an exit status. Output goes through say(), which more than one thread may call.
 */
#include "program.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/seconds.hpp"
#include "records.hpp"
#include "zksim/push_client.hpp"
#include "zksim/simulator.hpp"

namespace zksim {
namespace {

const char usage[] =
    "usage: zksim [options]\n"
    "  --address A          the terminal's loopback address: listened on (default 127.0.0.1),\n"
    "                       or, with --push, the address its requests come from\n"
    "  --port N             TCP and UDP port, 0 picks a free one (default 4370)\n"
    "  --config FILE        users, attendance and record widths (JSON)\n"
    "  --port-file FILE     write the real port there once listening\n"
    "  --transcript FILE    append a hex line for every frame\n"
    "  --punch-every S      punch for the next configured user every S seconds\n"
    "  --user-width 72|28   --attendance-width 40|16|49|8   --live-width 32|10\n"
    "  --users N            add N generated users\n"
    "  --records N          add N generated attendance records\n"
    "  --require-key        answer connects with CMD_ACK_UNAUTH\n"
    "  --clock-offset S     the terminal's clock runs S seconds ahead (negative: behind)\n"
    "  --serial SN          the terminal's serial number (default SIM0000001)\n"
    "  --push HOST:PORT     push mode: call the push server at HOST:PORT (an IPv4 address) over\n"
    "                       HTTP instead of listening: options, the attendance log in batches,\n"
    "                       each new punch at once, polls\n"
    "  --error-delay S      with --push: seconds between attempts until the server's options\n"
    "                       name their own ErrorDelay (default 30)\n"
    "stdin: \"punch <user_id>\" punches for that user, \"quit\" stops.\n";

struct Options {
    SimulatorConfig config;
    std::string port_file;
    double punch_every = 0;
    double error_delay = 30;
    long users = 0;
    long records = 0;
    long clock_offset = 0;
    // Left unset when the option is not given, so that the width in the config stays in force.
    std::optional<std::size_t> user_width, attendance_width, live_width;
    std::optional<std::string> address;
    std::optional<std::pair<std::string, int>> push;  // the push server
};

// stol stops at the first character it can't use, so the whole text counts as a number only if
// `used` reaches its end: "12x" gives used 2 against size 3 and is refused. A failed conversion
// sets used to 0, which would match an empty value, hence the separate test for that.
long number_arg(const std::string& flag, const std::string& value, long lo, long hi) {
    std::size_t used = 0;
    long n = 0;
    try {
        n = std::stol(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != value.size() || value.empty() || n < lo || n > hi) {
        throw std::invalid_argument(flag + " expects a whole number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi) + ", got '" + value + "'");
    }
    return n;
}

std::size_t width_arg(const std::string& flag, const std::string& value,
                      std::initializer_list<long> allowed) {
    long n = number_arg(flag, value, 0, 1000);
    std::string list;
    // The list grows with each miss, so by the time the exception is thrown it names all the
    // allowed widths.
    for (long a : allowed) {
        if (n == a) return static_cast<std::size_t>(n);
        list += (list.empty() ? "" : ", ") + std::to_string(a);
    }
    throw std::invalid_argument(flag + " expects one of " + list + ", got " + value);
}

double positive_seconds(const std::string& flag, const std::string& value) {
    double seconds = -1;
    std::size_t used = 0;
    try {
        seconds = std::stod(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Written as !(seconds > 0) so that NaN, which fails every comparison, is refused along with
    // zero and negatives. When stod throws on an empty value, used equals the size but seconds is
    // still -1, so that is refused too.
    if (used != value.size() || !(seconds > 0))
        throw std::invalid_argument(flag + " expects seconds > 0, got '" + value + "'");
    return seconds;
}

std::pair<std::string, int> server_arg(const std::string& value) {
    const auto colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("--push expects HOST:PORT, got '" + value + "'");
    std::string host = value.substr(0, colon);
    // The push client parses its server address as dotted IPv4 and looks up no names, so this one
    // name is translated here.
    if (host == "localhost") host = "127.0.0.1";
    return {host, static_cast<int>(number_arg("--push's port", value.substr(colon + 1), 1, 65535))};
}

// Settings that also live in the config are first kept in locals and optionals and applied after
// the loop. The config file replaces o.config as a whole, so anything written there earlier would
// be lost; this way the command line wins wherever --config stands in it.
Options parse_options(int argc, char** argv) {
    Options o;
    o.config.port = 4370;
    int port = o.config.port;
    std::optional<std::string> config_file, transcript, serial;
    bool require_key = false;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::cout << usage;
            std::exit(0);
        }
        if (flag == "--require-key") {
            require_key = true;
            continue;
        }
        // Options from here on take a value, which is consumed by the extra ++i below.
        if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value (see --help)");
        std::string value = argv[++i];
        if (flag == "--address")
            o.address = value;
        else if (flag == "--push")
            o.push = server_arg(value);
        else if (flag == "--serial")
            serial = value;
        else if (flag == "--port")
            port = static_cast<int>(number_arg(flag, value, 0, 65535));
        else if (flag == "--config")
            config_file = value;
        else if (flag == "--port-file")
            o.port_file = value;
        else if (flag == "--transcript")
            transcript = value;
        else if (flag == "--punch-every") {
            o.punch_every = positive_seconds(flag, value);
        } else if (flag == "--error-delay") {
            o.error_delay = positive_seconds(flag, value);
        } else if (flag == "--user-width")
            o.user_width = width_arg(flag, value, {72, 28});
        else if (flag == "--attendance-width")
            o.attendance_width = width_arg(flag, value, {40, 16, 49, 8});
        else if (flag == "--live-width")
            o.live_width = width_arg(flag, value, {32, 10});
        else if (flag == "--users")
            o.users = number_arg(flag, value, 0, 65000);
        else if (flag == "--records")
            o.records = number_arg(flag, value, 0, 1000000);
        else if (flag == "--clock-offset")
            o.clock_offset = number_arg(flag, value, -3153600000L, 3153600000L);
        else
            throw std::invalid_argument("unknown option " + flag + " (see --help)");
    }
    if (o.push && !o.port_file.empty())
        throw std::invalid_argument("--port-file names a listening port, and --push listens on none");
    // Must come before the assignments that follow, which lay the command line over the loaded
    // config.
    if (config_file) o.config = load_config(*config_file);
    if (o.address) o.config.address = *o.address;
    if (serial) o.config.serial_number = *serial;
    // Port, key flag and clock offset are assigned even when their options were not given, so
    // their command-line defaults replace what was loaded.
    o.config.port = port;
    o.config.require_key = require_key;
    o.config.clock_offset_seconds = o.clock_offset;
    if (transcript) o.config.transcript = std::filesystem::path(*transcript);
    if (o.user_width) o.config.user_width = *o.user_width;
    if (o.attendance_width) o.config.attendance_width = *o.attendance_width;
    if (o.live_width) o.config.live_width = *o.live_width;
    return o;
}

// Adds the generated users first, because the generated punches go round the complete list,
// configured users included. Uids start above the highest configured one: with users 1 and 7
// present the next is 8, with user_id "1008".
void generate(Options& o) {
    auto& users = o.config.users;
    int next_uid = 1;
    for (const SimUser& u : users) next_uid = std::max(next_uid, u.uid + 1);
    for (long i = 0; i < o.users; ++i, ++next_uid) {
        // Checked before the cast below, which would wrap a larger uid to one that may already be
        // taken.
        if (next_uid > 0xFFFF) throw std::invalid_argument("--users: no uid left above the configured users");
        SimUser u;
        u.uid = static_cast<std::uint16_t>(next_uid);
        u.user_id = std::to_string(1000 + next_uid);
        u.name = "User " + std::to_string(next_uid);
        users.push_back(u);
    }
    // Generated punches: 100 a day from 2026-01-01 07:00, six minutes apart, round the users.
    for (long i = 0; i < o.records; ++i) {
        SimPunch p;
        if (users.empty()) {
            p.uid = 1;
            p.user_id = "1";
        } else {
            const SimUser& u = users[static_cast<std::size_t>(i) % users.size()];
            p.uid = u.uid;
            p.user_id = u.user_id;
        }
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        // Record 250 falls on day 1 + 2 = 3 at minute 6 * 50 = 300 after 07:00, which mktime turns
        // into 12:00 on January 3. Record 3100 gets day 32 and becomes February 1.
        tm.tm_mday = 1 + static_cast<int>(i / 100);
        tm.tm_hour = 7;
        tm.tm_min = 6 * static_cast<int>(i % 100);
        // Lets mktime decide whether daylight saving time applies; a fixed 0 would shift summer
        // times by an hour where it does.
        tm.tm_isdst = -1;
        std::mktime(&tm);  // normalises day and month overflow
        p.time = SimTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, 0};
        // Alternates 0 and 1 from record to record.
        p.punch = static_cast<std::uint8_t>(i % 2);
        o.config.attendance.push_back(p);
    }
}

// Writes beside the target and renames, so a process waiting for the file to appear finds the
// complete number in it. The inner block closes the stream, which flushes it, before the rename.
void write_port_file(const std::string& path, int port) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << '\n';
        if (!out) throw std::runtime_error("cannot write the port file " + temp);
    }
    std::filesystem::rename(temp, path);
}

// Lines from stdin without blocking the loop.
class StdinLines {
public:
    // Hands out one line per call. Lines that arrived together stay in pending_ and are served by
    // later calls without waiting; text without its newline stays there until the rest comes.
    bool next(std::string& line, int timeout_ms) {
        if (take(line)) return true;
        if (eof_) {
            // At end of input poll() would report the descriptor ready at once, so sleeping stands
            // in for the wait and keeps the caller's loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return false;
        }
        pollfd p{0, POLLIN, 0};
        // A timeout (0) and an interrupting signal (-1) both end the call without a line, which
        // lets the caller check for a stop.
        if (::poll(&p, 1, timeout_ms) != 1) return false;
        char buf[512];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
        return take(line);
    }

private:
    bool take(std::string& line) {
        auto nl = pending_.find('\n');
        if (nl == std::string::npos) return false;
        line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        // Accepts input with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    std::string pending_;
    bool eof_ = false;
};

// Keeps lines whole: say() is called by the console loop and, as the push client's on_note, by
// that client's thread.
std::mutex print_mutex;

void say(const std::string& text) {
    SimTime t = local_now();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    std::lock_guard<std::mutex> lock(print_mutex);
    std::cout << "[" << stamp << "] " << text << std::endl;
}

// Takes the first user with this user_id and stamps the punch with the current time; nullopt when
// there is none.
std::optional<SimPunch> punch_for(const std::vector<SimUser>& users, const std::string& user_id) {
    for (const SimUser& u : users) {
        if (u.user_id == user_id) {
            SimPunch p;
            p.uid = u.uid;
            p.user_id = u.user_id;
            p.time = local_now();
            return p;
        }
    }
    return std::nullopt;
}

// What the console drives: the listening terminal or the pushing one.
struct Terminal {
    // Asked again for each punch, so the console keeps no user list of its own.
    std::function<std::vector<SimUser>()> users;
    std::function<void(const SimPunch&)> punch;
};

// One turn waits up to 100 ms for a line, then looks at the punch timer, so a stop request or a
// due punch is noticed about that fast even when stdin is silent or closed.
void console(const Options& o, const Terminal& terminal, bool (*stop_requested)()) {
    StdinLines input;
    std::size_t rotation = 0;
    auto next_punch = base::steady_after(o.punch_every);
    while (!stop_requested()) {
        std::string line;
        if (input.next(line, 100)) {
            if (line == "quit") break;
            // rfind with position 0 tests for the prefix alone; the 6 below is the length of
            // "punch ".
            if (line.rfind("punch ", 0) == 0) {
                std::string user_id = line.substr(6);
                if (auto p = punch_for(terminal.users(), user_id))
                    terminal.punch(*p);
                else
                    say("no user with user_id " + user_id);
            } else if (!line.empty()) {
                say("unknown input '" + line + "' (expected \"punch <user_id>\" or \"quit\")");
            }
        }
        if (o.punch_every > 0 && std::chrono::steady_clock::now() >= next_punch) {
            // Advances from the time that was due, not from now, so that the loop's lateness
            // doesn't add up: with a 2 s interval, a punch due at 10.0 and made at 10.08 is
            // followed by one due at 12.0.
            next_punch += base::steady_duration(o.punch_every);
            std::vector<SimUser> users = terminal.users();
            if (users.empty()) {
                say("no users to punch for");
            } else {
                // The counter keeps running and the modulo is taken on the list just fetched, so
                // the index stays in range if the number of users changes.
                const SimUser& u = users[rotation++ % users.size()];
                if (auto p = punch_for(users, u.user_id)) terminal.punch(*p);
            }
        }
    }
}

std::string contents(const Options& o) {
    return std::to_string(o.config.users.size()) + " users, " + std::to_string(o.config.attendance.size()) +
           " attendance records";
}

void run_listening(const Options& o, bool (*stop_requested)()) {
    Simulator sim(o.config);
    sim.start();
    say(contents(o) + " (user records " + std::to_string(o.config.user_width) + " bytes, attendance " +
        std::to_string(o.config.attendance_width) + ", live " + std::to_string(o.config.live_width) + ")");
    // Written after start(), when the port is settled; with --port 0 it isn't known before.
    if (!o.port_file.empty()) write_port_file(o.port_file, sim.port());
    console(o, {[&sim] { return sim.users(); }, [&sim](const SimPunch& p) { sim.inject_punch(p); }},
            stop_requested);
    say("stopping");
    sim.stop();
}

// Expects o.push to be set, which run_program() checks. The client is given a copy of the config,
// and the users callback reads the local one, which isn't changed after that.
void run_pushing(const Options& o, bool (*stop_requested)()) {
    PushClientConfig config;
    config.server_address = o.push->first;
    config.server_port = o.push->second;
    if (o.address) config.source_address = *o.address;
    config.serial_number = o.config.serial_number;
    config.firmware_version = o.config.firmware_version;
    config.users = o.config.users;
    config.attendance = o.config.attendance;
    config.error_delay_seconds = o.error_delay;
    config.on_note = say;
    PushClient client(config);
    say(contents(o) + "; pushing to " + o.push->first + ":" + std::to_string(o.push->second) + " as " +
        config.serial_number + (o.address ? " from " + *o.address : ""));
    client.start();
    console(o, {[&config] { return config.users; }, [&client](const SimPunch& p) { client.punch(p); }},
            stop_requested);
    // The callbacks hold references to locals of this function; console() has returned by now, so
    // they are no longer called.
    say("stopping");
    client.stop();
}

}  // namespace

int run_program(int argc, char** argv, bool (*stop_requested)()) {
    Options o;
    try {
        // Failures in this block come from the options or the generated data and give status 2;
        // failures while running give 1.
        o = parse_options(argc, argv);
        generate(o);
    } catch (const std::exception& e) {
        std::cerr << "zksim: " << e.what() << std::endl;
        return 2;
    }
    // Set after parse_options(), where a config file would have replaced it.
    o.config.on_note = say;
    try {
        if (o.push)
            run_pushing(o, stop_requested);
        else
            run_listening(o, stop_requested);
    } catch (const std::exception& e) {
        std::cerr << "zksim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace zksim
