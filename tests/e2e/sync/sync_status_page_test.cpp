// The site page over real HTTP from the real sync: who may look, what it
// answers besides the page, and a page that is not there. The page as a
// person sees it in a browser is sync_status_page_browser_test.cpp.
#include <nlohmann/json.hpp>

#include "push_client.hpp"
#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

class SyncStatusPage : public SyncService {
protected:
    e2e::PushAnswer get(const std::string& target, const std::string& source = "127.0.0.1") {
        return e2e::push_request(port_, "GET", target, "", source);
    }
    int port_ = 0;
};

TEST_F(SyncStatusPage, OnlyStatusAllowMayLookAndOnlyToRead) {
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0)};
    start_terminal(config);
    port_ = e2e::free_loopback_port();
    start_sync(env_for_terminals("INSPATH=account-secret-path\nAPI_KEY=key-never-shown\nSTATUS_PORT=" +
                                 std::to_string(port_) + "\nSTATUS_ALLOW=127.0.0.2\n"));
    ASSERT_TRUE(wait_for("Site page at http://127.0.0.1:" + std::to_string(port_) + "/ (for 127.0.0.2)"))
        << output();
    ASSERT_TRUE(wait_for("] API 200 ")) << output();

    // Anyone else is refused, and the log says how to let them in, once.
    const auto stranger = get("/", "127.0.0.3");
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(stranger.body.find("127.0.0.1"), std::string::npos) << stranger.body;
    EXPECT_EQ(get("/status.json", "127.0.0.3").status, 403);
    EXPECT_EQ(get("/", "127.0.0.1").status, 403);  // the PC itself too: only STATUS_ALLOW looks
    EXPECT_TRUE(
        wait_for("Site page request from 127.0.0.3 refused (403): that address is not in "
                 "STATUS_ALLOW; to let it look, add it to STATUS_ALLOW in .env"))
        << output();
    EXPECT_FALSE(wait_count("Site page request from 127.0.0.3 refused", 2, 1)) << output();

    // The allowed address gets the page, with a policy that runs no inline
    // or foreign script, and the same JSON as status.json.
    const auto page = get("/", "127.0.0.2");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
    const std::string policy = page.headers.at("content-security-policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_NE(page.body.find("<h2>127.0.0.1</h2>"), std::string::npos) << page.body;
    const auto json = get("/status.json", "127.0.0.2");
    EXPECT_EQ(json.status, 200);
    const auto served = nlohmann::json::parse(json.body);
    EXPECT_EQ(served["service"]["state"], "running");
    EXPECT_TRUE(served["terminals"].contains("127.0.0.1")) << json.body;
    EXPECT_EQ(served["terminals"]["127.0.0.1"]["last_upload"]["status"], 200) << json.body;
    for (const auto& answer : {page, json, get("/board", "127.0.0.2")}) {
        EXPECT_EQ(answer.body.find("key-never-shown"), std::string::npos);
        EXPECT_EQ(answer.body.find("account-secret-path"), std::string::npos);
    }
    EXPECT_EQ(get("/page.js", "127.0.0.2").headers.at("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(get("/page.css", "127.0.0.2").headers.at("content-type"), "text/css; charset=utf-8");
    EXPECT_EQ(get("/nothing-here", "127.0.0.2").status, 404);

    // It only reads: anything but GET is refused, and nothing changes.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        const auto refused = e2e::push_request(port_, method, "/", "", "127.0.0.2");
        EXPECT_EQ(refused.status, 405);
        EXPECT_EQ(refused.headers.at("allow"), "GET");
    }
    // A head past 8 KiB; a request that trickles is cut at the read limit.
    EXPECT_EQ(get("/?pad=" + std::string(9000, 'a'), "127.0.0.2").status, 431);
    {
        e2e::RawConnection slow(port_, "127.0.0.2");
        EXPECT_TRUE(slow.send("GET / HTTP/1.1\r\n"));
        EXPECT_TRUE(slow.closed_within(15));
    }
    // Connections past the limit are answered 503 at once, then the page serves again.
    {
        std::vector<std::unique_ptr<e2e::RawConnection>> idle;
        for (int i = 0; i < 32; ++i) idle.push_back(std::make_unique<e2e::RawConnection>(port_, "127.0.0.2"));
        ASSERT_TRUE(e2e::poll_until(10, [&] {
            e2e::RawConnection extra(port_, "127.0.0.2");
            return extra.read_all(2).rfind("HTTP/1.1 503", 0) == 0;
        })) << output();
    }
    EXPECT_TRUE(e2e::poll_until(10, [&] { return get("/", "127.0.0.2").status == 200; }));
}

TEST_F(SyncStatusPage, NoPageWithoutStatusPortAndAPortInUseCostsOnlyThePage) {
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0)};
    start_terminal(config);
    port_ = e2e::free_loopback_port();
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_for("] API 200 ")) << output();
    EXPECT_EQ(output().find("Site page"), std::string::npos) << output();
    EXPECT_THROW(get("/"), std::exception);  // nothing listens
    ASSERT_EQ(interrupt_and_wait(15), 0) << output();

    // Held by another program: said, and the punches go on without the page.
    const e2e::PortHolder holder(port_);
    service_->clear_requests();
    start_sync(env_for_terminals("INSPATH=abc\nAPI_KEY=\nSTATUS_PORT=" + std::to_string(port_) + "\n"));
    EXPECT_TRUE(wait_for("Site page not served: port " + std::to_string(port_) +
                         " on 127.0.0.1 (STATUS_PORT, STATUS_BIND) is in use by another program"))
        << output();
    EXPECT_TRUE(wait_for("] API 200 ")) << output();
    EXPECT_EQ(interrupt_and_wait(15), 0) << output();
}

}  // namespace
}  // namespace sync_e2e
