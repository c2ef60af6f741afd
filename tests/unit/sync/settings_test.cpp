#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/service_url.hpp"
#include "common/settings.hpp"
#include "syncsvc/settings.hpp"

namespace {

using Ips = std::vector<std::string>;

TEST(SplitDeviceIps, TrimsDropsEmptyPiecesKeepsOrderAndRepeats) {
    const std::vector<std::pair<std::string, Ips>> cases = {
        {"", {}},
        {" , ,", {}},
        {"10.0.0.5", {"10.0.0.5"}},
        {"  10.0.0.5 ,, \t10.0.0.6 ,,", {"10.0.0.5", "10.0.0.6"}},
        {"b,a,b", {"b", "a", "b"}},
    };
    for (const auto& [text, ips] : cases) EXPECT_EQ(syncsvc::split_device_ips(text), ips) << "'" << text << "'";
}

class ReadSettings : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"DEVICE_IP", "DEVICE_PORT", "INSPATH", "API_KEY"}) common::unset_env(key);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ReadSettings, DefaultsWhenNothingIsSet) {
    const auto s = syncsvc::read_settings("/opt/sync");
    EXPECT_EQ(s.env_path, std::filesystem::path("/opt/sync/.env"));
    EXPECT_TRUE(s.device_ips.empty());
    EXPECT_EQ(s.device_port, 4370);
    EXPECT_EQ(s.api_key, "");
    EXPECT_EQ(s.api_url, std::string(common::service_base_url) + "/?insPath=");
}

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

TEST_F(ReadSettings, BadPortStopsStartUp) {
    common::set_env("DEVICE_PORT", "43７0");
    EXPECT_THROW(syncsvc::read_settings("/x"), common::SettingsError);
}

}  // namespace
