#include "common/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/setting_names.hpp"

namespace {

namespace fs = std::filesystem;

class EnvFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("al-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& content) {
        const fs::path path = dir_ / ".env";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
};

struct Case {
    const char* what;
    std::string content;  // entries use the names ST_A, ST_B, ...
    std::map<std::string, std::optional<std::string>> expected;
    std::vector<std::string> warnings;  // "line: text" fragments, in order
};

TEST_F(EnvFile, ReadsEntriesLikeCommonDotenvReaders) {
    const std::vector<Case> cases = {
        {"plain, blanks around name and value",
         "ST_A=1\n  ST_B =  two words  \n",
         {{"ST_A", "1"}, {"ST_B", "two words"}},
         {}},
        {"comments, blank lines, CRLF and a BOM",
         "\xEF\xBB\xBF# head\r\n\r\nST_A=x\r\n   # indented\r\n",
         {{"ST_A", "x"}},
         {}},
        {"export prefix", "export ST_A=1\nexport\tST_B=2\n", {{"ST_A", "1"}, {"ST_B", "2"}}, {}},
        {"inline comment needs a blank before #",
         "ST_A=abc # note\nST_B=a#b\n",
         {{"ST_A", "abc"}, {"ST_B", "a#b"}},
         {}},
        {"empty value", "ST_A=\nST_B= # only a comment\n", {{"ST_A", ""}, {"ST_B", ""}}, {}},
        {"double quotes keep blanks and # and decode escapes",
         "ST_A=\"  a # b  \"\nST_B=\"x\\\"y\\\\z\\n\" # c\n",
         {{"ST_A", "  a # b  "}, {"ST_B", "x\"y\\z\n"}},
         {}},
        {"single quotes are literal", "ST_A='a\\nb \"q\"'\n", {{"ST_A", "a\\nb \"q\""}}, {}},
        {"a quoted value may span lines",
         "ST_A=\"one\ntwo\"\nST_B=3\n",
         {{"ST_A", "one\ntwo"}, {"ST_B", "3"}},
         {}},
        {"a value over several lines, one ending in a backslash",
         "ST_A=\"one\\\ntwo\nthree\" # c\nST_B='x\ny'\n",
         {{"ST_A", "one\\\ntwo\nthree"}, {"ST_B", "x\ny"}},
         {}},
        {"equals sign inside the value", "ST_A=a=b=c\n", {{"ST_A", "a=b=c"}}, {}},
        {"the last entry of a name wins", "ST_A=1\nST_A=2\n", {{"ST_A", "2"}}, {}},
        {"UTF-8 passes unchanged",
         "ST_A=Zo\xC3\xAB \xE2\x9A\xA0\n",
         {{"ST_A", "Zo\xC3\xAB \xE2\x9A\xA0"}},
         {}},
        {"line without =",
         "ST_A=1\njust words\nST_B=2\n",
         {{"ST_A", "1"}, {"ST_B", "2"}},
         {":2: expected NAME=VALUE"}},
        {"bad names",
         "1ST=x\nST-A=y\n=z\nST_B=ok\n",
         {{"ST_A", std::nullopt}, {"ST_B", "ok"}},
         {":1: '1ST' is not a valid", ":2: 'ST-A' is not a valid", ":3: '' is not a valid"}},
        {"a line in a Windows code page (ANSI) is skipped, the others are read",
         "ST_A=d\xE9mo\nST_B=ok\n",
         {{"ST_A", std::nullopt}, {"ST_B", "ok"}},
         {":1: not UTF-8 text (saved in a Windows code page?); line skipped: save .env as UTF-8"}},
        {"unbalanced quote skips only its own line",
         "ST_A=\"open\nST_B=2\n",
         {{"ST_A", std::nullopt}, {"ST_B", "2"}},
         {":1: no closing \" quote for the value of ST_A"}},
        {"text after the closing quote",
         "ST_A='a' b\nST_B=2\n",
         {{"ST_A", std::nullopt}, {"ST_B", "2"}},
         {":1: unexpected text 'b' after the closing quote of ST_A"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh names per case: the process environment keeps what earlier cases set.
        const std::string suffix = "_" + std::to_string(round++);
        std::string content = c.content;
        for (const char* base : {"ST_A", "ST_B"}) {
            for (std::size_t at = content.find(base); at != std::string::npos;
                 at = content.find(base, at + 1)) {
                content.insert(at + 4, suffix);
            }
        }
        std::vector<std::string> warnings;
        const fs::path path = write(content);
        ASSERT_TRUE(
            common::load_env_file(path, [&](const common::Warning& w) { warnings.push_back(w.line()); }));
        for (const auto& [name, value] : c.expected) {
            EXPECT_EQ(common::get_env(name + suffix), value) << name;
        }
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind(path.string() + c.warnings[i], 0), 0u) << warnings[i];
        }
    }
}

TEST(SettingNames, AMisspeltNameIsNamedWithTheOneMeantAndOthersAreLeftAlone) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"DEVICE_IP", std::nullopt},                                     // known
        {"DEVCE_IP", "DEVICE_IP"},                                       // a letter missing
        {"DEVCIE_IP", "DEVICE_IP"},                                      // two letters swapped
        {"DEVICE_PORTS", "DEVICE_PORT"},                                 // one added
        {"INSPAHT", "INSPATH"},                                          // swapped at the end
        {"LOG_FILE", "LOG_FILES"},                                       // the nearest of several names
        {"PUSH_DEVICE", "PUSH_DEVICES"}, {"HTTPS_PROXY", std::nullopt},  // another program's setting
        {"DEVICES", std::nullopt},                                       // too far from every name
        {"APIKEY_X", std::nullopt},                                      // three away from API_KEY
    };
    for (const auto& [name, meant] : cases) EXPECT_EQ(common::meant_setting_name(name), meant) << name;
