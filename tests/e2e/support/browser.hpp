// A headless Chromium driven over WebDriver (HTTP + JSON to chromedriver on
// a loopback port), for tests that open a page and look at what it shows.
// Linux only: under Wine the end-to-end tests still run on the build machine.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

struct BrowserOptions {
    // The page's viewport (window.innerWidth and innerHeight, the
    // screenshot's size) in CSS pixels; e.g. 390 x 844 for a phone.
    int width = 1280;
    int height = 900;
    // As a phone's browser lays a page out: its <meta name=viewport> counts
    // (a page without one is laid out 980 pixels wide and shown shrunk).
    bool mobile = false;
    // The limit of each request to chromedriver, and the page-load and script
    // limits it is given (a little shorter, so that it answers first).
    double request_seconds = 30;
    // The limit for chromedriver to answer and the browser to start.
    double start_seconds = 30;
};

// A failed WebDriver command: `error()` is WebDriver's error name ("no such
// alert", "javascript error", "unexpected alert open", ...).
class WebDriverError : public std::runtime_error {
public:
    WebDriverError(const std::string& what, std::string error)
        : std::runtime_error(what), error_(std::move(error)) {}
    const std::string& error() const { return error_; }

private:
    std::string error_;
};

class Browser {
public:
    // Starts chromedriver and a browser session; throws std::runtime_error
    // (with the tail of chromedriver's output) when either does not come up
    // within options.start_seconds.
    explicit Browser(BrowserOptions options = {});
    // Ends the session and stops chromedriver and the browser, bounded in time.
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Empty when chromium and chromedriver are installed, else what is missing
    // and how to install it: a test's reason to skip.
    static std::string unavailable_reason();
    static bool available() { return unavailable_reason().empty(); }

    // Loads `url` and waits for the page's load event. A dialog the page opens
    // while loading is not an error here: alert_open() tells.
    void open(const std::string& url);
    // Runs `script` as a function body in the page (arguments[i] are `args`)
    // and gives what it returns. While a dialog is open this throws
    // WebDriverError "unexpected alert open", naming the dialog's text.
    nlohmann::json run(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // Asks the JavaScript expression `condition` every 100 ms until it is true
    // (a condition that throws counts as false); false after `seconds`.
    bool wait_until(const std::string& condition, double seconds);
    // innerText of the first element matching `css_selector`, or "".
    std::string text_of(const std::string& css_selector);
    // Writes what the window shows as a PNG file.
    void screenshot(const std::filesystem::path& png);

    // Whether an alert, confirm or prompt dialog is open, and its text.
    bool alert_open();
    std::string alert_text();
    void dismiss_alert();

    // The browser's console messages at level error (SEVERE: console.error,
    // uncaught exceptions, failed loads, Content-Security-Policy violations)
    // since the last call.
    std::vector<std::string> console_errors();

    // What chromedriver and the browser wrote so far (for a failure message).
    std::string driver_output() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace e2e
