// The site page's HTML from a board: the verdict as sync --status gives it,
// each terminal's row marked by what fails, its chart, and every text from
// outside shown as text.
#include <gtest/gtest.h>

#include <ctime>

#include "common/time_text.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/status_page/html.hpp"
#include "syncsvc/status_page/page.hpp"
#include "syncsvc/status_report.hpp"

namespace {

using syncsvc::status_page::html_text;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(StatusPage, TextFromOutsideIsEscaped) {
    EXPECT_EQ(html_text("<script>alert('x')</script> & \"y\""),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;y&quot;");
    // Controls as on the console, so a name cannot turn the row's text around.
    EXPECT_EQ(html_text("a\nb\xe2\x80\xae"
                        "c"),
              "a\\x0ab\\u202ec");
    EXPECT_EQ(html_text("Zoë 5"), "Zoë 5");
}

TEST(StatusPage, VerdictRowsChartsAndHostileTextsAsText) {
    syncsvc::HealthBoard board;
    board.run_started();
    const std::string hostile = "<script>window.pwned=1</script>";
    // A polled terminal that works, with a hostile model name and service answer.
    board.add_terminal("10.0.0.5");
    board.listener_connected("10.0.0.5");
    board.identity("10.0.0.5", hostile, std::string("SN\"><img src=x onerror=alert(1)>"));
    board.upload("10.0.0.5", {200, "", "1001", "{\"status\":\"<b>ok</b>\"}"});
    const base::DateTime now = common::now_local();
    for (int i = 0; i < 3; ++i) board.count_punch("10.0.0.5", now);
    // One that fails, with its reason.
    board.add_terminal("10.0.0.6");
    board.failure("10.0.0.6", "listener: connect to 10.0.0.6:4370 refused");
    // One that pushes, with a hostile serial.
    board.add_push_terminal("10.0.0.7", false, 30);
    board.push_request("10.0.0.7", hostile, std::string("Ver 6.60"));
    board.pushed_punch("10.0.0.7", "2020-01-02 08:00:00");
    board.pushed_punch("10.0.0.7", "2020-01-01 17:00:00");  // an older one of a later batch

    syncsvc::status_page::PageState state{board.snapshot(), board.punch_counts(syncsvc::hour_number(now)),
                                          std::time(nullptr), now};
    const std::string page = syncsvc::status_page::page_html(state);

    // The verdict is --status's own words.
    const auto verdict = syncsvc::status_verdict(state.status, state.now);
    EXPECT_EQ(verdict.status, syncsvc::status_failing);
    EXPECT_NE(page.find("<p class=\"verdict warn\">"), std::string::npos);
    EXPECT_NE(page.find(html_text(verdict.reason)), std::string::npos) << verdict.reason;
    // A row for each, the failing one marked with its reason in words.
    EXPECT_EQ(count_of(page, "<article class=\"terminal "), 3u);
    EXPECT_NE(
        page.find("<article class=\"terminal bad\"><header><h2>10.0.0.6</h2><span class=\"mark\">failing"),
        std::string::npos);
    EXPECT_NE(page.find("Failing: the terminal"), std::string::npos);
    EXPECT_NE(page.find("listener: connect to 10.0.0.6:4370 refused"), std::string::npos);
    EXPECT_NE(page.find("<h2>10.0.0.7</h2><span class=\"mark\">"), std::string::npos);
    EXPECT_NE(page.find("pushing"), std::string::npos);
    EXPECT_NE(page.find("<dt>Last punch</dt><dd>2020-01-02 08:00:00</dd>"), std::string::npos);
    // The punches of this hour in the last bar, the others empty.
    EXPECT_NE(page.find(":00: 3</title></rect><text class=\"now\""), std::string::npos) << page;
    EXPECT_NE(page.find("3 punches in the last 24 hours, at most 3 in an hour"), std::string::npos);
    EXPECT_EQ(count_of(page, "<rect "), 1u);  // the one hour with punches
    EXPECT_EQ(count_of(page, "<figure class=\"chart\">"), 3u);
    // No text from outside became markup: the one script is the page's own.
    EXPECT_EQ(count_of(page, "<script"), 1u);
    EXPECT_NE(page.find("<script src=\"/page.js\" defer></script>"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;window.pwned=1&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("serial SN&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(page.find("HTTP 200 for 1001: {&quot;status&quot;:&quot;&lt;b&gt;ok&lt;/b&gt;&quot;}"),
              std::string::npos);
    // The board the script puts in place is the same as the page's.
    EXPECT_NE(page.find(syncsvc::status_page::board_html(state)), std::string::npos);
}

TEST(StatusPage, AStoppedRunShowsItsRowsAsHistory) {
    syncsvc::HealthBoard board;
    board.run_started();
    board.add_terminal("10.0.0.5");
    board.listener_connected("10.0.0.5");
    board.run_stopped();
    const base::DateTime now = common::now_local();
    const std::string html = syncsvc::status_page::board_html(
        {board.snapshot(), board.punch_counts(syncsvc::hour_number(now)), std::time(nullptr), now});
    EXPECT_NE(html.find("<p class=\"verdict bad\">"), std::string::npos);
    EXPECT_NE(html.find("not running: sync stopped at"), std::string::npos);
    EXPECT_NE(html.find("the rows below are as it left them"), std::string::npos);
    EXPECT_NE(html.find("<dd>was connected "), std::string::npos);
}

}  // namespace