#ifdef _WIN32
    EXPECT_EQ(common::meant_setting_name("device_ip"), std::nullopt) << "Windows ignores the case";
#else
    EXPECT_EQ(common::meant_setting_name("device_ip"), "DEVICE_IP");
#endif
}

TEST_F(EnvFile, AMisspeltSettingIsNamedWithItsLineAndStillLoaded) {
    std::vector<std::string> warnings;
    const fs::path path = write("# site\nDEVCE_IP=127.0.0.1\nST_OTHER_TOOL=1\n");
    ASSERT_TRUE(common::load_env_file(path, [&](const common::Warning& w) { warnings.push_back(w.line()); }));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], path.string() + ":2: DEVCE_IP is not a setting; did you mean DEVICE_IP?");
    common::unset_env("DEVCE_IP");
    common::unset_env("ST_OTHER_TOOL");
}

TEST_F(EnvFile, EnvironmentWinsOverTheFile) {
    common::set_env("ST_WINS", "from-env");
    common::set_env("ST_EMPTY_WINS", "");
    ASSERT_TRUE(common::load_env_file(write("ST_WINS=from-file\nST_EMPTY_WINS=x\nST_NEW=new\n"), nullptr));
    EXPECT_EQ(common::get_env("ST_WINS"), "from-env");
    EXPECT_EQ(common::get_env("ST_EMPTY_WINS"), "");
    EXPECT_EQ(common::get_env("ST_NEW"), "new");
}

TEST_F(EnvFile, MissingFileIsReportedNotThrown) {
    EXPECT_FALSE(common::load_env_file(dir_ / "nothing-here", nullptr));
    EXPECT_FALSE(common::load_env_file(dir_, nullptr));  // a folder is no settings file
}

// Notepad's "Unicode" and PowerShell 5's > write UTF-16: every name would be garbled.
TEST_F(EnvFile, AFileSavedAsUtf16IsRefusedWithTheFix) {
    const std::string le = std::string(
        "S\0T\0_\0A\0=\0"
        "1\0\n\0",
        14);
    const struct {
        std::string content;
        std::string encoding;
    } cases[] = {
        {"\xFF\xFE" + le, "UTF-16 LE"},
        {le, "UTF-16 LE"},
        {std::string("\xFE\xFF\0S\0T", 6), "UTF-16 BE"},
        {std::string("\0S\0T", 4), "UTF-16 BE"},
    };
    for (const auto& c : cases) {
        const fs::path path = write(c.content);
        try {
            common::load_env_file(path, nullptr);
            ADD_FAILURE() << c.encoding << " was read";
        } catch (const common::SettingsError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(path.string() + " is saved as " + c.encoding, 0), 0u)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("save it as UTF-8"), std::string::npos) << e.what();
        }
    }
}

TEST_F(EnvFile, ADotEnvSavedAsDotEnvTxtIsFound) {
    EXPECT_EQ(common::misnamed_env_file(dir_ / ".env"), std::nullopt);
    std::ofstream(dir_ / ".env.txt") << "ST_A=1\n";
    EXPECT_EQ(common::misnamed_env_file(dir_ / ".env"), dir_ / ".env.txt");
}

TEST(GetEnv, UnsetAndFallback) {
    common::unset_env("ST_UNSET");
    EXPECT_EQ(common::get_env("ST_UNSET"), std::nullopt);
    EXPECT_EQ(common::get_env_or("ST_UNSET", "4370"), "4370");
}

TEST(ParsePort, AcceptsDecimalPortsWithBlanks) {
    const std::vector<std::pair<std::string, int>> good = {
        {"4370", 4370}, {" 80 ", 80}, {"\t1\r", 1}, {"65535", 65535}, {"04370", 4370}};
    for (const auto& [text, port] : good) EXPECT_EQ(common::parse_port("DEVICE_PORT", text), port) << text;
}

