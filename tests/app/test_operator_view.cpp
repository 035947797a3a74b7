/*
 * Works the main window the way an operator does, through the WindowTest fixture: it types into
 * fields, clicks, closes the window and plays the desktop's part. The settings tests fill the
 * dialog, call Save and look for the result in the store, in the running gateway and in the dialog
 * of a new window. The bad-value tests take the same path with one wrong field and expect the
 * store to be unchanged. The remaining tests cover the status bar message, a tray that appears
 * late and the end of the session. A new window is opened only after window.reset(), which ends
 * the life of earlier references to the form and its dialog.
 */
#include "window_fixture.h"

#include "ox_time_sync.h"
#include "settings_dialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSessionManager>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

// What the operator sees and does by hand: the settings dialog, the news
// after "Zapisz", the tray that comes late and the end of the session.
namespace celloblip::test {
namespace {

// --- Settings ---

struct GoodValues {
    std::string servers = "ntp1.example.net; 192.0.2.7";
    // Left empty here and filled by Good(), as are ports and log, which need a path from the
    // fixture.
    std::string script;
    std::string timeout = "12";
    std::string ports;
    std::string log;
};

class SettingsTest : public WindowTest {
protected:
    GoodValues Good() const {
        GoodValues values;
        values.script = "http://127.0.0.1:8/czas.php";
        values.ports = "/dev/rfcomm0; " + Path("link");
        // The log goes into the fixture's folder, which exists. A path in a missing folder would
        // be refused, as one of the bad cases shows.
        values.log = Path("modem.log");
        return values;
    }
    // Fills the widgets only; nothing is stored or applied before Save. The number of parts is
    // always 4, so it has no member in GoodValues.
    static void Type(SettingsDialog& dialog, const GoodValues& values) {
        dialog.Field("time_servers")->setText(QString::fromStdString(values.servers));
        dialog.Field("time_script")->setText(QString::fromStdString(values.script));
        dialog.Field("http_timeout_s")->setText(QString::fromStdString(values.timeout));
        dialog.Field("extra_ports")->setText(QString::fromStdString(values.ports));
        dialog.Field("modem_log")->setText(QString::fromStdString(values.log));
        dialog.Field("max_parts")->setText(QStringLiteral("4"));
    }
};

TEST_F(SettingsTest, RoundTripThroughTheWindowTakesEffectAtOnce) {
    MainWindow& form = Open();
    SettingsDialog* dialog = form.ShowSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Field("http_timeout_s")->text(), QStringLiteral("30")) << "the default";
    const GoodValues values = Good();
    Type(*dialog, values);
    ASSERT_TRUE(dialog->Save());

    EXPECT_EQ(ReadSetting("time_servers"), values.servers);
    EXPECT_EQ(ReadSetting("time_script"), values.script);
    EXPECT_EQ(ReadSetting("http_timeout_s"), "12");
    EXPECT_EQ(ReadSetting("extra_ports"), values.ports);
    EXPECT_EQ(ReadSetting("modem_log"), values.log);
    // From here on the running gateway is asked, not the store: the settings must arrive without a
    // restart. Devices 2, 3 and 4 are asked in turn, so that a setting given to the first device
    // only would be noticed.
    EXPECT_TRUE(form.gateway().Device(2)->MakeLog());
    EXPECT_EQ(form.gateway().Device(2)->LogFileName(), values.log);
    EXPECT_EQ(ReadSetting("max_parts"), "4");
    EXPECT_EQ(form.gateway().Device(3)->SMSMaxParts(), 4);
    // The text "a; b" becomes two entries, split at the semicolon and without the blank after it.
    EXPECT_EQ(form.gateway().Device(4)->ExtraPorts(), (StringList{"/dev/rfcomm0", Path("link")}));
    EXPECT_EQ(form.gateway().TimeSync().TimeServerList(),
              (StringList{"ntp1.example.net", "192.0.2.7"}));
    const auto scripts = form.gateway().TimeSync().PHPsyncList();
    // Counted instead of comparing the whole list, which may hold other scripts. Exactly 1 means
    // that the new script was added and not doubled.
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), values.script), 1);

    // A new window shows what was saved; emptied "off" settings are removed.
    window.reset();
    // form and dialog pointed into the window just destroyed, so both are fetched anew from the
    // second one.
    MainWindow& again = Open();
    dialog = again.ShowSettings();
    EXPECT_EQ(dialog->Field("time_servers")->text().toStdString(), values.servers);
    EXPECT_EQ(dialog->Field("modem_log")->text().toStdString(), values.log);
    // Unlike the time servers, of which at least one is demanded, the script and the log may be
    // empty, and Save accepts them so.
    dialog->Field("time_script")->clear();
    dialog->Field("modem_log")->clear();
    ASSERT_TRUE(dialog->Save());
    EXPECT_EQ(ReadSetting("time_script"), "");
    EXPECT_EQ(ReadSetting("modem_log"), "");
    // An empty log name has to switch logging off in the running device, not just vanish from the
    // store.
    EXPECT_FALSE(again.gateway().Device(1)->MakeLog());
    const auto left = again.gateway().TimeSync().PHPsyncList();
    EXPECT_EQ(std::count(left.begin(), left.end(), values.script), 0) << "the old script goes";
}

