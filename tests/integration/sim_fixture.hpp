// A simulator on loopback and a client for it, with short time limits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tuned_connection.hpp"
#include "zk/client.hpp"
#include "zk/wire_constants.hpp"
#include "zksim/simulator.hpp"

namespace zk::test {

inline zksim::SimUser sim_user(std::uint16_t uid, std::string user_id, std::string name,
                               std::uint32_t card = 0) {
    zksim::SimUser u;
    u.uid = uid;
    u.user_id = std::move(user_id);
    u.name = std::move(name);
    u.card = card;
    u.password = "12";
    return u;
}

// Punch i: a distinct user and second, spread over days so the times stay real.
inline zksim::SimPunch sim_punch(int i) {
    zksim::SimPunch p;
    p.uid = static_cast<std::uint16_t>(1 + i % 60000);
    p.user_id = std::to_string(1 + i % 60000);
    p.time = {2024, 1 + (i / 86400) % 12, 1 + (i / 3600) % 28, (i / 60) % 24, i % 60, (i * 7) % 60};
    p.verify = static_cast<std::uint8_t>(i % 3);
    p.punch = static_cast<std::uint8_t>(i % 6);
    return p;
}

inline DateTime as_date_time(const zksim::SimTime& t) {
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

inline const char* transport_name(Transport t) { return t == Transport::tcp ? "tcp" : "udp"; }

class SimFixture {
public:
    explicit SimFixture(zksim::SimulatorConfig config) : sim_(std::move(config)) { sim_.start(); }

    ClientOptions options(Transport transport = Transport::tcp, double timeout = 1.0) const {
        ClientOptions o;
        o.address = "127.0.0.1";
        o.port = sim_.port();
        o.timeout_seconds = timeout;
        o.transport = transport;
        return o;
    }

    Connection connect(Transport transport = Transport::tcp, const SessionTuning& tuning = {},
                       double timeout = 1.0) {
        return open_connection(options(transport, timeout), tuning);
    }

    zksim::Simulator& sim() { return sim_; }

private:
    zksim::Simulator sim_;
};

// Runs the call and expects a failure of type E whose message names the
// terminal and contains the text.
template <typename E>
void expect_named_failure(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no failure; expected one mentioning '" << text << "'";
    } catch (const E& e) {
        std::string message = e.what();
        EXPECT_NE(message.find(text), std::string::npos) << message;
        EXPECT_EQ(message.rfind("terminal 127.0.0.1:", 0), 0u) << message;
    }
}

// The same, within a bound well above the time limit.
template <typename E>
void expect_failure(const std::function<void()>& call, const std::string& text, double bound_seconds = 8.0) {
    auto start = std::chrono::steady_clock::now();
    expect_named_failure<E>(call, text);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, bound_seconds);
}

}  // namespace zk::test
