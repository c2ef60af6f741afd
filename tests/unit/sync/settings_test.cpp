/*
 * Sets environment variables, reads the settings from them and checks the values, the warnings and
 * the errors that come out. The fixture clears the variables before and after each test, because
 * the environment belongs to the whole process and a leftover value would change the next result.
 * Table tests call SetUp again for each case for the same reason. A problem that start-up can live
 * with arrives as a warning through a callback, while one that must stop it is thrown as
 * SettingsError; read collects the first kind and refusal returns the text of the second.
 */
#include "common/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <tuple>

#include "common/service_url.hpp"
#include "syncsvc/settings.hpp"

namespace {

using Ips = std::vector<std::string>;

// Pieces are split at commas, trimmed of blanks and tabs and dropped when nothing is left. Repeats
// stay at this step, so "b,a,b" gives three entries; read_settings is what takes them out and
// warns.
TEST(SplitDeviceIps, TrimsDropsEmptyPiecesKeepsOrderAndRepeats) {
    const std::vector<std::pair<std::string, Ips>> cases = {
        {"", {}},
        {" , ,", {}},
        {"10.0.0.5", {"10.0.0.5"}},
        {"  10.0.0.5 ,, \t10.0.0.6 ,,", {"10.0.0.5", "10.0.0.6"}},
        {"b,a,b", {"b", "a", "b"}},
    };
    for (const auto& [text, ips] : cases)
        EXPECT_EQ(syncsvc::split_device_ips(text), ips) << "'" << text << "'";
}

class ReadSettings : public ::testing::Test {
protected:
    // Removes the variables these tests set, so that neither the machine's own environment nor an
    // earlier case shows through. A test that sets a further variable needs its name in this list.
    void SetUp() override {
        for (const char* key :
             {"DEVICE_IP", "DEVICE_PORT", "INSPATH", "API_KEY", "LOG_MAX_MB", "LOG_FILES", "CURL_CA_BUNDLE",
              "PUSH_PORT", "PUSH_DEVICES", "PUSH_BIND", "STATUS_PORT", "STATUS_BIND", "STATUS_ALLOW"}) {
            common::unset_env(key);
        }
    }
    void TearDown() override { SetUp(); }

