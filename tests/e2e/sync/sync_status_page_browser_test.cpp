// The site page as a person sees it: the real sync with a polled, a pushing
// and a failing terminal, and the page in a headless browser. Screenshots
// are kept in the build's test-output folder.
#include <ctime>
#include <filesystem>
#include <fstream>

#include "browser.hpp"
#include "push_client.hpp"
#include "sync_fixture.hpp"
#include "zksim/push_client.hpp"

namespace sync_e2e {
namespace {

namespace fs = std::filesystem;

// A name that would run a script if the page made markup of it.
const std::string hostile_model = "<img src=x onerror=\"window.pwned='model'\">SIM";
const std::string hostile_serial = "<script>window.pwned='serial'</script>";
const std::string hostile_answer = R"({"status":"ok","note":"<script>window.pwned='answer'</script>"})";

zksim::SimTime now_time() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = *std::localtime(&now);
    zksim::SimTime t;
    t.year = local.tm_year + 1900, t.month = local.tm_mon + 1, t.day = local.tm_mday;
    t.hour = local.tm_hour, t.minute = local.tm_min, t.second = local.tm_sec;
    return t;
}

std::string time_text(const zksim::SimTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

fs::path output_folder() {
    const fs::path folder = fs::path(E2E_OUTPUT_DIR) / "site-page";
    fs::create_directories(folder);
    return folder;
}

// JavaScript: the text of the row whose heading is `ip`, "" when there is none.
std::string row_text(const std::string& ip) {
    return "(Array.from(document.querySelectorAll('article.terminal')).find(a => a.querySelector('h2')"
           ".textContent === '" +
           ip + "') || {innerText: ''}).innerText";
}

TEST_F(SyncService, SitePageShowsEachTerminalAPunchArrivingAndTheFailingOneInABrowser) {
    if (!e2e::Browser::available()) GTEST_SKIP() << e2e::Browser::unavailable_reason();
    zksim::SimulatorConfig config;
    config.device_name = hostile_model;
    config.attendance = {punch(1, "1001", now_time(), 1, 0)};
    start_terminal(config);
    service_->set_event_answer({200, hostile_answer});
    const int page_port = e2e::free_loopback_port();
    const int push_port = e2e::free_loopback_port();
    // 127.0.0.9 has no terminal: its connection is refused, over and over.
    start_sync("DEVICE_IP=127.0.0.1,127.0.0.9\nDEVICE_PORT=" + std::to_string(terminals_.front()->port()) +
               "\nINSPATH=abc\nAPI_KEY=secret-key\nSTATUS_PORT=" + std::to_string(page_port) +
               "\nPUSH_PORT=" + std::to_string(push_port) +
               "\nPUSH_DEVICES=127.0.0.2\nPUSH_BIND=127.0.0.1\n");
    ASSERT_TRUE(wait_for("Site page at http://127.0.0.1:" + std::to_string(page_port) + "/")) << output();
    ASSERT_TRUE(wait_for("[127.0.0.1] OLD_SYNC pass: 1 records")) << output();
    // The pushing terminal calls, with a serial no terminal has, and pushes a punch of now.
    const std::string sn = zksim::query_value(hostile_serial);
    ASSERT_EQ(e2e::push_request(push_port, "GET", "/iclock/cdata?SN=" + sn + "&options=all", "", "127.0.0.2")
                  .status,
              200);
    const std::string pushed_at = time_text(now_time());
    ASSERT_EQ(e2e::push_request(push_port, "POST", "/iclock/cdata?SN=" + sn + "&table=ATTLOG&Stamp=1",
                                "2001\t" + pushed_at + "\t0\t1\n", "127.0.0.2")
                  .body,
              "OK:1");

    e2e::Browser browser;
    browser.open("http://127.0.0.1:" + std::to_string(page_port) + "/");
    // The verdict names the failing terminal, as sync --status does.
    ASSERT_TRUE(
        browser.wait_until("document.querySelector('.verdict').innerText.includes('running, but failing: "
                           "127.0.0.9 (the terminal)')",
                           30))
        << browser.text_of(".verdict") << "\n"
        << output();
    EXPECT_EQ(browser.run("return document.querySelectorAll('article.terminal').length;"), 3);
    // Each row as a person reads it.
    const std::string polled = browser.run("return " + row_text("127.0.0.1") + ";").get<std::string>();
    EXPECT_NE(polled.find("WORKING"), std::string::npos) << polled;
    EXPECT_NE(polled.find("connected"), std::string::npos) << polled;
    EXPECT_NE(polled.find("1 rec 1 ok 0 failed"), std::string::npos) << polled;
    EXPECT_NE(polled.find("1 punch in the last 24 hours"), std::string::npos) << polled;
    EXPECT_NE(polled.find(hostile_model), std::string::npos) << polled;  // shown as text
    const std::string pushing = browser.run("return " + row_text("127.0.0.2") + ";").get<std::string>();
    EXPECT_NE(pushing.find("pushing"), std::string::npos) << pushing;
    EXPECT_NE(pushing.find("1 rec acknowledged"), std::string::npos) << pushing;
    EXPECT_NE(pushing.find("Last punch\n" + pushed_at.substr(11)), std::string::npos) << pushing;
    EXPECT_NE(pushing.find("serial " + hostile_serial), std::string::npos) << pushing;
    EXPECT_NE(pushing.find(R"(HTTP 200 for 2001: {"status":"ok","note":"<script>)"), std::string::npos)
        << pushing;
    const std::string failing = browser.run("return " + row_text("127.0.0.9") + ";").get<std::string>();
    EXPECT_NE(failing.find("FAILING"), std::string::npos) << failing;
    EXPECT_NE(failing.find("Failing: the terminal"), std::string::npos) << failing;
    EXPECT_NE(failing.find("refuse"), std::string::npos) << failing;  // the reason, in words
    EXPECT_EQ(browser.run("return Array.from(document.querySelectorAll('article.terminal')).filter(a => "
                          "a.classList.contains('bad')).map(a => a.querySelector('h2').textContent);"),
              nlohmann::json::array({"127.0.0.9"}));

    // A live punch appears without a reload: a mark left in the page survives.
    browser.run("window.notReloaded = true;");
    zksim::SimTime later = now_time();
    terminals_.front()->inject_punch(punch(1, "1001", later, 1, 0));
    const std::string shown = time_text(later).substr(11);  // today: the time alone
    EXPECT_TRUE(
        browser.wait_until(row_text("127.0.0.1") + ".includes('Last live punch\\n" + shown + "')", 30))
        << browser.run("return " + row_text("127.0.0.1") + ";").dump() << "\n"
        << output();
    EXPECT_TRUE(
        browser.wait_until(row_text("127.0.0.1") + ".includes('2 punches in the last 24 hours')", 30));
    EXPECT_EQ(browser.run("return window.notReloaded === true;"), true);
    EXPECT_NE(browser.text_of("#connection").find("Updated "), std::string::npos);

    // No text from outside ran or became markup, and nothing broke the policy.
    EXPECT_FALSE(browser.alert_open());
    EXPECT_EQ(browser.run("return typeof window.pwned;"), "undefined");
    EXPECT_EQ(browser.run("return document.querySelectorAll('main img, main script').length;"), 0);
    EXPECT_EQ(browser.console_errors(), std::vector<std::string>{});
    const std::string everything =
        browser.run("return document.documentElement.outerHTML;").get<std::string>();
    EXPECT_EQ(everything.find("secret-key"), std::string::npos);
    browser.screenshot(output_folder() / "site-page.png");

    // On a phone: nothing wider than the screen.
    e2e::BrowserOptions phone;
    phone.width = 390;
    phone.height = 1400;
    phone.mobile = true;
    e2e::Browser small(phone);
    small.open("http://127.0.0.1:" + std::to_string(page_port) + "/");
    EXPECT_EQ(small.run("return document.documentElement.scrollWidth <= window.innerWidth;"), true);
    small.screenshot(output_folder() / "site-page-phone.png");

    // sync stops: the page says so and keeps what it last saw.
    ASSERT_EQ(interrupt_and_wait(15), 0) << output();
    EXPECT_TRUE(browser.wait_until(
        "document.querySelector('#connection').innerText.includes('sync does not answer')", 30))
        << browser.text_of("#connection");
    EXPECT_EQ(browser.run("return document.querySelectorAll('article.terminal').length;"), 3);
}

}  // namespace
}  // namespace sync_e2e
