// Runs the real sync program: a copy of it in a folder with its .env, a
// different working folder, the local service on the built address.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "process.hpp"
#include "service_fixture.hpp"
#include "test_ca.hpp"
#include "zksim/simulator.hpp"

namespace sync_e2e {

zksim::SimPunch punch(std::uint16_t uid, std::string user_id, zksim::SimTime time, std::uint8_t verify,
                      std::uint8_t state);
zksim::SimTime at(int hour, int minute, int second);

// An upload as the service received it: uid, timestamp, event ("null": none).
using Upload = std::tuple<std::string, std::string, std::string>;
// What sync uploads for a stored punch under `uid`: its time, and its event
// (the punch state, else the verify type, none when both are 0) unless the
// record form carries none.
Upload upload_of(const zksim::SimPunch& p, const std::string& uid, bool with_event = true);

// The messages of log lines ("[time] message" without the time part); lines
// that do not start with a time (a multi-line answer body) are left out.
std::vector<std::string> messages_of(const std::string& output);
// Messages that begin with `prefix`, in order.
std::vector<std::string> messages_starting(const std::string& output, const std::string& prefix);

// The peak resident memory of a running process in KiB (VmHWM of
// /proc/<pid>/status); nullopt where there is no such figure.
std::optional<long> peak_memory_kib(int pid);

class SyncService : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A simulated terminal on `address` (port 0: a free one).
    zksim::Simulator& start_terminal(zksim::SimulatorConfig config, const std::string& address = "127.0.0.1",
                                     int port = 0);
    // Writes .env beside the copied program (nothing when `env_file` is nullopt) and starts it.
    void start_sync(const std::optional<std::string>& env_file,
                    const std::map<std::string, std::string>& environment = {},
                    const std::vector<std::string>& args = {});
    // The program start_sync copied, started once more with the same folders.
    std::unique_ptr<e2e::Process> start_another_sync(const std::vector<std::string>& args = {}) const;
    // .env text for the terminals started so far, plus `extra` lines.
    std::string env_for_terminals(const std::string& extra = "INSPATH=abc\nAPI_KEY=\n") const;

    std::string output() const { return sync_->output(); }
    bool wait_for(const std::string& text, double seconds = 30) const {
        return sync_->wait_for_output(text, seconds);
    }
    bool wait_count(const std::string& text, std::size_t n, double seconds = 30) const {
        return sync_->wait_for_count(text, n, seconds);
    }
    // Uploads that logged their outcome, an answer or a failure.
    std::size_t upload_outcomes() const;
    // What the service received, by the terminal's device_ip.
    std::map<std::string, std::multiset<Upload>> uploads_by_terminal() const;
    std::string log_file_text() const;
    // Ctrl+C, then the exit status (nullopt if it did not end within `seconds`).
    std::optional<int> interrupt_and_wait(double seconds);

    e2e::ProcessOptions sync_options(const std::filesystem::path& exe,
                                     const std::map<std::string, std::string>& environment,
                                     const std::vector<std::string>& args) const;

    // Put in front of the program by start_sync (ProcessOptions::wrapper).
    std::vector<std::string> wrapper_;

    e2e::TestCa ca_;
    std::unique_ptr<localsvc::LocalService> service_;
    std::vector<std::unique_ptr<zksim::Simulator>> terminals_;
    std::unique_ptr<e2e::TempDir> exe_dir_;
    std::unique_ptr<e2e::TempDir> work_dir_;
    std::unique_ptr<e2e::Process> sync_;
};

}  // namespace sync_e2e
