#include "demo_profile.h"
#include "settings_store.h"
#include "test_environment.h"
#include "window_tools.h"

#include <gtest/gtest.h>

// The demo's profile, read back the way the gateway reads its settings. The
// test main points XDG_CONFIG_HOME at a temporary folder, which stands for
// the demo's own configuration folder here.
namespace celloblip::demo {
namespace {

TEST(DemoProfile, GatewayReadsDevicesScriptsAndStart) {
    DemoProfile profile;
    for (int i = 0; i < 3; ++i)
        profile.devices[static_cast<std::size_t>(i)] = {
            QStringLiteral("/tmp/celloblip-demo-x/cello%1").arg(i + 1),
            QStringLiteral("+4850010010%1").arg(i + 1)};
    profile.scriptBase = QStringLiteral("http://127.0.0.1:8080");
    profile.program = QStringLiteral("/opt/cello blip/celloblip");
    ASSERT_TRUE(WriteDemoProfile(test::ConfigHome(), profile));

    const struct {
        SettingKey key;
        const char* value;
    } strings[] = {
        {"cello1_comport", "/tmp/celloblip-demo-x/cello1"},
        {"cello3_comport", "/tmp/celloblip-demo-x/cello3"},
        {"cello2_tel", "+48500100102"},
        {"cello1_baud", "115200"},
        {"server_ip", "http://127.0.0.1:8080/blip.php"},
        {"cello2php", "http://127.0.0.1:8080/forward.php"},
        {"php2cello", "http://127.0.0.1:8080/smslist.php"},
        {"time_script", "http://127.0.0.1:8080/time.php"},
        {"time_servers", "127.0.0.1"},
    };
    for (const auto& s : strings)
        EXPECT_EQ(ReadSetting(s.key), s.value) << s.key.Name();
    namespace keys = settings_keys;
    for (const BoolSettingKey on : {keys::kShowCello2, keys::kShowCello3, keys::kShowBlip,
                                    keys::kShowSms, keys::Device(1).hangUp})
        EXPECT_TRUE(ReadSettingBool(on)) << on.Name();
    EXPECT_FALSE(ReadSettingBool("HideOnStart"));
    // "Start z Windows": the devices start as soon as the gateway is up.
    EXPECT_TRUE(AutostartEntryExists(QStringLiteral("CelloBlip")));
}

} // namespace
} // namespace celloblip::demo
