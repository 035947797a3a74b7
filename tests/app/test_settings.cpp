/*
 * Exercises reading and writing of the program's settings against a real QSettings store in the
 * test process's configuration folder. The fixture empties that store before and after a test,
 * because the tests share it. Store puts raw values in behind the settings functions, and FileText
 * shows what actually reached the file, so both directions can be checked apart from each other.
 * Further tests cover how keys are obtained from the settings table, how the time synchronisation
 * takes over its servers, and how systemd credentials take precedence for secrets.
 */
#include "cp1250.h"
#include "ox_time_sync.h"
#include "settings_store.h"
#include "test_environment.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace celloblip {
namespace {

// Each test starts from an empty store in the test process's own folder.
class SettingsStore : public testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("CelloBlip"));
        store.clear();
        // Flushed at once, so the next QSettings object and FileText see the change.
        store.sync();
    }
    // Writes raw text, as a hand-edited file would hold it.
    static void Store(const char* name, const QVariant& value) {
        // Goes past WriteSetting, so a test can store what that would refuse or not produce, such
        // as an empty text or a map.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("CelloBlip"));
        store.setValue(QString::fromLatin1(name), value);
        store.sync();
    }
    static QString FileText() {
        QFile file(test::ConfigHome() + QStringLiteral("/CelloBlip.conf"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(SettingsStore, EmptyStoreGivesEveryDefault) {
    const struct {
        SettingKey key;
        const char* value;
    } strings[] = {
        {"cello1_comport", "COM1"},
        {"cello2_comport", "COM1"},
        {"cello3_comport", "COM1"},
        {"cello1_baud", "115200"},
        {"cello2_baud", "115200"},
        {"cello3_baud", "115200"},
        {"cello1_tel", ""},
        {"cello2_tel", ""},
        {"cello3_tel", ""},
        {"server_ip", "127.0.0.1"},
        {"cello2php", "127.0.0.1"},
        {"php2cello", "127.0.0.1"},
        {"time_servers", kDefaultTimeServers},
        {"time_script", ""},
        {"http_timeout_s", "30"},
        {"list_poll_s", "10"},
        {"list_slow_poll_s", "60"},
        {"list_max_lines", "1000"},
        {"list_max_bytes", "4194304"},
        {"forward_charset", "cp1250"},
        {"report_script", ""},
        {"delivery_reports", "0"},
        {"max_parts", "10"},
        {"extra_ports", ""},
        {"modem_log", ""},
        {"status_listen", ""},
        {"api_token", ""},
        {"request_secret", ""},
        {"outbox_keep_days", "7"},
        {"request_ids", "0"},
        {"cello1_imei", ""},
        {"cello2_imei", ""},
        {"cello3_imei", ""},
        {"radio_reset_after_s", "60"},
        {"reset_with_reboot", "0"},
        {"failover_after_s", "0"},
        {"device0_policy", "first"},
        {"ussd_interval_h", "24"},
        {"ussd_script", ""},
        {"notify_devices", "1"},
        {"list_ttl_s", "0"},
        {"webhook_url", ""},
        {"webhook_events", ""},
        {"cello1_pin", ""},
        {"cello1_ussd", ""},
        {"cello1_daily_limit", "0"},
        {"cello1_monthly_limit", "0"},
        {"cello2_pin", ""},
        {"cello2_ussd", ""},
        {"cello2_daily_limit", "0"},
        {"cello2_monthly_limit", "0"},
        {"cello3_pin", ""},
        {"cello3_ussd", ""},
        {"cello3_daily_limit", "0"},
        {"cello3_monthly_limit", "0"},
    };
    for (const auto& s : strings) {
        SCOPED_TRACE(s.key.Name());
        EXPECT_EQ(ReadSetting(s.key), s.value);
    }
    const struct {
        BoolSettingKey key;
        bool value;
    } booleans[] = {
        {"HideOnStart", false},  {"cbxCello2", false},    {"cbxCello3", false},
        {"cbxBlip", true},       {"cbxSMS", true},        {"cbxMail", false},
        {"cbxNET", false},       {"cello1_hangup", true}, {"cello2_hangup", true},
        {"cello3_hangup", true},
    };
    for (const auto& b : booleans) {
        SCOPED_TRACE(b.key.Name());
        EXPECT_EQ(ReadSettingBool(b.key), b.value);
    }
    // The 55 texts and 10 booleans above must add up to the size of the settings table, so a
    // setting added there without a line here fails the test.
    EXPECT_EQ(kSettingCount, std::size(strings) + std::size(booleans));
    EXPECT_FALSE(QFile::exists(test::ConfigHome() + QStringLiteral("/CelloBlip.conf")))
        << "reading must not create the store";
}

TEST_F(SettingsStore, WritesGoToTheUsersConfigFile) {
    EXPECT_TRUE(WriteSetting("cello2_comport", "/dev/ttyUSB1"));
    // These values are the opposite of the defaults, true for cbxBlip and false for cbxMail, so
    // reading them back proves that they were stored.
    EXPECT_TRUE(WriteSettingBool("cbxBlip", false));
    EXPECT_TRUE(WriteSettingBool("cbxMail", true));
    EXPECT_EQ(ReadSetting("cello2_comport"), "/dev/ttyUSB1");
    EXPECT_FALSE(ReadSettingBool("cbxBlip"));
    EXPECT_TRUE(ReadSettingBool("cbxMail"));
    const QString text = FileText();
    // The stored form matters, not just the value read back: a file with cbxBlip=false would read
    // as the default, true.
    EXPECT_TRUE(text.contains(QStringLiteral("cbxBlip=0"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("cbxMail=1"))) << text.toStdString();
}

TEST_F(SettingsStore, CodePageTextAndSeparatorsSurvive) {
    // Characters such as the semicolon, comma and quote can have a meaning of their own in INI
    // text, and the Polish letters are single bytes in code page 1250; both must come back byte
    // for byte.
    const std::string polish = Utf16ToCp1250(u"Zażółć gęślą jaźń; a=b, \"c\" #d");
    EXPECT_TRUE(WriteSetting("cello1_tel", polish));
    EXPECT_EQ(ReadSetting("cello1_tel"), polish);
    // The servers are separated by a semicolon; cut there, the list would lose its second server.
    EXPECT_TRUE(WriteSetting("time_servers", "ntp1.lan;ntp2.lan:1123"));
    EXPECT_EQ(ReadSetting("time_servers"), "ntp1.lan;ntp2.lan:1123");
}

// Secrets are compared with what others send as UTF-8: every letter kept,
// also one the code page lacks.
TEST_F(SettingsStore, SecretsReadAsUtf8KeepEveryLetter) {
    // The Cyrillic letter at the end is not in code page 1250: the UTF-8 read keeps it, the code
    // page read turns it into a question mark.
    Store("request_secret", QStringLiteral(u"sekret-żółw-ж"));
    EXPECT_EQ(ReadSettingUtf8(settings_keys::kRequestSecret), "sekret-żółw-ж");
    EXPECT_EQ(ReadSetting(settings_keys::kRequestSecret), Utf8ToCp1250("sekret-żółw-?"));
    EXPECT_EQ(ReadSettingUtf8(settings_keys::kApiToken), "") << "the default";
}

TEST_F(SettingsStore, BooleanThatIsNoWholeNumberReadsAsTheDefault) {
    const struct {
        const char* stored;
        std::optional<bool> read; // nothing: the default
    } cases[] = {
        {"0", false},
        {"1", true},
        {"7", true},
        {"-1", true},
        {" 1 ", true},
        {"true", std::nullopt},
        {"false", std::nullopt},
        {"yes", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"0x1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The same text goes to two settings with opposite defaults, which tells a default from a
        // fixed result: "yes" must read as true for the first and false for the second, while "7"
        // must read as true for both.
        Store("cbxBlip", QString::fromLatin1(c.stored)); // default true
        Store("cbxMail", QString::fromLatin1(c.stored)); // default false
        EXPECT_EQ(ReadSettingBool("cbxBlip"), c.read.value_or(true));
        EXPECT_EQ(ReadSettingBool("cbxMail"), c.read.value_or(false));
    }
}

TEST_F(SettingsStore, ValueOfAnotherShapeReadsAsTheDefault) {
    // A map is no string (an unquoted comma is: it reads as written).
    Store("server_ip", QVariantMap{{QStringLiteral("a"), 1}});
    EXPECT_EQ(ReadSetting("server_ip"), "127.0.0.1");
}

TEST_F(SettingsStore, EmptyWritesChangeNothing) {
    ASSERT_TRUE(WriteSetting("server_ip", "http://gate.lan/blip.php"));
    EXPECT_FALSE(WriteSetting("server_ip", ""));
    EXPECT_EQ(ReadSetting("server_ip"), "http://gate.lan/blip.php");
    EXPECT_FALSE(WriteRegString("", "x"));
    EXPECT_FALSE(WriteRegBool("", true));
    EXPECT_FALSE(WriteRegString("server_ip", "x", ""));
    EXPECT_EQ(ReadRegString("", "fallback"), "fallback");
    EXPECT_EQ(ReadRegString("server_ip", "fallback", ""), "fallback");
    // The table's default for cbxMail is false, so this true comes from the fallback passed in.
    EXPECT_TRUE(ReadRegBool("cbxMail", true, ""));
}

// A name the table lacks, or of the other type, fails the build (the key is
// made at compile time); names made at run time are not keys at all.
static_assert(!std::is_convertible_v<std::string, SettingKey>);

TEST_F(SettingsStore, KeysComeOnlyFromTheTable) {
    EXPECT_STREQ(settings_keys::Device(2).comPort.Name(), "cello2_comport");
    EXPECT_STREQ(settings_keys::Device(3).hangUp.Name(), "cello3_hangup");
    // Device numbers run from 1 to 3, so both neighbours of the range and a negative number are
    // refused.
    for (int device : {0, 4, -1})
        EXPECT_THROW(settings_keys::Device(device), std::out_of_range) << device;
    EXPECT_STREQ(SettingKey::FromTable(FindSetting("server_ip")).Name(), "server_ip");
    EXPECT_THROW(BoolSettingKey::FromTable(FindSetting("server_ip")), std::invalid_argument);
    // Name and type agree with a real entry, yet it is refused: a definition made elsewhere does
    // not become a key.
    const SettingDef stranger{"server_ip", TSettingType::String, ""};
    EXPECT_THROW(SettingKey::FromTable(stranger), std::invalid_argument);
    EXPECT_THROW(FindSetting("no_such_setting"), std::out_of_range);
}

TEST_F(SettingsStore, TimeSyncTakesItsServersAndScript) {
    TOxTimeSync sync;
    ApplyTimeSyncSettings(sync);
    EXPECT_EQ(sync.TimeServerList(), TOxTimeSync::DefaultTimeServerList());
    EXPECT_TRUE(sync.PHPsyncList().empty());

    // Splitting at semicolons gives three pieces: the first loses its blanks, the blank middle one
    // is dropped, and the colons of the bracketed IPv6 address do not split it.
    WriteSetting("time_servers", " ntp1.lan ; ;[fd00::1]:1123");
    WriteSetting("time_script", "http://gate.lan/time.php");
    // Applying again replaces the default servers and does not add to them.
    ApplyTimeSyncSettings(sync);
    EXPECT_EQ(sync.TimeServerList(), (std::vector<std::string>{"ntp1.lan", "[fd00::1]:1123"}));
    EXPECT_EQ(sync.PHPsyncList(), std::vector<std::string>{"http://gate.lan/time.php"});
}

} // namespace
} // namespace celloblip

namespace celloblip {
namespace {

// A service's secrets from systemd's credentials win over the file; other
// settings, and secrets without a credential, come from the file.
TEST_F(SettingsStore, SecretsComeFromSystemdCredentialsFirst) {
    QTemporaryDir credentials;
    ASSERT_TRUE(credentials.isValid());
    // systemd hands a service its credentials as files in the folder that CREDENTIALS_DIRECTORY
    // names. The line break after the token must not become part of it; status_listen gets a file
    // as well, to show that such a file is ignored for a setting that is no secret.
    for (const auto& [name, text] :
         {std::pair{"api_token", "0123456789abcdefXYZ\n"}, std::pair{"cello2_pin", "1234"},
          std::pair{"status_listen", "0.0.0.0:1"}}) {
        QFile file(credentials.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file closes at the end of each turn, so its contents are on disk before the reads
        // below.
        file.write(text);
    }
    Store("api_token", QStringLiteral("from-the-settings-file-1234"));
    Store("request_secret", QStringLiteral("secret-in-the-settings-file"));
    qputenv("CREDENTIALS_DIRECTORY", credentials.path().toLocal8Bit());
    EXPECT_EQ(ReadSetting(settings_keys::kApiToken), "0123456789abcdefXYZ");
    EXPECT_EQ(ReadSetting(settings_keys::Device(2).pin), "1234");
    EXPECT_EQ(ReadSetting(settings_keys::kRequestSecret), "secret-in-the-settings-file");
    EXPECT_EQ(ReadSetting(settings_keys::kStatusListen), "") << "not a secret";
    // Reached even when an EXPECT above fails. Left set, the variable would point later tests in
    // this process to a folder that no longer exists.
    qunsetenv("CREDENTIALS_DIRECTORY");
    // The same key now gives the file's value, so the source is chosen at the time of reading and
    // not kept from the first read.
    EXPECT_EQ(ReadSetting(settings_keys::kApiToken), "from-the-settings-file-1234");
}

} // namespace
} // namespace celloblip
