#include "common/https.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/settings.hpp"
#include "localsvc/local_service.hpp"
#include "process.hpp"
#include "service_fixture.hpp"
#include "test_ca.hpp"

namespace {

// Far more than any answer these tests ask for.
constexpr std::size_t answer_cap = 1024 * 1024;

// Sets an environment variable for one scope and restores what was there,
// also when the test fails on the way.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value)
        : name_(std::move(name)), old_(common::get_env(name_)) {
        common::set_env(name_, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) {
            common::set_env(name_, *old_);
        } else {
            common::unset_env(name_);
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Requests here must go straight to loopback.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            common::unset_env(name);
        ca_ = std::make_unique<e2e::TestCa>(e2e::shared_test_ca());
    }

    void SetUp() override { common::set_env("CURL_CA_BUNDLE", ca_->ca_cert.c_str()); }
    void TearDown() override { common::unset_env("CURL_CA_BUNDLE"); }

    std::unique_ptr<localsvc::LocalService> start(bool trusted, const std::string& address = "127.0.0.1") {
        localsvc::ServiceConfig config;
        config.address = address;
        config.cert_file = trusted ? ca_->server_cert : ca_->rogue_cert;
        config.key_file = trusted ? ca_->server_key : ca_->rogue_key;
        auto service = std::make_unique<localsvc::LocalService>(config);
        service->start();
        return service;
    }

    static std::string url(const localsvc::LocalService& s, const std::string& host = "localhost") {
        return "https://" + host + ":" + std::to_string(s.port()) + "/?insPath=abc";
    }

    static std::string failure(const std::function<void()>& request) {
        try {
            request();
        } catch (const common::HttpsError& e) {
            return e.what();
        }
        return "no failure";
    }

    static std::unique_ptr<e2e::TestCa> ca_;
};
std::unique_ptr<e2e::TestCa> Https::ca_;

TEST_F(Https, PostSendsBodyAndHeadersAndReturnsAnyStatus) {
    auto service = start(true);
    service->set_event_answer({500, "<html>\n<b>down</b></html>", "text/html", 0.0});
    const auto answer =
        common::https_post(url(*service), "{\"a\": 1}",
                           {{"X-API-KEY", ""}, {"Content-Type", "application/json"}}, 10.0, answer_cap);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "<html>\n<b>down</b></html>");
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/?insPath=abc");
    EXPECT_EQ(requests[0].body, "{\"a\": 1}");
    // An empty key is still sent, as an empty header.
    ASSERT_EQ(requests[0].headers.count("x-api-key"), 1u);
    EXPECT_EQ(requests[0].headers.find("x-api-key")->second, "");
    ASSERT_EQ(requests[0].headers.count("content-type"), 1u);
    EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
    EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
}

// All `threads` post at the same moment; the statuses they got (-1: an error).
std::vector<long> post_at_once(const std::string& address, int threads) {
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<long> statuses(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> posting;
    for (int i = 0; i < threads; ++i) {
        posting.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            try {
                statuses[static_cast<std::size_t>(i)] =
                    common::https_post(address, "{}", {}, 20.0, answer_cap).status;
            } catch (const common::HttpsError&) {
                statuses[static_cast<std::size_t>(i)] = -1;
            }
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (auto& t : posting) t.join();
    return statuses;
}

TEST_F(Https, ManyFirstRequestsAtOnceShareTheTrustStore) {
    // sync's first backfill pass: every worker's first handshake at the same
    // moment, all verified with one freshly loaded trust store (ThreadSanitizer
    // watches). Each bundle file is a store of its own, so each round is a first.
    auto service = start(true);
    e2e::TempDir dir("https-burst");
    constexpr int threads = 24;
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        const auto bundle = dir.path() / ("ca-" + std::to_string(round) + ".pem");
        std::filesystem::copy_file(ca_->ca_cert, bundle);
        ScopedEnv use("CURL_CA_BUNDLE", bundle.string());
        EXPECT_EQ(post_at_once(url(*service), threads), std::vector<long>(threads, 200)) << "round " << round;
    }
    EXPECT_EQ(service->requests().size(), static_cast<std::size_t>(threads * rounds));
}

TEST_F(Https, GetReturnsTheBody) {
    auto service = start(true);
    service->set_roster_answer({200, "[]", "application/json", 0.0});
    const auto answer =
        common::https_get("https://127.0.0.1:" + std::to_string(service->port()) + "/fetchdata.php?insPath=x",
                          10.0, answer_cap);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "[]");
}