    // The warnings as start-up logs them.
    syncsvc::Settings read(std::vector<std::string>& warnings) {
        // Lines are added to the vector and what it holds is kept, so a test that reads twice
        // clears it in between or knows it to be empty.
        return syncsvc::read_settings(
            "/x", [&warnings](const common::Warning& w) { warnings.push_back(w.line()); });
    }
    // What a refused start says: the SettingsError's text; nullopt when the
    // settings are read.
    std::optional<std::string> refusal(std::vector<std::string>& warnings) {
        // Catches SettingsError alone; another exception passes through and fails the test.
        // Warnings given before the error stay in the vector.
        try {
            read(warnings);
            return std::nullopt;
        } catch (const common::SettingsError& e) {
            return std::string(e.what());
        }
    }
    // A site to change one group of settings of.
    void set_site() {
        // These three values give no warning of their own, so what a test then sees comes from the
        // settings it changes.
        common::set_env("DEVICE_IP", "127.0.0.9");
        common::set_env("INSPATH", "school");
        common::set_env("API_KEY", "key");
    }
};

// Nothing set is no error: there are no terminals, the port is 4370, and the upload address ends
// right after "insPath=". No callback is passed here, so one isn't required.
TEST_F(ReadSettings, DefaultsWhenNothingIsSet) {
    const auto s = syncsvc::read_settings("/opt/sync");
    EXPECT_EQ(s.env_path, std::filesystem::path("/opt/sync/.env"));
    EXPECT_TRUE(s.device_ips.empty());
    EXPECT_EQ(s.device_port, 4370);
    EXPECT_EQ(s.api_key, "");
    EXPECT_EQ(s.api_url, std::string(common::service_base_url) + "/?insPath=");
}

// The port is the exception: it is read as a number and may have blanks around it. The key keeps
// its blanks, and the account path goes into the address as written, without escaping its blank,
// '&' or '/'.
TEST_F(ReadSettings, ValuesAreTakenUnchanged) {
    common::set_env("DEVICE_IP", "127.0.0.1, 127.0.0.2");
    common::set_env("DEVICE_PORT", " 4371 ");
    common::set_env("INSPATH", "school a&b/ü");
    common::set_env("API_KEY", " key ");
    const auto s = syncsvc::read_settings("/x");
    EXPECT_EQ(s.device_ips, (Ips{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(s.device_port, 4371);
    EXPECT_EQ(s.api_key, " key ");
    EXPECT_EQ(s.api_url, std::string(common::service_base_url) + "/?insPath=school a&b/ü");
}

TEST_F(ReadSettings, EmptyAccountPathAndKeyAreOneWarningEach) {
    std::vector<std::string> warnings;
    read(warnings);
    // A missing DEVICE_IP adds no warning here. The second half of the test relies on that too: it
    // sets the path and the key alone and expects no warnings at all.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("INSPATH is empty or not set: ", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("API_KEY is empty or not set: ", 0), 0u) << warnings[1];

    common::set_env("INSPATH", "a");
    common::set_env("API_KEY", "k");
    warnings.clear();
    read(warnings);
    EXPECT_EQ(warnings, Ips{});
}

// A quote closed many lines later can make a value of megabytes; every upload
// would then fail with the HTTPS library's words, so start-up names it.
TEST_F(ReadSettings, AnAccountPathOrKeyFarTooLongIsNamedWithItsLength) {
    // Exactly the longest value allowed, so the first read must pass without a warning. One byte
    // more is refused below; the 4097 in that message is this limit of 4096 plus 1.
    const std::string limit(syncsvc::max_setting_bytes, 'a');
    common::set_env("INSPATH", limit);
    common::set_env("API_KEY", limit);
    std::vector<std::string> warnings;
    read(warnings);
    EXPECT_EQ(warnings, Ips{});

    // Windows holds at most 32,767 characters in a variable.
    common::set_env("INSPATH", std::string(30000, 'p'));
    common::set_env("API_KEY", limit + "k");
    read(warnings);
    ASSERT_EQ(warnings.size(), 2u);
    // Cuts the text that a failure would print, in case the line is a very long one.
    EXPECT_EQ(warnings[0].rfind("INSPATH is too long (30000 bytes; ", 0), 0u) << warnings[0].substr(0, 200);
    EXPECT_NE(warnings[0].find("correct INSPATH in .env"), std::string::npos);
    EXPECT_EQ(warnings[1].rfind("API_KEY is too long (4097 bytes; ", 0), 0u) << warnings[1];
}

// A bad entry costs just itself: of the five entries two are kept, in their order, and three are
// warned about. Commas alone part the entries, so "a b" is one malformed entry and not two host
// names.
TEST_F(ReadSettings, MalformedDeviceAddressesAreNamedAndLeftOut) {
    common::set_env("INSPATH", "a");
    common::set_env("API_KEY", "k");
    common::set_env("DEVICE_IP", "127.0.0.1, 10.0.0.5:4370, localhost, http://10.0.0.5, a b");
    std::vector<std::string> warnings;
    const auto s = read(warnings);
    EXPECT_EQ(s.device_ips, (Ips{"127.0.0.1", "localhost"}));
    ASSERT_EQ(warnings.size(), 3u);
    // In the order of the list above, since the warnings are expected in that order.
    const char* bad[] = {"10.0.0.5:4370", "http://10.0.0.5", "a b"};
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i].rfind(std::string("DEVICE_IP entry '") + bad[i] + "' is neither", 0), 0u)
            << warnings[i];
        EXPECT_NE(warnings[i].find("; no workers are started for it"), std::string::npos) << warnings[i];
    }
}

// Two pairs of workers on one terminal would upload every punch twice.
TEST_F(ReadSettings, ATerminalListedAgainIsWatchedOnceWithAWarningPerRepeat) {
    common::set_env("INSPATH", "a");
    common::set_env("API_KEY", "k");
    common::set_env("DEVICE_IP",
                    "127.0.0.1, Terminal-1.lan, 127.0.0.2, 127.0.0.1, terminal-1.LAN, 127.0.0.1");
    std::vector<std::string> warnings;
    EXPECT_EQ(read(warnings).device_ips, (Ips{"127.0.0.1", "Terminal-1.lan", "127.0.0.2"}));
    ASSERT_EQ(warnings.size(), 3u);
    const char* repeated[] = {"127.0.0.1", "terminal-1.LAN", "127.0.0.1"};
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(
            warnings[i].rfind(
                std::string("DEVICE_IP lists '") + repeated[i] + "' more than once: it is watched once; ", 0),
            0u)
            << warnings[i];
    }
}