// Choices are drop-downs and flags check boxes; they store the values the
// gateway reads, and a new window shows them again. A stored value a list
// lacks shows as the default, as the gateway reads it.
TEST_F(SettingsTest, DropDownsAndCheckBoxesKeepTheNewSettings) {
    // Stored before the window opens, so the dialog meets a value that its list does not offer. It
    // has to show cp1250 instead of an empty choice.
    WriteSetting("forward_charset", "latin2");
    MainWindow& form = Open();
    SettingsDialog* dialog = form.ShowSettings();
    // Field gives null for a setting that is not edited as text. Such settings are reached through
    // ChoiceBox or FlagBox.
    EXPECT_EQ(dialog->Field("forward_charset"), nullptr) << "no longer a text field";
    EXPECT_EQ(dialog->ChoiceBox("forward_charset")->currentText(), QStringLiteral("cp1250"));
    EXPECT_FALSE(dialog->FlagBox("delivery_reports")->isChecked());
    EXPECT_EQ(dialog->ChoiceBox("device0_policy")->currentText(), QStringLiteral("first"));
    EXPECT_EQ(dialog->Field("failover_after_s")->text(), QStringLiteral("0"));
    // Save checks the whole dialog, so the text fields get good values too and cannot be the cause
    // of a refusal.
    Type(*dialog, Good());
    dialog->ChoiceBox("forward_charset")->setCurrentText(QStringLiteral("utf-8"));
    dialog->FlagBox("delivery_reports")->setChecked(true);
    dialog->FlagBox("reset_with_reboot")->setChecked(true);
    dialog->FlagBox("request_ids")->setChecked(true);
    dialog->ChoiceBox("device0_policy")->setCurrentText(QStringLiteral("spread"));
    dialog->Field("failover_after_s")->setText(QStringLiteral("120"));
    dialog->Field("radio_reset_after_s")->setText(QStringLiteral("90"));
    dialog->Field("ussd_interval_h")->setText(QStringLiteral("12"));
    dialog->Field("ussd_script")->setText(QStringLiteral("https://example.com/saldo.php"));
    ASSERT_TRUE(dialog->Save());
    const std::pair<const char*, const char*> stored[] = {
        {"forward_charset", "utf-8"},
        {"delivery_reports", "1"},
        {"request_ids", "1"},
        {"reset_with_reboot", "1"},
        {"device0_policy", "spread"},
        {"failover_after_s", "120"},
        {"radio_reset_after_s", "90"},
        {"ussd_interval_h", "12"},
        {"ussd_script", "https://example.com/saldo.php"}};
    // The names come from the table above at run time, so each key is looked up with FindSetting.
    // A ticked flag is stored as "1".
    for (const auto& [name, value] : stored)
        EXPECT_EQ(ReadSetting(SettingKey::FromTable(FindSetting(name))), value) << name;

    // Opening a second window proves that the values come back from the store and not from widgets
    // still in memory.
    window.reset();
    dialog = Open().ShowSettings();
    EXPECT_EQ(dialog->ChoiceBox("forward_charset")->currentText(), QStringLiteral("utf-8"));
    EXPECT_TRUE(dialog->FlagBox("delivery_reports")->isChecked());
    EXPECT_TRUE(dialog->FlagBox("reset_with_reboot")->isChecked());
    EXPECT_EQ(dialog->ChoiceBox("device0_policy")->currentText(), QStringLiteral("spread"));
    EXPECT_EQ(dialog->Field("failover_after_s")->text(), QStringLiteral("120"));
    dialog->FlagBox("delivery_reports")->setChecked(false);
    ASSERT_TRUE(dialog->Save());
    EXPECT_EQ(ReadSetting("delivery_reports"), "0");
}

// One row per fault. The name becomes the ending of the test's name, so it must be unique and made
// of letters, digits and underscores.
struct BadCase {
    const char* name;
    const char* field;
    std::string value;
    const char* message; // UTF-8, part of the text next to the field
};

