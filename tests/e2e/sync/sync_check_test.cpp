// sync --check: one line per check, the exit status an installer's script
// can use, and nothing sent that changes a terminal or the service.
#include <algorithm>
#include <set>

#include "sync_fixture.hpp"
#include "zk/wire_constants.hpp"

namespace sync_e2e {
namespace {

namespace wire = zk::wire;

// Every request a read-only check may send; anything else would be a write.
const std::set<std::uint16_t> read_only_commands = {
    wire::cmd_connect,   wire::cmd_exit,           wire::cmd_options_rrq, wire::cmd_get_version,
    wire::cmd_get_time,  wire::cmd_get_free_sizes, wire::cmd_data_wrrq,   wire::cmd_data_rdy,
    wire::cmd_free_data, wire::cmd_reg_event,      wire::ack_ok,  // the acknowledgement of an event
};

struct Site {
    const char* name;
    long long clock_offset = 0;
    bool require_key = false;
    bool terminal_down = false;
    bool untrusted_service = false;
    bool no_env = false;
    // What the service answers for the account's roster.
    localsvc::Answer roster = {200, R"([{"badgenumber": "1001"}, {"badgenumber": "1002", "name": "B"}])"};
    bool misnamed_service = false;  // a trusted certificate for another name
};

TEST_F(SyncService, CheckReportsEachProblemAndChangesNothing) {
    struct Case {
        Site site;
        int status;
        std::vector<std::string> holds;  // parts of lines the report must show
    };
    const Case cases[] = {
        {{"a good site"},
         0,
         {u8"\u2705 .env loaded from ", u8"\u2705 protocol session opened",
          "model SIM-100, firmware Ver 6.60 Sim", "stored: 1 users of 3000, 2 records of 200000",
          u8"\u2705 users read: 1, 72-byte records",
          u8"\u2705 attendance log read: 2 records, 40-byte records",
          "record 2: user 1002, 2026-03-04 08:01:00", u8"\u2705 clock: ", u8"\u2705 live capture registered",
          u8"\u2705 TLS handshake and certificate check", "answered with HTTP ",
          u8"\u2705 GET https://localhost:",
          "/fetchdata.php?insPath=abc answered with HTTP 200: the account's "
          "roster holds 2 people",
          "no errors"}},
        // HEAD answers alike for any account path; the roster proves it names one.
        {{"an account the service refuses",
          0,
          false,
          false,
          false,
          false,
          {401, R"({"error": "no such account"})"}},
         1,
         {u8"\u274C GET ", "answered with HTTP 401: the service refuses this account path",
          "-> check INSPATH"}},
        {{"an empty roster", 0, false, false, false, false, {200, "[]"}},
         0,
         {u8"\u26A0\uFE0F GET ",
          "answered with HTTP 200 and an empty roster: a wrong INSPATH gives the same "
          "answer",
          "no errors, 1 warning"}},
        {{"an error page",
          0,
          false,
          false,
          false,
          false,
          {502, "<html><body>Bad Gateway</body></html>", "text/html"}},
         0,
         {"answered with HTTP 502 and no JSON (an error page?); it begins: <html><body>Bad Gateway",
          "no errors, 1 warning"}},
        {{"nothing listens", 0, false, true}, 1, {"refuses connections", "-> check DEVICE_PORT"}},
        {{"a communication key", 0, true}, 1, {u8"\u274C terminal 127.0.0.1:", "communication key"}},
        // Offsets away from the edges of the shown units: a second may pass between the two clock reads.
        {{"clock 3 minutes ahead", 200},
         0,
         {u8"\u26A0\uFE0F clock: ", "(3 min ahead)", "no errors, 1 warning"}},
        {{"clock 2 hours behind", -9000}, 1, {u8"\u274C clock: ", "(2 h behind)"}},
        {{"untrusted service", 0, false, false, true},
         1,
         {u8"\u274C TLS handshake or certificate check failed"}},
        {{"a certificate for another name", 0, false, false, false, false, {}, true},
         1,
         {u8"\u274C TLS handshake or certificate check failed: wrong host name: the certificate is for "
          u8"another "
          "name"}},
        {{"no .env", 0, false, false, false, true},
         1,
         {u8"\u26A0\uFE0F .env not found: ", u8"\u274C DEVICE_IP is empty or not set"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site.name);
        zksim::SimulatorConfig config;
        config.users = {{1, "1001", "Ana", 0, "", 1, 0}};
        config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0), punch(1, "1002", at(8, 1, 0), 1, 1)};
        config.clock_offset_seconds = c.site.clock_offset;
        config.require_key = c.site.require_key;
        auto& terminal = start_terminal(config);
        if (c.site.terminal_down) terminal.stop();
        if (c.site.untrusted_service || c.site.misnamed_service) {
            service_->stop();
            service_ = c.site.untrusted_service ? e2e::start_untrusted_service(ca_)
                                                : e2e::start_misnamed_service(ca_);
        }
        service_->clear_requests();
        service_->set_roster_answer(c.site.roster);

        std::optional<std::string> env;
        if (!c.site.no_env) env = env_for_terminals("INSPATH=abc\nAPI_KEY=k3y\n");
        std::filesystem::remove(exe_dir_->path() / ".env");
        start_sync(env, {}, {"--check"});
        const auto status = sync_->wait_exit(120);
        ASSERT_TRUE(status) << output();
        EXPECT_EQ(*status, c.status) << output();
        for (const std::string& part : c.holds) {
            EXPECT_NE(output().find(part), std::string::npos) << "missing '" << part << "' in:\n" << output();
        }
        EXPECT_EQ(output().find("k3y"), std::string::npos) << "the key was shown";

        if (!c.site.terminal_down) {
            for (std::uint16_t command : terminal.stats().commands) {
                EXPECT_EQ(read_only_commands.count(command), 1u) << "command " << command << " sent";
            }
        }
        // A HEAD of the service, and the account's roster read: nothing that changes anything.
        for (const auto& r : service_->requests()) {
            if (r.method == "GET") {
                EXPECT_EQ(r.target, "/fetchdata.php?insPath=abc");
            } else {
                EXPECT_EQ(r.method, "HEAD") << r.target;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(work_dir_->path() / "status.json"));

        terminals_.clear();
        if (c.site.untrusted_service || c.site.misnamed_service) {
            service_->stop();
            service_ = e2e::start_built_service(ca_);
        }
    }
}

// A record without an enrolment number goes up under its slot; the check
// must name the same person, not an empty one.
TEST_F(SyncService, CheckNamesEachRecordsPersonAsSyncUploadsIt) {
    zksim::SimulatorConfig config;
    config.users = {{1, "1001", "Ana", 0, "", 1, 0}};
    config.attendance = {punch(7, "", at(8, 0, 0), 1, 0), punch(1, "1001", at(8, 1, 0), 1, 1)};
    start_terminal(config);

    start_sync(env_for_terminals(), {}, {"--check"});
    ASSERT_TRUE(sync_->wait_exit(120)) << output();
    EXPECT_NE(output().find("record 1: user 7, 2026-03-04 08:00:00"), std::string::npos) << output();
    EXPECT_NE(output().find("record 2: user 1001, 2026-03-04 08:01:00"), std::string::npos) << output();

    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_for("-> uid:1001 ")) << output();
    EXPECT_TRUE(wait_for("-> uid:7 ")) << output();
}

}  // namespace
}  // namespace sync_e2e
