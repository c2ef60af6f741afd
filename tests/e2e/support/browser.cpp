#include "browser.hpp"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <thread>

#include "base/seconds.hpp"
#include "http_exchange.hpp"
#include "process.hpp"
#include "push_client.hpp"

namespace e2e {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

const char* const default_chromium = "/usr/bin/chromium";
const char* const default_chromedriver = "/usr/bin/chromedriver";

// A screenshot of a large window is a few MB of base64; nothing chromedriver
// says comes near this.
constexpr std::uint64_t answer_limit_bytes = 64 * 1024 * 1024;
// chromedriver binds the port we chose a moment earlier; another program may
// take it in between, then chromedriver ends and we try another.
constexpr int start_attempts = 3;
// How long a stop may take: the session's end (which quits the browser), and
// chromedriver's after SIGTERM. Past these the whole process group is killed.
constexpr double session_end_seconds = 10;
constexpr double driver_exit_seconds = 5;
constexpr double group_gone_seconds = 5;
constexpr auto condition_interval = std::chrono::milliseconds(100);

std::string chromium_path() { return program_path("E2E_CHROMIUM", default_chromium); }
std::string chromedriver_path() { return program_path("E2E_CHROMEDRIVER", default_chromedriver); }

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One request to 127.0.0.1:`port` (Connection: close), all of it within `seconds`.
HttpAnswer http_call(int port, http::verb method, const std::string& target, const std::string& body,
                     double seconds) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.keep_alive(false);
    if (!body.empty()) {
        request.set(http::field::content_type, "application/json; charset=utf-8");
        request.body() = body;
        request.prepare_payload();
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(answer_limit_bytes);
    // A loopback connect is refused or made at once.
    beast::error_code failure;
    stream.socket().connect(
        tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), failure);
    if (!failure) failure = exchange(io, stream, request, parser, seconds);
    if (failure) {
        throw std::runtime_error("chromedriver " + std::string(http::to_string(method)) + " " + target +
                                 ": no answer: " + failure.message() + " (time limit " +
                                 base::seconds_text(seconds) + " s)");
    }
    return {static_cast<int>(parser.get().result_int()), parser.get().body()};
}

std::string last_lines(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t lines = 0; at > 0 && lines <= count;) {
        if (text[--at] == '\n') ++lines;
    }
    return at == 0 ? text : text.substr(at + 1);
}

std::string base64_decode(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=' || c == '\n' || c == '\r') {
            continue;
        } else {
            throw std::runtime_error("screenshot: not base64 (character " + std::to_string(int(c)) + ")");
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<char>(bits >> 16));
            bytes.push_back(static_cast<char>(bits >> 8));
            bytes.push_back(static_cast<char>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) bytes.push_back(static_cast<char>(bits >> 4));
    if (count == 3) {
        bytes.push_back(static_cast<char>(bits >> 10));
        bytes.push_back(static_cast<char>(bits >> 2));
    }
    return bytes;
}

}  // namespace

struct Browser::Impl {
    BrowserOptions options;
    TempDir profile{"browser-profile"};
    std::unique_ptr<Process> driver;
    int port = 0;
    std::string session;

    ~Impl() { stop(); }

    // A WebDriver command; its "value", or WebDriverError with WebDriver's own
    // error name and message.
    json command(http::verb method, const std::string& path, const json& body = nullptr,
                 std::optional<double> seconds = std::nullopt) {
        const std::string target =
            path.rfind("/session", 0) == 0 || path == "/status" ? path : "/session/" + session + path;
        const auto answer = http_call(port, method, target, body.is_null() ? "" : body.dump(),
                                      seconds.value_or(options.request_seconds));
        const std::string what = "WebDriver " + std::string(http::to_string(method)) + " " + path;
        json parsed = json::parse(answer.body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("value")) {
            throw std::runtime_error(what + ": HTTP " + std::to_string(answer.status) +
                                     " with no WebDriver answer: " + answer.body.substr(0, 300));
        }
        json value = parsed["value"];
        if (answer.status != 200 || (value.is_object() && value.contains("error"))) {
            const std::string error =
                value.is_object() ? value.value("error", "unknown error") : "unknown error";
            std::string message = value.is_object() ? value.value("message", "") : "";
            // chromedriver's message repeats the error's name, and ends in a
            // line on the browser's version.
            if (message.rfind(error + ": ", 0) == 0) message.erase(0, error.size() + 2);
            if (const auto info = message.find("\n  (Session info:"); info != std::string::npos) {
                message.erase(info);
            }
            if (value.is_object() && value.contains("data") && value["data"].is_object() &&
                value["data"].contains("text") &&
                message.find(value["data"].value("text", "")) == std::string::npos) {
                message += " (dialog text: " + value["data"]["text"].dump() + ")";
            }
            throw WebDriverError(what + ": " + error + ": " + message, error);
        }
        return value;
    }

    bool driver_ready() {
        try {
            return command(http::verb::get, "/status", nullptr, 2.0).value("ready", false);
        } catch (const std::exception&) {
            return false;  // not listening yet
        }
    }

    std::string failure(const std::string& what) const {
        return what + "; chromedriver's output ends:\n" + last_lines(driver ? driver->output() : "", 30);
    }

    void start_driver() {
        const auto deadline = base::steady_after(options.start_seconds);
        for (int attempt = 1; attempt <= start_attempts; ++attempt) {
            port = free_loopback_port();
            ProcessOptions process;
            process.exe = chromedriver_path();
            process.args = {"--port=" + std::to_string(port)};
            process.use_launcher = false;
            process.own_process_group = true;
            driver = std::make_unique<Process>(process);
            const double left =
                std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (poll_until(left, [&] { return !driver->running() || driver_ready(); }) && driver->running()) {
                return;
            }
            if (driver->running()) {
                throw std::runtime_error(
                    failure("chromedriver did not answer on 127.0.0.1:" + std::to_string(port) + " within " +
                            base::seconds_text(options.start_seconds) + " s"));
            }
            if (attempt == start_attempts) {
                throw std::runtime_error(
                    failure("chromedriver ended at start " + std::to_string(start_attempts) + " times"));
            }
        }
    }