class BadSetting : public SettingsTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadSetting, IsNamedNextToItsFieldAndNothingIsSaved) {
    MainWindow& form = Open();
    SettingsDialog* dialog = form.ShowSettings();
    // All fields are good at first and then one is spoilt, so that field alone can be the reason
    // for the refusal.
    Type(*dialog, Good());
    const BadCase& row = GetParam();
    dialog->Field(row.field)->setText(QString::fromStdString(row.value));
    EXPECT_FALSE(dialog->Save());
    QLabel* problem = dialog->Problem(row.field);
    // isHidden looks at the label's own state. isVisible would also depend on whether the windows
    // around it are on screen.
    EXPECT_FALSE(problem->isHidden());
    EXPECT_TRUE(problem->text().contains(QString::fromUtf8(row.message)))
        << problem->text().toStdString();
    // Good() typed 12 for the timeout, yet the store still gives the default 30. One bad field
    // keeps the good ones from being saved too.
    EXPECT_EQ(ReadSetting("http_timeout_s"), "30");
    EXPECT_EQ(ReadSetting("time_servers"), FindSetting("time_servers").defaultValue);
    for (const EditableSetting& other : kEditableSettings) {
        // The labels of all other settings must stay hidden, so the operator is led to the one
        // field that is wrong.
        if (std::string(other.key.Name()) != row.field) {
            EXPECT_TRUE(dialog->Problem(other.key.Name())->isHidden()) << other.key.Name();
        }
    }
}