TEST(ParsePort, RejectsEverythingElseNamingKeyAndText) {
    for (const std::string text :
         {"", "  ", "0", "65536", "99999999999", "-1", "+80", "43 70", "0x10", "4370a", "1e3"}) {
        try {
            common::parse_port("DEVICE_PORT", text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const common::SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find("DEVICE_PORT"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("'" + text + "'"), std::string::npos) << e.what();
        }
    }
}

TEST(ExecutableDir, IsTheFolderOfThisTestProgram) {
    const fs::path dir = common::executable_dir();
    EXPECT_TRUE(dir.is_absolute());
#ifdef _WIN32
    EXPECT_TRUE(fs::exists(dir / "common_unit_test.exe"));
#else
    EXPECT_TRUE(fs::exists(dir / "common_unit_test"));
#endif
}

TEST(DeviceAddress, IPv4AddressesAndHostNamesPassOthersAreNamedWithTheirFix) {
    const std::vector<std::string> good = {
        "192.168.1.201",
        "0.0.0.0",
        "255.255.255.255",
        "localhost",
        "a",
        "terminal-1.school.lan",
        "t1.lan",
        "terminal-1.school.lan.",
        std::string(63, 'x') + ".lan",
    };
    for (const std::string& ok : good) {
        EXPECT_EQ(common::device_address_problem(ok, true), std::nullopt) << ok;
    }
    const std::string generic = "four numbers from 0 to 255";
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"10.0.0.5:4370", "write the port in DEVICE_PORT"},
        {"http://10.0.0.5", "without 'http://' or a path"},
        {"https://t1.lan/x", "without 'https://' or a path"},
        {"a b", "separate several addresses with commas, not blanks"},
        {"10.0.0.5/24", "without a path"},
        {"256.1.1.1", generic},
        {"010.0.0.5", generic},  // a resolver might read it as octal
        {"10.0.0", generic},
        {"1.2.3.4.5", generic},
        {"-t1.lan", generic},
        {"t1-.lan", generic},
        {"t1..lan", generic},
        {"t_1.lan", generic},
        {std::string(64, 'x') + ".lan", generic},
        {".", generic},
        {"", generic},
    };
    for (const auto& [entry, fix] : bad) {
        const auto problem = common::device_address_problem(entry, true);
        ASSERT_TRUE(problem.has_value()) << "'" << entry << "'";
        EXPECT_EQ(problem->text, "is neither an IPv4 address nor a host name") << problem->line();
        EXPECT_NE(problem->fix.find(fix), std::string::npos) << "'" << entry << "': " << problem->line();
    }
    EXPECT_NE(common::device_address_problem("a b", false)->fix.find("remove the blanks"), std::string::npos);
}

TEST_F(EnvFile, CaBundleMustBeAReadableFileOfPemCertificates) {
    const fs::path pem = dir_ / "ca.pem";
    std::ofstream(pem) << "# site CA\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const fs::path key = dir_ / "ca.key";
    std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
    const fs::path empty = dir_ / "empty.pem";
    std::ofstream{empty}.close();  // an empty file
    const std::vector<std::pair<fs::path, std::optional<std::string>>> cases = {
        {pem, std::nullopt},
        {dir_ / "missing.pem", "which does not exist"},
        {dir_, "which is not a file"},
        {key, "which holds no PEM certificate (no -----BEGIN CERTIFICATE----- line)"},
        {empty, "which holds no PEM certificate (no -----BEGIN CERTIFICATE----- line)"},
    };
    for (const auto& [path, problem] : cases) {
        EXPECT_EQ(common::ca_bundle_file_problem(path), problem) << path;
    }
}

#ifndef _WIN32
TEST_F(EnvFile, CaBundleSettingNamesTheVariableAndTheFix) {
    const auto saved = common::get_env("CURL_CA_BUNDLE");
    common::unset_env("CURL_CA_BUNDLE");
    EXPECT_EQ(common::ca_bundle_problem(), std::nullopt);
    common::set_env("CURL_CA_BUNDLE", "");  // empty: the system's store, as unset
    EXPECT_EQ(common::ca_bundle_problem(), std::nullopt);
    const std::string missing = (dir_ / "missing.pem").string();
    common::set_env("CURL_CA_BUNDLE", missing);
    const common::Warning problem = common::ca_bundle_problem().value_or(common::Warning{});
    EXPECT_EQ(problem.text, "CURL_CA_BUNDLE names '" + missing + "', which does not exist");
    EXPECT_EQ(problem.fix,
              "set it to a PEM file of the CA certificates to trust, or remove it to use the system's trust "
              "store");
    if (saved) {
        common::set_env("CURL_CA_BUNDLE", *saved);
    } else {
        common::unset_env("CURL_CA_BUNDLE");
    }
}
#endif

}  // namespace