TEST_F(Https, UntrustedCertificateOrWrongNameSendsNothing) {
    auto rogue = start(false);
    const std::string untrusted =
        failure([&] { common::https_post(url(*rogue), "{}", {}, 10.0, answer_cap); });
    EXPECT_EQ(untrusted.rfind("the service's certificate was not accepted: untrusted issuer: ", 0), 0u)
        << untrusted;
    EXPECT_NE(untrusted.find("(libcurl: SSL"), std::string::npos) << untrusted;
    EXPECT_TRUE(rogue->requests().empty());

    // Trusted CA, but the certificate does not name 127.0.0.2.
    auto misnamed = start(true, "127.0.0.2");
    const std::string what =
        failure([&] { common::https_post(url(*misnamed, "127.0.0.2"), "{}", {}, 10.0, answer_cap); });
    EXPECT_EQ(what.rfind("the service's certificate was not accepted: wrong host name: ", 0), 0u) << what;
    EXPECT_NE(what.find("127.0.0.2"), std::string::npos) << what;
    EXPECT_TRUE(misnamed->requests().empty());
}

TEST_F(Https, WithoutTheTestCaInTheBundleTheServerIsNotTrusted) {
    auto service = start(true);
    common::set_env("CURL_CA_BUNDLE", ca_->rogue_cert.c_str());  // a valid bundle that lacks our CA
    EXPECT_NE(failure([&] { common::https_get(url(*service), 10.0, answer_cap); }).find("SSL"),
              std::string::npos);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(Https, WithoutCurlCaBundleTheSystemStoreDecides) {
    auto service = start(true);
    common::unset_env("CURL_CA_BUNDLE");  // the system store does not hold the test CA
    EXPECT_NE(failure([&] { common::https_get(url(*service), 10.0, answer_cap); }).find("SSL"),
              std::string::npos);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(Https, UnreadableBundleIsNamed) {
    auto service = start(true);
    common::set_env("CURL_CA_BUNDLE", "/nonexistent/ca.pem");
    EXPECT_NE(
        failure([&] { common::https_get(url(*service), 10.0, answer_cap); }).find("/nonexistent/ca.pem"),
        std::string::npos);
}

TEST_F(Https, TimeLimitCoversTheWaitForTheAnswer) {
    auto service = start(true);
    service->set_event_answer({200, "late", "text/plain", 5.0});
    const std::string what = failure([&] { common::https_post(url(*service), "{}", {}, 0.5, answer_cap); });
    EXPECT_EQ(
        what.rfind("no answer from the service within 0.5 s: the service or the network is down or slow "
                   "(libcurl: Timeout was reached",
                   0),
        0u)
        << what;
}

TEST_F(Https, RedirectIsTheAnswerNotFollowed) {
    auto service = start(true);
    const std::string origin = "https://localhost:" + std::to_string(service->port());
    const std::string elsewhere = origin + "/elsewhere";
    for (const int status : {302, 307}) {
        SCOPED_TRACE(status);
        service->clear_requests();
        service->set_event_answer(
            {status, "moved", "text/plain", 0.0, {{"Location", elsewhere + "?insPath=abc"}}});
        const auto answer = common::https_post(url(*service), "{}", {}, 10.0, answer_cap);
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.body, "moved");
        const auto requests = service->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/?insPath=abc");
    }
    service->clear_requests();
    service->set_roster_answer({301, "moved", "text/plain", 0.0, {{"Location", elsewhere + ".php"}}});
    const auto roster = common::https_get(origin + "/fetchdata.php?insPath=abc", 10.0, answer_cap);
    EXPECT_EQ(roster.status, 301);
    EXPECT_EQ(service->requests().size(), 1u);
}

TEST_F(Https, AnswerPastTheCapFailsWithItsSize) {
    auto service = start(true);
    constexpr std::size_t cap = 1000;
    const std::string announced =
        "the service announced 1001 bytes (Content-Length), more than the 1000 bytes "
        "read for one answer";
    const std::string sent = "the service sent more than 1000 bytes, the most read for one answer";
    struct Case {
        bool get;
        std::size_t bytes;
        bool chunked;
        std::string failure;  // empty: the whole body is returned
    };
    const Case cases[] = {
        {false, cap, false, ""},
        {false, cap, true, ""},
        {false, cap + 1, false, announced},
        {false, cap + 1, true, sent},
        // Refused on the announced length: not read at all, or sent by the
        // service only as far as the client reads.
        {false, 60u * 1000 * 1000, false,
         "the service announced 60000000 bytes (Content-Length), more than the 1000 bytes read for one "
         "answer"},
        {false, 60u * 1000 * 1000, true, sent},
        {true, cap, false, ""},
        {true, cap + 1, false, announced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.get ? "GET " : "POST ") + std::to_string(c.bytes) + (c.chunked ? " chunked" : ""));
        localsvc::Answer answer{200, "{", "text/plain", 0.0};
        answer.filler_bytes = c.bytes - answer.body.size();
        answer.chunked = c.chunked;
        service->set_event_answer(answer);
        service->set_roster_answer(answer);
        const std::string address =
            c.get ? "https://localhost:" + std::to_string(service->port()) + "/fetchdata.php?insPath=abc"
                  : url(*service);
        std::string what = "no failure";
        std::string body;
        try {
            body = c.get ? common::https_get(address, 10.0, cap).body
                         : common::https_post(address, "{}", {}, 10.0, cap).body;
        } catch (const common::HttpsAnswerTooLarge& e) {
            what = e.what();
        }
        if (c.failure.empty()) {
            EXPECT_EQ(what, "no failure");
            EXPECT_EQ(body, "{" + std::string(c.bytes - 1, 'x'));
        } else {
            EXPECT_EQ(what, "answer too large: " + c.failure);
        }
    }
}