// Ranges are tried one step outside their ends: 0 and 301 for 1 to 300, 256 for 1 to 255, -1 and
// 86401 for 0 to 86400. "30s" shows that a number with text after it is refused as a whole. In
// lists, the message has to name the faulty entry, such as ttyUSB0 after a good path.
INSTANTIATE_TEST_SUITE_P(
    Values, BadSetting,
    ::testing::Values(
        BadCase{"TimeoutZero", "http_timeout_s", "0", "od 1 do 300"},
        BadCase{"TimeoutTooLong", "http_timeout_s", "301", "od 1 do 300"},
        BadCase{"TimeoutNotANumber", "http_timeout_s", "30s", "od 1 do 300"},
        BadCase{"NoTimeServer", "time_servers", " ; ", "co najmniej jeden"},
        BadCase{"ServerWithBlank", "time_servers", "ntp one.pl", "ntp one.pl"},
        BadCase{"ScriptWithoutScheme", "time_script", "www.example.com/czas.php",
                "ze schematem https:// albo http://"},
        BadCase{"ScriptNotHttp", "time_script", "ftp://example.com/t", "tylko przez https://"},
        BadCase{"ScriptWithoutHost", "time_script", "http:///czas.php", "z nazwą serwera"},
        BadCase{"MaxPartsZero", "max_parts", "0", "od 1 do 255"},
        BadCase{"MaxPartsTooMany", "max_parts", "256", "od 1 do 255"},
        BadCase{"PortNotAPath", "extra_ports", "/dev/rfcomm0; ttyUSB0", "ttyUSB0"},
        BadCase{"LogRelative", "modem_log", "modem.log", "pełną ścieżkę"},
        BadCase{"LogInMissingFolder", "modem_log", "/nonexistent-celloblip/m.log",
                "Nie ma folderu"},
        BadCase{"ListPollZero", "list_poll_s", "0", "od 1 do 600"},
        BadCase{"FailoverNegative", "failover_after_s", "-1", "od 0 do 86400"},
        BadCase{"RadioResetTooLate", "radio_reset_after_s", "86401", "od 0 do 86400"},
        BadCase{"UssdIntervalZero", "ussd_interval_h", "0", "od 1 do 720"},
        BadCase{"UssdScriptWithoutScheme", "ussd_script", "example.com/u.php",
                "ze schematem https:// albo http://"},
        BadCase{"ReportScriptWithoutScheme", "report_script", "127.0.0.1/r.php",
                "ze schematem https:// albo http://"},
        BadCase{"StatusListenWithoutPort", "status_listen", "127.0.0.1", "adres i port"},
        BadCase{"StatusListenHostName", "status_listen", "example.com:8089", "adres i port"},
        BadCase{"ApiTokenShort", "api_token", "short", "Co najmniej 16"},
        BadCase{"RequestSecretWithBlank", "request_secret", "sixteen chars or more", "Bez spacji"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- News after "Zapisz" ---

// Secrets are hidden until their own button shows them; a bad field is
// marked as well as named.
TEST_F(SettingsTest, SecretsAreHiddenUntilShownAndBadFieldsMarked) {
    SettingsDialog* dialog = Open().ShowSettings();
    for (const char* secret : {"api_token", "request_secret"}) {
        SCOPED_TRACE(secret);
        QLineEdit* field = dialog->Field(secret);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        // The button is found by its name, "show_" followed by the setting's name, so each secret
        // needs a button of its own.
        auto* show =
            dialog->findChild<QToolButton*>(QStringLiteral("show_") + QString::fromLatin1(secret));
        ASSERT_NE(show, nullptr);
        // The button toggles: the first click shows the text and the second hides it again.
        show->click();
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
        show->click();
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    }
    dialog->Field("api_token")->setText(QStringLiteral("short"));
    EXPECT_FALSE(dialog->Save());
    // Five characters are fewer than the 16 demanded, so this field is marked. The other secret
    // was not edited and must stay unmarked.
    EXPECT_TRUE(dialog->Field("api_token")->property("invalid").toBool());
    EXPECT_FALSE(dialog->Field("request_secret")->property("invalid").toBool());
}

TEST_F(WindowTest, ZapiszSaysWhetherItSaved) {
    MainWindow& form = Open();
    Child<QLineEdit>("edServerIp")->setText(QStringLiteral(" http://example.com/blip.php "));
    Click("BitBtn2");
    // The blanks around the address are trimmed before it is stored, as the next check shows, and
    // the message names what was saved.
    EXPECT_EQ(form.statusBar()->currentMessage(), QStringLiteral("Zapisano: adres skryptu blip"));
    EXPECT_EQ(ReadSetting("server_ip"), "http://example.com/blip.php");
    Child<QLineEdit>("edCello2Php")->clear();
    Click("BitBtn4");
    // Only the start of the message is compared, and the old value has to survive the refused
    // save.
    EXPECT_TRUE(form.statusBar()->currentMessage().startsWith(QStringLiteral("Nie zapisano")));
    EXPECT_EQ(ReadSetting("cello2php"), "127.0.0.1");
}

// --- Tray ---

TEST_F(WindowTest, TrayIconAppearsWhenATrayComesAfterTheStart) {
    // Shared between the test and the callback. The window belongs to the fixture and may call the
    // callback after the test body has ended, when a plain local variable would be gone.
    auto tray = std::make_shared<bool>(false);
    WindowOptions options = Options();
    options.trayAvailable = [tray] { return *tray; };
    // The window looks for a tray again and again; a short interval keeps the wait below short.
    options.trayWatchInterval = std::chrono::milliseconds(20);
    MainWindow& form = Open(options);
    form.show();
    EXPECT_FALSE(Child<QSystemTrayIcon>("TrayIcon1")->isVisible());

    // Without a tray, closing the window leaves it on the taskbar.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMinimized());
    EXPECT_FALSE(form.Closed());

    *tray = true;
    // No call tells the window about the tray, so the icon can appear only through its own
    // repeated check.
    ASSERT_TRUE(WaitUntil([&] { return Child<QSystemTrayIcon>("TrayIcon1")->isVisible(); }, 5000));
    // The first close left the window minimised. It is restored so that the second close starts
    // from a normal window.
    form.showNormal();
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.isVisible()) << "with a tray a close request hides";
}

// --- End of the session ---

// A desktop asks programs to save their state at any time (also without any
// log-out): the gateway goes on working.
TEST_F(WindowTest, SaveRequestOfTheSessionDoesNotEndTheProgram) {
    // Not every Qt build or platform offers a session manager. Without one there is no argument
    // for the signals below, so the test is skipped.
    auto* manager = qApp->findChild<QSessionManager*>();
    if (!manager) GTEST_SKIP() << "this Qt has no session manager to send a save request";
    MainWindow& form = Open();
    ConnectDevice(1);
    form.show();
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    // The signals are emitted by hand, in the way the application raises them when a desktop asks,
    // so no real session is needed.
    emit application->commitDataRequest(*manager);
    emit application->saveStateRequest(*manager);
    // A reaction may have been posted instead of run at once. Handling the waiting events brings
    // it out before the checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.Closed());
    EXPECT_EQ(programEnds, 0);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.gateway().Device(1)->Connected());
}

// The session's real end makes the application leave its event loop; only
// that ends the gateway. Run in a child process: an application that has
// left its loop cannot host the next test.
TEST_F(WindowTest, EndOfTheSessionEndsTheProgramWithItsDevicesStopped) {
    // In this style the child starts the test program anew and runs this test up to the statement
    // below. A plain fork would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The zero timer fires once exec() is running, because a quit() before that has no effect.
    // Exit code 0 needs all three: the form closed, the device inactive and AT&F sent at least
    // twice. _Exit ends the child at once without destructors, so the code tells what leaving the
    // event loop did and not what a later clean-up would have done.
    EXPECT_EXIT(
        {
            MainWindow& form = Open();
            auto& modem = ConnectDevice(1);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
            const bool reset = modem.commandCount("AT&F") >= 2; // set-up, then the reset
            std::_Exit(form.Closed() && !form.gateway().Device(1)->Active() && reset ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace celloblip::test
