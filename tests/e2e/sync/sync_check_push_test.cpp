// sync --check for pushing terminals: the port's listening, what to enter
// in a terminal's menu, and which of them answer on the protocol port too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

// A TCP socket of the test listening on 127.0.0.1 (port 0: a free one);
// closed with the object.
class Listener {
public:
    explicit Listener(int port = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ =
            ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && ::listen(fd_, 4) == 0;
        socklen_t size = sizeof where;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &size);
        port_ = ntohs(where.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool listening() const { return listening_; }
    int port() const { return port_; }

private:
    int fd_;
    bool listening_ = false;
    int port_ = 0;
};

// A port nothing listens on now.
int free_port() { return Listener().port(); }

TEST_F(SyncService, CheckOfPushSettingsPortAndMenu) {
    zksim::SimulatorConfig config;
    // Answers on the protocol port, as a terminal that also pushes may.
    auto& terminal = start_terminal(config, "127.0.0.2");
    const std::string protocol_port = std::to_string(terminal.port());
    struct Case {
        const char* name;
        std::string env;
        bool port_held;
        int status;
        std::vector<std::string> holds;
        std::vector<std::string> lacks;
    };
    const int port = free_port();
    const std::string page = std::to_string(free_port());
    const std::string push =
        "PUSH_PORT=" + std::to_string(port) +
        "\nPUSH_BIND=127.0.0.1\nPUSH_DEVICES=127.0.0.2, 127.0.0.3\nDEVICE_PORT=" + protocol_port +
        "\nINSPATH=abc\nAPI_KEY=k\n";
    const std::string listened = "TCP port " + std::to_string(port) + " at 127.0.0.1";
    const Case cases[] = {
        {"a push-only site",
         push,
         false,
         0,
         {u8"\u2139\uFE0F DEVICE_IP: not set: no terminal is read on its port, every terminal pushes",
          u8"\u2705 PUSH_PORT: " + std::to_string(port), u8"\u2705 PUSH_DEVICES: 127.0.0.2, 127.0.0.3",
          u8"\u2705 PUSH_BIND: 127.0.0.1", "\nPushing terminals (PUSH_PORT " + std::to_string(port) + ")\n",
          u8"\u2705 " + listened + " can be listened on (bound and closed at once)",
          "Cloud Server Setting: server address 127.0.0.1, port " + std::to_string(port) +
              ", HTTPS off, enabled",
          u8"\u2139\uFE0F terminal 127.0.0.2 also answers on TCP port " + protocol_port +
              ": add it to DEVICE_IP as well",
          u8"\u2705 terminal 127.0.0.3 does not answer on TCP port " + protocol_port +
              " (refused): its punches come by push only",
          "no errors"},
         {"DEVICE_IP is empty"}},
        {"the port held by another program",
         push,
         true,
         1,
         {u8"\u274C " + listened + " is held by another program (",
          e2e::target_is_windows() ? "-> netstat -ano | findstr :" : "-> ss -ltnp 'sport = :"},
         {}},
        {"a port without terminals",
         "DEVICE_IP=127.0.0.2\nDEVICE_PORT=" + protocol_port + "\nPUSH_PORT=" + std::to_string(port) + "\n",
         false,
         1,
         {u8"\u274C PUSH_PORT is set but PUSH_DEVICES names no terminal that may push"},
         {"Pushing terminals"}},
        // With the push settings left out, the check is the one it always was.
        {"a polled site",
         "DEVICE_IP=127.0.0.2\nDEVICE_PORT=" + protocol_port + "\nINSPATH=abc\nAPI_KEY=k\n",
         false,
         0,
         {"no errors"},
         {"PUSH", "Pushing terminals", "Site page"}},
        // The site page: its port, who may look, and where to open it.
        {"a site page on this PC",
         "DEVICE_IP=127.0.0.2\nDEVICE_PORT=" + protocol_port +
             "\nINSPATH=abc\nAPI_KEY=k\nSTATUS_PORT=" + page + "\n",
         false,
         0,
         {"\nSite page (STATUS_PORT " + page + ")\n",
          u8"\u2705 TCP port " + page + " at 127.0.0.1 (this PC alone) can be listened on",
          u8"\u2139\uFE0F STATUS_ALLOW: not set: any browser on this PC may look",
          "open http://127.0.0.1:" + page +
              "/ in a browser on this PC; its JSON form (as status.json) is "
              "http://127.0.0.1:" +
              page + "/status.json",
          "no errors"},
         {}},
        {"a site page open to the network without STATUS_ALLOW",
         "DEVICE_IP=127.0.0.2\nDEVICE_PORT=" + protocol_port +
             "\nINSPATH=abc\nAPI_KEY=k\nSTATUS_PORT=" + page + "\nSTATUS_BIND=0.0.0.0\n",
         false,
         1,
         {u8"\u274C STATUS_BIND 0.0.0.0 lets other computers reach the site page, but STATUS_ALLOW names "
          u8"none "
          "that may look"},
         {"Site page ("}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Listener> holder;
        if (c.port_held) {
            holder.emplace(port);
            ASSERT_TRUE(holder->listening());
        }
        start_sync(c.env, {}, {"--check"});
        const auto status = sync_->wait_exit(120);
        ASSERT_TRUE(status) << output();
        EXPECT_EQ(*status, c.status) << output();
        for (const std::string& part : c.holds)
            EXPECT_NE(output().find(part), std::string::npos) << "missing '" << part << "' in:\n" << output();
        for (const std::string& part : c.lacks)
            EXPECT_EQ(output().find(part), std::string::npos) << "'" << part << "' in:\n" << output();
        // The check let the port go again.
        holder.reset();
        EXPECT_TRUE(Listener(port).listening());
        // Until the polled site's check, the protocol port was only connected to.
        if (&c < &cases[3]) {
            EXPECT_TRUE(terminal.stats().commands.empty());
        }
    }
}

// A port held by a sync that runs in the folder is no failure: the check
// names it, as the receiver it checks for.
TEST_F(SyncService, CheckNamesTheRunningSyncAsThePortsHolder) {
    zksim::SimulatorConfig config;
    config.users = {{1, "1001", "Ana", 0, "", 1, 0}};
    start_terminal(config);
    const int port = free_port();
    start_sync(
        env_for_terminals("INSPATH=abc\nAPI_KEY=k\nPUSH_BIND=127.0.0.1\nPUSH_DEVICES=127.0.0.1\nPUSH_PORT=" +
                          std::to_string(port) + "\n"));
    ASSERT_TRUE(wait_for("Started threads for device 127.0.0.1")) << output();
    // Held here when the running sync has no receiver on the port yet.
    Listener stand_in(port);

    auto check = start_another_sync({"--check"});
    const auto status = check->wait_exit(120);
    ASSERT_TRUE(status) << check->output();
    EXPECT_EQ(*status, 0) << check->output();
    for (const std::string& part :
         std::vector<std::string>{u8"\u2705 TCP port " + std::to_string(port) +
                                      " at 127.0.0.1 is held by the running sync: another sync (pid ",
                                  u8"\u2705 terminal 127.0.0.1 is in DEVICE_IP too: read both ways"}) {
        EXPECT_NE(check->output().find(part), std::string::npos) << "missing '" << part << "' in:\n"
                                                                 << check->output();
    }
}

}  // namespace
}  // namespace sync_e2e