TEST_F(Https, OverLongAddressIsRefusedWithItsSize) {
    // An address made some megabytes long by a setting: refused for what it
    // is, not later as a request without an address ("No URL set"). WinHTTP
    // takes such an address and sends it.
    const std::string address = url(*start(true)) + std::string(9 * 1000 * 1000, 'a');
    const std::string what = failure([&] { common::https_post(address, "{}", {}, 5.0, answer_cap); });
    EXPECT_EQ(what.rfind("the address of the request (" + std::to_string(address.size()) +
                             " bytes) was refused by libcurl: ",
                         0),
              0u)
        << what.substr(0, 500);
    EXPECT_LT(what.size(), 200u) << "the address itself is not in the error text";
}

TEST_F(Https, RefusedConnectionIsAnError) {
    const std::string what = failure([] { common::https_get("https://127.0.0.1:1/", 5.0, answer_cap); });
    EXPECT_EQ(what.rfind("nothing accepts connections at 127.0.0.1:1: the service is down, or a firewall "
                         "refuses the connection (libcurl: Couldn't connect to server",
                         0),
              0u)
        << what;
}

TEST_F(Https, ProxyVariablesAreHonoured) {
    auto service = start(true);
    // A proxy that is not there: the request must try it, and fail.
    const ScopedEnv proxy("https_proxy", "http://127.0.0.1:1");
    const std::string what = failure([&] { common::https_get(url(*service), 5.0, answer_cap); });
    const ScopedEnv no_proxy("NO_PROXY", "localhost");
    const auto bypassed = common::https_post(url(*service), "{}", {}, 5.0, answer_cap);
    EXPECT_NE(what.find("port 1 "), std::string::npos) << what;
    EXPECT_EQ(bypassed.status, 200);
    EXPECT_EQ(service->requests().size(), 1u);
}

}  // namespace