    void start_session() {
        json args = {"--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                     // Nothing but the pages the test opens: no updates, sync
                     // or other calls to the outside.
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-extensions",
                     // A container's small /dev/shm would crash the renderer.
                     "--disable-dev-shm-usage",
                     "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
                     "--user-data-dir=" + profile.path().string()};
        // Chromium's sandbox refuses to run as root.
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        const auto limit_ms = static_cast<std::int64_t>(options.request_seconds * 800);
        const json capabilities = {
            {"browserName", "chrome"},
            {"pageLoadStrategy", "normal"},
            // A dialog stays open (and commands say so) until the test
            // dismisses it, so alert_open() sees it whatever came before.
            {"unhandledPromptBehavior", "ignore"},
            {"timeouts", {{"pageLoad", limit_ms}, {"script", limit_ms}, {"implicit", 0}}},
            {"goog:loggingPrefs", {{"browser", "ALL"}}},
            {"goog:chromeOptions", {{"binary", chromium_path()}, {"args", args}}}};
        try {
            const json value =
                command(http::verb::post, "/session", {{"capabilities", {{"alwaysMatch", capabilities}}}},
                        options.start_seconds);
            session = value.at("sessionId").get<std::string>();
            // The window's size leaves out its frame, and has a minimum width
            // (500 headless): the viewport is set exactly instead.
            command(http::verb::post, "/goog/cdp/execute",
                    {{"cmd", "Emulation.setDeviceMetricsOverride"},
                     {"params",
                      {{"width", options.width},
                       {"height", options.height},
                       {"deviceScaleFactor", 1},
                       {"mobile", options.mobile}}}});
        } catch (const std::exception& error) {
            throw std::runtime_error(failure(std::string("no browser session: ") + error.what()));
        }
    }

    void stop() noexcept {
        if (!driver) return;
        try {
            if (!session.empty())
                command(http::verb::delete_, "/session/" + session, nullptr, session_end_seconds);
        } catch (const std::exception&) {
            // chromedriver is stopped below either way.
        }
        driver->terminate();
        if (!driver->wait_exit(driver_exit_seconds)) driver->kill();
        driver->wait_exit(driver_exit_seconds);
        // A browser left behind by a chromedriver that did not end it.
        const pid_t group = driver->pid();
        driver->kill_group();
        poll_until(group_gone_seconds, [group] { return ::kill(-group, 0) != 0; });
        driver.reset();
    }
};

std::string Browser::unavailable_reason() {
    std::string missing;
    for (const auto& path : {chromium_path(), chromedriver_path()}) {
        if (::access(path.c_str(), X_OK) != 0) missing += (missing.empty() ? "" : " and ") + path;
    }
    if (missing.empty()) return "";
    return "no " + missing + ": install the packages chromium and chromium-driver (scripts/install-deps.sh)";
}

Browser::Browser(BrowserOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    const auto reason = unavailable_reason();
    if (!reason.empty()) throw std::runtime_error("cannot start a browser: " + reason);
    impl_->start_driver();
    impl_->start_session();
}

Browser::~Browser() = default;

void Browser::open(const std::string& url) {
    try {
        impl_->command(http::verb::post, "/url", {{"url", url}});
    } catch (const WebDriverError& error) {
        if (error.error() != "unexpected alert open") throw;
    }
}

json Browser::run(const std::string& script, const json& args) {
    return impl_->command(http::verb::post, "/execute/sync", {{"script", script}, {"args", args}});
}

bool Browser::wait_until(const std::string& condition, double seconds) {
    // On lines of their own, so that a condition ending in a // comment still
    // closes; a syntax error is not caught, and fails the wait at once.
    const std::string script = "try { return !!(\n" + condition + "\n); } catch (e) { return false; }";
    const auto deadline = base::steady_after(seconds);
    for (;;) {
        if (run(script).get<bool>()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(condition_interval);
    }
}

std::string Browser::text_of(const std::string& css_selector) {
    return run("const e = document.querySelector(arguments[0]); return e ? e.innerText : '';", {css_selector})
        .get<std::string>();
}

void Browser::screenshot(const std::filesystem::path& png) {
    const std::string bytes =
        base64_decode(impl_->command(http::verb::get, "/screenshot").get<std::string>());
    std::ofstream out(png, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write the screenshot to " + png.string());
}

bool Browser::alert_open() {
    try {
        impl_->command(http::verb::get, "/alert/text");
        return true;
    } catch (const WebDriverError& error) {
        if (error.error() == "no such alert") return false;
        throw;
    }
}

std::string Browser::alert_text() {
    const json text = impl_->command(http::verb::get, "/alert/text");
    return text.is_string() ? text.get<std::string>() : "";
}

void Browser::dismiss_alert() { impl_->command(http::verb::post, "/alert/dismiss", json::object()); }

std::vector<std::string> Browser::console_errors() {
    std::vector<std::string> errors;
    for (const auto& entry : impl_->command(http::verb::post, "/se/log", {{"type", "browser"}})) {
        if (entry.value("level", "") == "SEVERE") errors.push_back(entry.value("message", ""));
    }
    return errors;
}

std::string Browser::driver_output() const { return impl_->driver ? impl_->driver->output() : ""; }

}  // namespace e2e