// A .env copied from .env.example and not filled in.
TEST_F(ReadSettings, ExampleValuesLeftInAreNamed) {
    // The constants are used for the input and their texts are written out below, so changing an
    // example value without its wording shows up here.
    common::set_env("INSPATH", syncsvc::example_inspath);
    common::set_env("API_KEY", syncsvc::example_api_key);
    std::vector<std::string> warnings;
    read(warnings);
    EXPECT_EQ(warnings, (Ips{"INSPATH is still the example value 'your-account-path' of .env.example: set "
                             "INSPATH=<your account path> in .env",
                             "API_KEY is still the example value 'your-key' of .env.example: set "
                             "API_KEY=<your key> in .env"}));
}

TEST_F(ReadSettings, LogLimitsFromTheEnvironmentOrTheDefaultWithAWarning) {
    common::set_env("INSPATH", "a");
    common::set_env("API_KEY", "k");
    // The limits of a LogLimits nobody has touched: the values that a malformed setting must fall
    // back to.
    const syncsvc::LogLimits defaults;
    struct Case {
        std::optional<std::string> max_mb, files;
        std::uint64_t max_bytes;
        int kept_files;
        std::vector<std::string> warnings;  // starts of the lines
    };
    // Just the starts of the warnings; their full text is compared once at the end of the test.
    const std::string mb_warning = "LOG_MAX_MB must be a number of megabytes above 0";
    const std::string files_warning = "LOG_FILES must be a whole number from 1 to 100";
    // Megabytes are taken times 1048576 and rounded to whole bytes: .5 gives 524288, and 0.001
    // gives 1048.576 and so 1049. 0.0000001 comes to about 0.1 byte, which would round to 0, and
    // is refused. Exponents, signs and a decimal comma are refused too, while blanks around a
    // number and the leading zero of "07" are accepted. A LOG_FILES that is set but empty is
    // warned about, unlike one that isn't set.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 10u * 1024 * 1024, 5, {}},
        {"0.001", "1", 1049, 1, {}},  // 1048.576 bytes, rounded
        {" 2 ", " 100 ", 2u * 1024 * 1024, 100, {}},
        {".5", "07", 512u * 1024, 7, {}},
        {"ten", "0", defaults.max_bytes, defaults.files, {mb_warning, files_warning}},
        {"0", "101", defaults.max_bytes, defaults.files, {mb_warning, files_warning}},
        {"-1", "-1", defaults.max_bytes, defaults.files, {mb_warning, files_warning}},
        {"1e3", "2.5", defaults.max_bytes, defaults.files, {mb_warning, files_warning}},
        {"1,5", "", defaults.max_bytes, defaults.files, {mb_warning, files_warning}},
        {"1.2.3", "x", defaults.max_bytes, defaults.files, {mb_warning, files_warning}},
        {"0.0000001", std::nullopt, defaults.max_bytes, defaults.files, {mb_warning}},
        {"1000001", std::nullopt, defaults.max_bytes, defaults.files, {mb_warning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_mb.value_or("(unset)") + " / " + c.files.value_or("(unset)"));
        // An absent value has to be unset explicitly: this loop doesn't call SetUp, so the value
        // of the case before would still be there.
        c.max_mb ? common::set_env("LOG_MAX_MB", *c.max_mb) : common::unset_env("LOG_MAX_MB");
        c.files ? common::set_env("LOG_FILES", *c.files) : common::unset_env("LOG_FILES");
        std::vector<std::string> warnings;
        const auto s = read(warnings);
        EXPECT_EQ(s.log_limits.max_bytes, c.max_bytes);
        EXPECT_EQ(s.log_limits.files, c.kept_files);
        // Fatal, because the loop below indexes both lists. It ends the whole test and not just
        // this case.
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
        }
    }
    // Both at fault at once, to compare the full wording: it gives the range, the value found and
    // the default used in its place, in megabytes and not in bytes.
    common::set_env("LOG_MAX_MB", "ten");
    common::set_env("LOG_FILES", "0");
    std::vector<std::string> warnings;
    read(warnings);
    EXPECT_EQ(warnings,
              (Ips{"LOG_MAX_MB must be a number of megabytes above 0 and at most 1000000, such as 10 or 0.5; "
                   "got 'ten'; using 10",
                   "LOG_FILES must be a whole number from 1 to 100; got '0'; using 5"}));
}

