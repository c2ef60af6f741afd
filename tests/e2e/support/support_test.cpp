// The test support itself: a child process is started, observed and stopped;
// the local service answers over TLS that verifies against the test CA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "process.hpp"
#include "service_fixture.hpp"

namespace {

TEST(ProcessSupport, CapturesOutputAndExitStatus) {
    e2e::TempDir dir;
    e2e::ProcessOptions options;
    options.exe = "sh";
    options.args = {"-c", "echo \"$GREETING\"; pwd; exit 3"};
    options.cwd = dir.path();
    options.env = {{"GREETING", "hello from the child"}};
    options.use_launcher = false;
    e2e::Process child(options);
    EXPECT_EQ(child.wait_exit(30), 3);
    EXPECT_NE(child.output().find("hello from the child\n"), std::string::npos);
    EXPECT_NE(child.output().find(dir.path().string()), std::string::npos);
}

TEST(ProcessSupport, InterruptStopsAChild) {
    e2e::ProcessOptions options;
    options.exe = "sleep";
    options.args = {"30"};
    options.use_launcher = false;
    e2e::Process child(options);
    EXPECT_TRUE(child.running());
    child.interrupt();
    EXPECT_EQ(child.wait_exit(10), 128 + SIGINT);
}

// A launcher that writes nothing and fails the first start, as Wine now and
// then does, is given one more start; one that says why it failed is not.
TEST(ProcessSupport, AStartTheLauncherFailedSilentlyIsMadeOnceMore) {
    struct Case {
        const char* what;
        const char* launcher;  // $1: a file counting its starts; then the program
        bool wait_for_output;  // watch the output rather than the exit
        int status;
        int starts;
        const char* output;
    };
    const Case cases[] = {
        {"fails silently the first time",
         "first=$([ -s \"$1\" ] || echo 1); echo x >> \"$1\"; [ -z \"$first\" ] || exit 1", false, 2, 2,
         "ran"},
        {"the same, while the test watches the output",
         "first=$([ -s \"$1\" ] || echo 1); echo x >> \"$1\"; [ -z \"$first\" ] || exit 1", true, 2, 2,
         "ran"},
        {"fails silently every time", "echo x >> \"$1\"; exit 1", false, 1, 2, ""},
        {"says why it fails", "echo x >> \"$1\"; echo 'cannot start'; exit 1", false, 1, 1, "cannot start"},
    };
    const char* const before = std::getenv("E2E_LAUNCHER");
    const std::string kept = before ? before : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        const auto starts = dir.path() / "starts";
        const auto launcher = dir.path() / "launcher.sh";
        {
            std::ofstream script(launcher);
            script << "#!/bin/sh\nstarts=\"$1\"\nset -- \"$starts\"\n"
                   << c.launcher << "\nshift\nexec sh -c 'echo ran; exit 2'\n";
        }
        std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
        ::setenv("E2E_LAUNCHER", (launcher.string() + " " + starts.string()).c_str(), 1);
        e2e::ProcessOptions options;
        options.exe = "program";  // the launcher above runs its own
        e2e::Process child(options);
        if (c.wait_for_output) {
            EXPECT_TRUE(child.wait_for_output("ran", 30));
        }
        EXPECT_EQ(child.wait_exit(30), c.status);
        EXPECT_NE(child.output().find(c.output), std::string::npos) << child.output();
        std::ifstream counted(starts);
        int lines = 0;
        for (std::string line; std::getline(counted, line);) ++lines;
        EXPECT_EQ(lines, c.starts);
    }
    if (before) {
        ::setenv("E2E_LAUNCHER", kept.c_str(), 1);
    } else {
        ::unsetenv("E2E_LAUNCHER");
    }
}

// Asks with the curl tool, which verifies against the CA given.
int curl(const e2e::TestCa& ca, int port, const std::vector<std::string>& extra, std::string* output) {
    e2e::ProcessOptions options;
    options.exe = "curl";
    options.args = {"-sS", "--max-time", "20", "--cacert", ca.ca_cert.string()};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.args.back() = "https://localhost:" + std::to_string(port) + options.args.back();
    options.use_launcher = false;
    e2e::Process tool(options);
    const auto status = tool.wait_exit(30);
    *output = tool.output();
    return status.value_or(-1);
}

TEST(LocalServiceSupport, RecordsRequestsAndVerifiesAgainstTestCa) {
    const auto ca =
        e2e::TestCa::create(std::filesystem::path(E2E_CA_DIR).parent_path() / "test-ca-support-2");
    localsvc::ServiceConfig config;
    config.cert_file = ca.server_cert;
    config.key_file = ca.server_key;
    localsvc::LocalService service(config);
    service.set_event_answer({500, "<html>oops</html>", "text/html", 0});
    service.set_roster_answer({200, "[{\"badgenumber\": 1}]", "application/json", 0});
    service.start();

    std::string output;
    ASSERT_EQ(curl(ca, service.port(), {"-H", "X-API-KEY;", "--data-binary", "{\"a\": 1}", "/?insPath=abc"},
                   &output),
              0)
        << output;
    EXPECT_EQ(output, "<html>oops</html>");
    ASSERT_EQ(curl(ca, service.port(), {"/fetchdata.php?type=TS&insPath=abc"}, &output), 0) << output;
    EXPECT_EQ(output, "[{\"badgenumber\": 1}]");

    ASSERT_TRUE(service.wait_for_requests(2, 10));
    const auto seen = service.requests();
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/?insPath=abc");
    EXPECT_EQ(seen[0].body, "{\"a\": 1}");
    ASSERT_EQ(seen[0].headers.count("x-api-key"), 1u);  // sent empty, still a header
    EXPECT_EQ(seen[0].headers.find("x-api-key")->second, "");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/fetchdata.php?type=TS&insPath=abc");

    // Each accepted connection has its own id, kept while the client reuses it.
    const std::string origin = "https://localhost:" + std::to_string(service.port());
    ASSERT_EQ(
        curl(ca, service.port(), {origin + "/fetchdata.php?insPath=a", "/fetchdata.php?insPath=b"}, &output),
        0)
        << output;
    ASSERT_TRUE(service.wait_for_requests(4, 10));
    const auto reused = service.requests();
    EXPECT_NE(reused[0].connection, reused[1].connection);
    EXPECT_NE(reused[1].connection, reused[2].connection);
    EXPECT_EQ(reused[2].connection, reused[3].connection);

    // A certificate from outside the test CA is refused by a verifying client.
    localsvc::ServiceConfig rogue_config{"127.0.0.1", 0, ca.rogue_cert, ca.rogue_key};
    localsvc::LocalService rogue(rogue_config);
    rogue.start();
    EXPECT_NE(curl(ca, rogue.port(), {"/fetchdata.php?insPath=x"}, &output), 0);
    EXPECT_TRUE(rogue.requests().empty());
}

}  // namespace
