// What the HTTPS interface refuses before it connects anywhere; built with
// either backend (libcurl, or WinHTTP under Wine), so both must refuse alike.
#include <gtest/gtest.h>

#include <string>

#include "common/https.hpp"

namespace {

// Nothing listens here: a request that got as far as connecting fails otherwise.
const std::string nowhere = "https://127.0.0.1:1/?insPath=abc";

std::string failure_of_post(const common::HttpHeaders& headers) {
    try {
        common::https_post(nowhere, "{}", headers, 5.0, 1024);
    } catch (const common::HttpsError& e) {
        return e.what();
    }
    return "no failure";
}

TEST(HttpsRefusal, HeaderTextThatIsNotOneLineIsRefused) {
    const common::HttpHeaders cases[] = {
        {{"X-API-KEY", "a\r\nX-Injected: b"}},
        {{"X-API-KEY", "a\nX-Injected: b"}},
        {{"X-API-KEY", "a\rb"}},
        {{"X-API-KEY", std::string("a\0b", 3)}},
        {{"Content-Type", "application/json"}, {"X-Injected: b\r\nX-API-KEY", "a"}},
    };
    for (const auto& headers : cases) {
        SCOPED_TRACE(headers.back().first + " / " + headers.back().second);
        const std::string what = failure_of_post(headers);
        EXPECT_EQ(what.rfind("header text must be a single line, got '", 0), 0u) << what;
    }
}

TEST(HttpsRefusal, PlainHttpIsRefused) {
    std::string what = "no failure";
    try {
        common::https_get("http://127.0.0.1:1/fetchdata.php?insPath=abc", 5.0, 1024);
    } catch (const common::HttpsError& e) {
        what = e.what();
    }
    EXPECT_EQ(what.rfind("Unsupported protocol", 0), 0u) << what;
}

}  // namespace