// Each warning keeps what is wrong apart from what to do, so that sync --check
// shows them on lines of their own (an entry or value holding ": " whole) and
// fails on those that spoil uploads.
TEST_F(ReadSettings, WarningsTellTheirTextFixAndWhetherTheySpoilUploads) {
    using Seen = std::tuple<std::string, std::string, bool>;  // text, fix, spoils uploads
    // Gives the third member of Seen a readable name in the table; !spoils marks a warning that
    // leaves uploads working.
    const bool spoils = true;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<Seen> warnings;
    };
    // Above the limit of 4096 bytes, and short enough for an environment variable on Windows.
    const std::string long_path(5000, 'p');
    // The first case gives two warnings: one for the entry and one because no usable entry is
    // left. In the case with '&' and '#' both characters are explained in a single warning. A log
    // limit has nothing to be put right beyond its text, so its fix is empty. The trust store case
    // is left out on Windows.
    const std::vector<Case> cases = {
        {"an entry holding ': '",
         {{"DEVICE_IP", "192.168.1.5: 4370"}},
         {{"DEVICE_IP entry '192.168.1.5: 4370' is neither an IPv4 address nor a host name",
           "separate several addresses with commas, not blanks; no workers are started for it", spoils},
          {"no DEVICE_IP entry is usable (1 given)",
           "sync has no terminal to watch until they are fixed in .env", !spoils}}},
        {"an entry listed again",
         {{"DEVICE_IP", "127.0.0.1, 127.0.0.1"}},
         {{"DEVICE_IP lists '127.0.0.1' more than once",
           "it is watched once; remove the repeat from DEVICE_IP (two watchers of one terminal upload every "
           "punch twice)",
           spoils}}},
        {"the example key",
         {{"API_KEY", "your-key"}},
         {{"API_KEY is still the example value 'your-key' of .env.example", "set API_KEY=<your key> in .env",
           spoils}}},
        {"an account path far too long",
         {{"INSPATH", long_path}},
         {{"INSPATH is too long (5000 bytes; an account path is a few dozen characters)",
           "no service takes an upload address that long, so every upload would fail; correct INSPATH in "
           ".env "
           "(a quote closed many lines later takes those lines into the value)",
           spoils}}},
        {"no account path",
         {{"INSPATH", ""}},
         {{"INSPATH is empty or not set",
           "uploads name no account on the service; set INSPATH=<your account path> in .env", !spoils}}},
        {"an account path the query would cut",
         {{"INSPATH", "north&b#2"}},
         {{"INSPATH holds characters that change the request: '&' starts another query parameter, so the "
           "service reads the account path only up to it; '#' starts a fragment, which is never sent, so the "
           "account path is cut there",
           "it is sent as written, unescaped; check the account path with the service and correct INSPATH in "
           ".env",
           spoils}}},
        {"a key with a blank at its end",
         {{"API_KEY", "k3y "}},
         {{"API_KEY begins or ends with a blank, which is lost on the way to the service",
           "remove the blanks around the key in .env (inside the quotes too)", spoils}}},
        {"a log limit holding ': '",
         {{"LOG_FILES", "1: 2"}},
         {{"LOG_FILES must be a whole number from 1 to 100; got '1: 2'; using 5", "", !spoils}}},
#ifndef _WIN32
        {"a trust store that is not there",
         {{"CURL_CA_BUNDLE", "/no/such/ca.pem"}},
         {{"CURL_CA_BUNDLE names '/no/such/ca.pem', which does not exist",
           "set it to a PEM file of the CA certificates to trust, or remove it to use the system's trust "
           "store; until then every upload fails",
           spoils}}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // A sound site first, then the variables of the case on top. The order matters: the other
        // way round these lines would overwrite the value being tested.
        common::set_env("DEVICE_IP", "127.0.0.1");
        common::set_env("INSPATH", "a");
        common::set_env("API_KEY", "k");
        for (const auto& [key, value] : c.environment) common::set_env(key, value);
        std::vector<Seen> seen;
        // Takes the parts of the warning and not line(), which would join text and fix and so hide
        // a wrong split between them.
        syncsvc::read_settings("/x", [&seen](const common::Warning& w) {
            seen.emplace_back(w.text, w.fix, w.effect == common::Warning::Effect::spoils_uploads);
        });
        EXPECT_EQ(seen, c.warnings);
    }
}

// The third character is a full-width seven, which is a digit in Unicode but not in ASCII. Such a
// port is refused with an exception and isn't replaced by 4370, unlike a malformed log limit,
// which falls back to its default.
TEST_F(ReadSettings, BadPortStopsStartUp) {
    common::set_env("DEVICE_PORT", "43７0");
    EXPECT_THROW(syncsvc::read_settings("/x"), common::SettingsError);
}

