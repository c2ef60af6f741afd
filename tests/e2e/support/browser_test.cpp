// The browser support against pages served from inside the test: a script's
// late change is waited for, texts and screenshots are read, a dialog and a
// Content-Security-Policy violation are seen.
#include "browser.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "process.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Page {
    std::string body;
    std::string csp;  // Content-Security-Policy, if any
};

// Serves fixed pages on 127.0.0.1 (a free port) from its own thread; any
// other path is 404. Each connection answers one request, so the browser's
// idle extra connections hold nothing up.
class PageServer {
public:
    explicit PageServer(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
        accept();
        // The first accept is queued before the thread starts, because run() returns as soon as
        // its context has no work left and the thread would end at once.
        thread_ = std::thread([this] { io_.run(); });
    }
    ~PageServer() {
        // An accept is still pending here, so without stop() run() would not return and join()
        // would wait forever. The join comes before the members are destroyed, since the thread
        // uses the acceptor and the page map.
        io_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        // The acceptor is bound to port 0, so the port the system picked has to be read back from
        // it.
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }

private:
    // Holds what the asynchronous read and write of one connection refer to. The handlers share
    // its ownership, so it lives until the last of them is done, and the socket closes with it.
    struct Exchange {
        explicit Exchange(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> response;
    };

    // Takes one connection, then queues itself again from the handler, so one accept is pending at
    // a time. The next accept does not wait for the request to arrive, and an accept error ends
    // the chain.
    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            auto exchange = std::make_shared<Exchange>(std::move(socket));
            http::async_read(exchange->socket, exchange->buffer, exchange->request,
                             [this, exchange](beast::error_code read_error, std::size_t) {
                                 if (!read_error) answer(exchange);
                             });
            accept();
        });
    }

    void answer(const std::shared_ptr<Exchange>& exchange) {
        auto& response = exchange->response;
        response.version(11);
        response.keep_alive(false);
        // The target is looked up exactly as sent, query string included: "/late?x=1" would be a
        // 404.
        const auto page = pages_.find(std::string(exchange->request.target()));
        if (page == pages_.end()) {
            response.result(http::status::not_found);
        } else {
            response.result(http::status::ok);
            response.set(http::field::content_type, "text/html; charset=utf-8");
            if (!page->second.csp.empty()) response.set("Content-Security-Policy", page->second.csp);
            response.body() = page->second.body;
        }
        // Sets Content-Length from the body, so it has to come after the body is filled in; a 404
        // gets a length of 0.
        response.prepare_payload();
        // The handler's copy of the pointer keeps the response alive during the write. Shutting
        // down the sending side then tells the browser that the answer is complete; it may have
        // closed the connection first, so an error there does not matter.
        http::async_write(exchange->socket, response, [exchange](beast::error_code, std::size_t) {
            beast::error_code ignored;
            exchange->socket.shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    std::map<std::string, Page> pages_;
    asio::io_context io_;
    // Declared after io_, from which it is constructed: members are initialized in the order of
    // their declaration.
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    std::thread thread_;
};

// The "data:" icon keeps the browser from requesting /favicon.ico, whose 404 could add a console
// error and upset the tests that expect exactly one.
const std::map<std::string, Page> pages = {
    {"/late",
     {"<!doctype html><link rel=icon href=\"data:,\"><p id=message>waiting</p><script>"
      "setTimeout(() => { document.getElementById('message').textContent = 'changed'; }, 700);"
      "console.error('failed on purpose');</script>",
      ""}},
    {"/alert",
     {"<!doctype html><link rel=icon href=\"data:,\"><p>before</p><script>alert('page says hi')</script>",
      ""}},
    {"/strict",
     {"<!doctype html><link rel=icon href=\"data:,\"><p>strict</p><script>document.title = 'ran';</script>",
      "script-src 'self'"}},
};

// The name and message of the WebDriver error `command` throws; empty names
// when it throws none.
std::pair<std::string, std::string> webdriver_error(const std::function<void()>& command) {
    // Only a WebDriverError is turned into a result; an exception of another type passes through
    // and fails the test.
    try {
        command();
    } catch (const e2e::WebDriverError& error) {
        return {error.error(), error.what()};
    }
    return {};
}

std::string with_output(const e2e::Browser& browser) { return "\nchromedriver:\n" + browser.driver_output(); }

TEST(BrowserSupport, WaitsForAPageScriptAndReadsWhatItShows) {
    if (!e2e::Browser::available()) GTEST_SKIP() << e2e::Browser::unavailable_reason();
    // Declared before the browser, so it is destroyed after it and serves pages for as long as the
    // browser lives.
    PageServer server(pages);
    e2e::Browser browser;

    browser.open(server.url("/late"));
    // The page changes its text after 700 ms; the 20 seconds are only the upper limit for a slow
    // machine.
    EXPECT_TRUE(browser.wait_until("document.getElementById('message').innerText === 'changed'", 20))
        << browser.text_of("body") << with_output(browser);
    EXPECT_EQ(browser.text_of("#message"), "changed");
    EXPECT_EQ(browser.text_of("#nothing-like-it"), "");
    EXPECT_EQ(browser.run("return arguments[0] * arguments[1];", {6, 7}), 42);
    EXPECT_EQ(browser.run("return [window.innerWidth, window.innerHeight];"), nlohmann::json({1280, 900}));

    // A condition that never holds, or throws, gives false after its time.
    const auto before = std::chrono::steady_clock::now();
    // querySelector() gives null here, so reading innerText throws at each evaluation; this has to
    // count as "not yet" and not end the wait.
    EXPECT_FALSE(browser.wait_until("document.querySelector('#absent').innerText === 'x'", 0.5));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));

    // A script error is WebDriver's, with its name.
    const auto [name, message] = webdriver_error([&] { browser.run("return undefined_name + 1;"); });
    EXPECT_EQ(name, "javascript error");
    EXPECT_NE(message.find("undefined_name"), std::string::npos) << message;

    // The throwing condition and the undefined name above must not show up here: the one entry
    // expected is the page's own console.error.
    const auto errors = browser.console_errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_NE(errors[0].find("failed on purpose"), std::string::npos) << errors[0];

    e2e::TempDir dir("browser-shot");
    const auto png = dir.path() / "late.png";
    browser.screenshot(png);
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards the fixed offsets below, which read up to byte 23.
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The header chunk's size: the viewport asked for.
    const auto u32_at = [&](std::size_t at) {
        std::uint32_t value = 0;
        // PNG numbers are big-endian: the bytes 00 00 05 00 give 5 * 256 = 1280. Without the cast,
        // a byte above 0x7f could be negative and spoil the higher bits.
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    // The 8 signature bytes are followed by a 4-byte chunk length, so the chunk type is at 12, the
    // width at 16 and the height at 20.
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(u32_at(16), 1280u);
    EXPECT_EQ(u32_at(20), 900u);

    // A blocked inline script is a console error, and does not run.
    browser.open(server.url("/strict"));
    // The page has no title element, so an empty title shows that the script that sets it to "ran"
    // did not run.
    EXPECT_EQ(browser.run("return document.title;"), "");
    const auto blocked = browser.console_errors();
    // A count of one also shows that the error already read from /late is not reported again.
    ASSERT_EQ(blocked.size(), 1u) << ::testing::PrintToString(blocked);
    EXPECT_NE(blocked[0].find("Content Security Policy"), std::string::npos) << blocked[0];
}

TEST(BrowserSupport, SeesADialogInAPhoneSizedWindow) {
    if (!e2e::Browser::available()) GTEST_SKIP() << e2e::Browser::unavailable_reason();
    PageServer server(pages);
    e2e::BrowserOptions phone;
    phone.width = 390;
    phone.height = 844;
    e2e::Browser browser(phone);
    EXPECT_EQ(browser.run("return window.innerWidth;"), 390);
    EXPECT_FALSE(browser.alert_open());

    browser.open(server.url("/alert"));
    // An ASSERT, because the steps below need an open dialog.
    ASSERT_TRUE(browser.alert_open()) << with_output(browser);
    EXPECT_EQ(browser.alert_text(), "page says hi");
    // An ordinary command has to fail while the dialog is open, with the dialog's text in the
    // message, and must leave the dialog there for dismiss_alert() below.
    const auto [name, message] = webdriver_error([&] { browser.text_of("p"); });
    EXPECT_EQ(name, "unexpected alert open");
    EXPECT_NE(message.find("page says hi"), std::string::npos) << message;
    browser.dismiss_alert();
    EXPECT_FALSE(browser.alert_open());
    EXPECT_EQ(browser.text_of("p"), "before");
}

}  // namespace