// Terminals without a port are a warning, because the rest of the program can run without the
// receiver. A port without a usable terminal is an error, and so is a bind address given as a
// name.
TEST_F(ReadSettings, PushSettingsTheirDefaultsWarningsAndErrors) {
    struct Case {
        const char* name;
        std::optional<std::string> port, devices, bind;
        // Results when it does not throw: the port, the terminals let in, the address bound.
        std::optional<int> want_port;
        // For a case that ends in an error, this and the other expected results are left empty and
        // aren't compared.
        Ips want_devices;
        std::string want_bind;
        std::vector<std::string> warnings;
        const char* error;  // part of the SettingsError's text, nullptr: none
    };
    const std::vector<Case> cases = {
        {"nothing set: no receiver", {}, {}, {}, {}, {}, "0.0.0.0", {}, nullptr},
        {"an empty PUSH_PORT is none", " ", {}, {}, {}, {}, "0.0.0.0", {}, nullptr},
        {"port and terminals",
         " 8081 ",
         "127.0.0.5, terminal-2.lan,127.0.0.5",
         "127.0.0.1",
         8081,
         {"127.0.0.5", "terminal-2.lan"},
         "127.0.0.1",
         {"PUSH_DEVICES lists '127.0.0.5' more than once: it is let in once; remove the repeat from "
          "PUSH_DEVICES"},
         nullptr},
        {"an entry with a port is named with the right fix",
         "8081",
         "127.0.0.5:4370, 127.0.0.6",
         {},
         8081,
         {"127.0.0.6"},
         "0.0.0.0",
         {"PUSH_DEVICES entry '127.0.0.5:4370' is neither an IPv4 address nor a host name: write the address "
          "alone, without a port: a pushing terminal is known by its address; that terminal is not let in"},
         nullptr},
        {"terminals without a port",
         {},
         "127.0.0.5",
         {},
         {},
         {"127.0.0.5"},
         "0.0.0.0",
         {"PUSH_DEVICES is set but PUSH_PORT is not: no receiver listens, so the punches those terminals "
          "push "
          "reach no one; set PUSH_PORT=<the port entered in the terminals' cloud server setting> in .env"},
         nullptr},
        {"a port without terminals",
         "8081",
         {},
         {},
         {},
         {},
         "",
         {},
         "PUSH_PORT is set but PUSH_DEVICES names"},
        {"a port whose terminals are all unusable",
         "8081",
         "http://x",
         {},
         {},
         {},
         "",
         {},
         "(none of its entries is usable)"},
        {"no port number", "80a", "127.0.0.5", {}, {}, {}, "", {}, "PUSH_PORT"},
        {"a bind address that is a name", "8081", "127.0.0.5", "localhost", {}, {}, "", {}, "PUSH_BIND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set_site();
        // An empty optional leaves the variable unset, which is a different input from the case
        // whose port is a blank.
        if (c.port) common::set_env("PUSH_PORT", *c.port);
        if (c.devices) common::set_env("PUSH_DEVICES", *c.devices);
        if (c.bind) common::set_env("PUSH_BIND", *c.bind);
        std::vector<std::string> warnings;
        // An expected error is settled here and the loop moves on. A start that wasn't refused is
        // recorded as a failure of this case, and the later cases still run.
        if (c.error != nullptr) {
            const auto error = refusal(warnings);
            if (!error) {
                ADD_FAILURE() << "no settings error";
            } else {
                EXPECT_NE(error->find(c.error), std::string::npos) << *error;
            }
            continue;
        }
        const syncsvc::Settings s = read(warnings);
        EXPECT_EQ(s.push.port, c.want_port);
        // The receiver is on exactly when a port was read; the list of terminals has no say in it.
        EXPECT_EQ(s.push.enabled(), c.want_port.has_value());
        EXPECT_EQ(s.push.devices, c.want_devices);
        EXPECT_EQ(s.push.bind, c.want_bind);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// The site page: none by default, this PC alone unless bound elsewhere, and
// never open to a network without STATUS_ALLOW naming who may look.
TEST_F(ReadSettings, StatusPageSettingsTheirDefaultsWarningsAndErrors) {
    struct Case {
        const char* name;
        std::optional<std::string> port, bind, allow;
        std::optional<int> want_port;
        std::string want_bind;
        Ips want_allow;
        std::string want_address;
        std::vector<std::string> warnings;
        const char* error;  // part of the SettingsError's text, nullptr: none
    };
    const std::vector<Case> cases = {
        {"nothing set: no page", {}, {}, {}, {}, "127.0.0.1", {}, "http://127.0.0.1:0/", {}, nullptr},
        {"a port alone: this PC",
         " 8080 ",
         {},
         {},
         8080,
         "127.0.0.1",
         {},
         "http://127.0.0.1:8080/",
         {},
         nullptr},
        {"a LAN address with who may look",
         "8080",
         "192.168.1.10",
         "192.168.1.50, desk-2.lan, 192.168.1.50, x:y",
         8080,
         "192.168.1.10",
         {"192.168.1.50", "desk-2.lan"},
         "http://192.168.1.10:8080/",
         {"STATUS_ALLOW lists '192.168.1.50' more than once: remove the repeat from STATUS_ALLOW",
          "STATUS_ALLOW entry 'x:y' is neither an IPv4 address nor a host name: write the address alone, "
          "without a port; that address may not look at the site page"},
         nullptr},
        {"all addresses: the page's address is this PC's own",
         "8080",
         "0.0.0.0",
         "192.168.1.50",
         8080,
         "0.0.0.0",
         {"192.168.1.50"},
         "http://127.0.0.1:8080/",
         {},
         nullptr},
        {"an address that cannot reach this PC alone is named",
         "8080",
         {},
         "192.168.1.50",
         8080,
         "127.0.0.1",
         {"192.168.1.50"},
         "http://127.0.0.1:8080/",
         {"STATUS_ALLOW names 192.168.1.50, which cannot reach a page on 127.0.0.1 (this PC alone): set "
          "STATUS_BIND to this PC's address on that network to let it look"},
         nullptr},
        {"who may look without a page",
         {},
         {},
         "192.168.1.50",
         {},
         "127.0.0.1",
         {"192.168.1.50"},
         "http://127.0.0.1:0/",
         {"STATUS_ALLOW is set but STATUS_PORT is not: there is no site page; set STATUS_PORT=<a free port, "
          "such as 8080> in .env to serve it"},
         nullptr},
        {"a network without STATUS_ALLOW",
         "8080",
         "192.168.1.10",
         {},
         {},
         "",
         {},
         "",
         {},
         "STATUS_ALLOW names none that may look"},
        {"a network whose STATUS_ALLOW is all unusable",
         "8080",
         "0.0.0.0",
         "http://x",
         {},
         "",
         {},
         "",
         {},
         "(none of its entries is usable)"},
        {"no port number", "80 80", {}, {}, {}, "", {}, "", {}, "STATUS_PORT"},
        {"a bind address that is a name", "8080", "localhost", {}, {}, "", {}, "", {}, "STATUS_BIND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Without the site, the warnings about an empty path and key would be mixed in with those
        // compared below.
        set_site();
        if (c.port) common::set_env("STATUS_PORT", *c.port);
        if (c.bind) common::set_env("STATUS_BIND", *c.bind);
        if (c.allow) common::set_env("STATUS_ALLOW", *c.allow);
        std::vector<std::string> warnings;
        if (c.error != nullptr) {
            const auto error = refusal(warnings);
            if (!error) {
                ADD_FAILURE() << "no settings error";
            } else {
                EXPECT_NE(error->find(c.error), std::string::npos) << *error;
            }
            continue;
        }
        const syncsvc::Settings s = read(warnings);
        EXPECT_EQ(s.status_page.port, c.want_port);
        EXPECT_EQ(s.status_page.bind, c.want_bind);
        EXPECT_EQ(s.status_page.allow, c.want_allow);
        EXPECT_EQ(s.status_page.address(), c.want_address);
        // The full texts in their order, so an extra warning fails the case just as a missing one
        // does.
        EXPECT_EQ(warnings, c.warnings);
    }
    // The push receiver's port is not the page's.
    SetUp();
    // Both settings are sound by themselves, and just the shared port is wrong. set_site isn't
    // called, so there are warnings about the path and the key as well, but this check looks at
    // the error's text alone.
    common::set_env("PUSH_PORT", "8081");
    common::set_env("PUSH_DEVICES", "127.0.0.5");
    common::set_env("STATUS_PORT", "8081");
    std::vector<std::string> warnings;
    EXPECT_EQ(refusal(warnings),
              "STATUS_PORT and PUSH_PORT are both 8081: give the site page a port of its own, such as 8080");
}

}  // namespace
