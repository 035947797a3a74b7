/*
 * Drives the main window through clicks, posted messages and direct gateway calls, then compares
 * widgets, stored settings, the log text and the requests that reached a local HTTP server. Open()
 * returns the window held by the fixture in window; resetting that and opening again plays a
 * restart, with the settings store carried over. Gateway messages are delivered at once by
 * sendPostedEvents, while network replies and timers are awaited with WaitUntil. Message boxes are
 * collected in boxes and program ends are counted in programEnds, so neither stops a test.
 */
#include "window_fixture.h"

#include "loopback_http_server.h"
#include "settings_dialog.h"
#include "test_environment.h"
#include "window_messages.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>

// The window without devices: start, settings, scripts, tray rules, watchdog.
namespace celloblip::test {
namespace {

using Reply = LoopbackHttpServer::Reply;

TEST_F(WindowTest, StartsWithDefaultsOnAnEmptyStore) {
    MainWindow& form = Open();
    EXPECT_EQ(form.windowTitle(),
              QStringLiteral("CelloBlip - ") + QString::fromStdString(GetVersionString()));
    EXPECT_EQ(Child<QTabWidget>("pgc1")->currentIndex(), 0);
    // Indexed by tab. Hidden tabs stay in the tab widget, so the count is 8 whatever is visible,
    // and the fixed tab numbers used in these tests hold.
    const bool visible[] = {true, true, false, false, true, true, false, false};
    const char* captions[] = {"info", "Cello1", "Cello2", "Cello3", "Blip", "SMS", "e-mail", "NET"};
    ASSERT_EQ(Child<QTabWidget>("pgc1")->count(), 8);
    for (int tab = 0; tab < 8; ++tab) {
        SCOPED_TRACE(captions[tab]);
        EXPECT_EQ(Child<QTabWidget>("pgc1")->isTabVisible(tab), visible[tab]);
        EXPECT_EQ(Child<QTabWidget>("pgc1")->tabText(tab), QString::fromLatin1(captions[tab]));
    }
    EXPECT_EQ(Child<QLineEdit>("edServerIp")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Child<QLineEdit>("edCello2Php")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Child<QLineEdit>("edPhp2Cello")->text(), QStringLiteral("127.0.0.1"));
    // The gateway keeps its own copy of the blip URL, which has to start out equal to what the
    // field shows.
    EXPECT_EQ(form.gateway().BlipScriptUrl(), "127.0.0.1");
    EXPECT_EQ(Child<QLabel>("Label14")->text(), QStringLiteral("..."));
    EXPECT_TRUE(Child<QCheckBox>("cbxCello1")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("cbxCello1")->isEnabled());
    EXPECT_FALSE(Child<QCheckBox>("cbxWinStart")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("cbxHideOnStart")->isChecked());
    EXPECT_FALSE(form.CanQuit());
    EXPECT_FALSE(form.WindowShown());
    EXPECT_EQ(form.gateway().SyncErrorCount(), 0);

    const char* names[] = {"Cello1", "Cello2", "Cello3"};
    for (int device = 1; device <= 3; ++device) {
        SCOPED_TRACE(device);
        TOxGSM* gsm = form.gateway().Device(device);
        EXPECT_EQ(gsm->InstanceName(), names[device - 1]);
        EXPECT_EQ(form.gateway().SlotOf(gsm), device);
        EXPECT_EQ(gsm->ComPort(), "COM1");
        EXPECT_EQ(gsm->BaudRate(), "115200");
        EXPECT_TRUE(gsm->HangUpVoiceConnection());
        EXPECT_EQ(gsm->PrefixForCountry(), "+48");
        EXPECT_EQ(gsm->ResetCMD(), "AT&F");
        EXPECT_EQ(gsm->InitStrings(),
                  (StringList{"AT&F", "ATE0", "AT+CMGF=0", "AT+CNMI=2,2,0,1,1", "AT+CLIP=1"}));
        EXPECT_FALSE(gsm->Active());
        EXPECT_FALSE(gsm->MakeLog());
    }
    // These two devices differ in this default, so it is checked outside the loop above.
    EXPECT_TRUE(form.gateway().Device(1)->DisableIncomingSMS());
    EXPECT_FALSE(form.gateway().Device(2)->DisableIncomingSMS());
    // SlotOf also takes devices outside the three numbered ones: the fourth has a slot of its own,
    // and a null pointer gives 0.
    EXPECT_EQ(form.gateway().SlotOf(form.gateway().Device(4)), Gateway::kSearchSlot);
    EXPECT_EQ(form.gateway().SlotOf(nullptr), 0);
    EXPECT_EQ(form.gateway().Device(4)->InstanceName().size(), 38u);

    // The start continues from the posted message: the device start timer runs
    // once, the list and queue timers always.
    EXPECT_TRUE(Child<QTimer>("Timer1")->isActive());
    EXPECT_TRUE(Child<QTimer>("Timer2")->isActive());
    EXPECT_TRUE(form.gateway().ListPollTimer().isActive());
    EXPECT_FALSE(Child<QTimer>("Timer3")->isActive());
    // Nothing starts without "Start z Windows".
    ASSERT_TRUE(WaitUntil([&] { return !Child<QTimer>("Timer1")->isActive(); }, 3000));
    // This is checked after Timer1 has stopped, because an inactive device would prove nothing
    // while the start was still pending.
    EXPECT_FALSE(form.gateway().Device(1)->Active());
    for (const char* gauge : {"gant1", "gbat1", "gant2", "gbat2", "gant3", "gbat3"})
        EXPECT_EQ(Child<QProgressBar>(gauge)->value(), 0) << gauge;
}

TEST_F(WindowTest, DeviceTabsGetTheirFrameUntilTheNextTabChange) {
    MainWindow& form = Open();
    std::vector<std::pair<int, std::string>> made;
    // The factory records the request and passes it on to the window's own CreateDeviceFrame, so
    // real frames are built while the test sees which device each was made for.
    form.SetDeviceFrameFactory([&](QWidget* tab, TOxGSM* component, int device) {
        made.emplace_back(device, component->InstanceName());
        return form.CreateDeviceFrame(tab, component, device);
    });
    Child<QTabWidget>("pgc1")->setCurrentIndex(1);
    ASSERT_NE(form.CurrentFrame(), nullptr);
    EXPECT_EQ(form.CurrentFrame()->parentWidget(), Child<QTabWidget>("pgc1")->widget(1));
    // QPointer turns null when the widget is destroyed, so the old frame's end can be observed
    // without touching freed memory.
    QPointer<QWidget> first = form.CurrentFrame();
    // The Cello3 tab is hidden by default, so its box is clicked before the tab is selected.
    Child<QCheckBox>("cbxCello3")->click();
    // The port path names nothing that exists, so no modem is needed. The device still reports
    // itself active once started and shows the path it took from the setting.
    WriteSetting("cello3_comport", Path("absent"));
    Child<QTabWidget>("pgc1")->setCurrentIndex(3);
    // The old frame may be deleted later through the event loop, so its end is awaited and not
    // expected at once.
    EXPECT_TRUE(WaitUntil([&] { return first.isNull(); }, 1000)) << "the Cello1 frame must go";
    ASSERT_NE(form.CurrentFrame(), nullptr);
    EXPECT_EQ(form.CurrentFrame()->parentWidget(), Child<QTabWidget>("pgc1")->widget(3));
    // The frame starts its own device.
    form.CurrentFrame()->findChild<QAbstractButton*>(QStringLiteral("BitBtn4"))->click();
    EXPECT_TRUE(form.gateway().Device(3)->Active());
    EXPECT_EQ(form.gateway().Device(3)->ComPort(), Path("absent"));
    Child<QTabWidget>("pgc1")->setCurrentIndex(4);
    EXPECT_EQ(form.CurrentFrame(), nullptr);
    // Tab 4 belongs to no device, so leaving for it removes the frame and asks the factory for
    // nothing: two device tabs visited, two entries.
    EXPECT_EQ(made, (std::vector<std::pair<int, std::string>>{{1, "Cello1"}, {3, "Cello3"}}));
}

// Each module box shows or hides its tab and stores its state at once.
TEST_F(WindowTest, ModuleBoxesShowTheirTabsAndStoreTheirState) {
    Open();
    // Each box's setting is named after its control.
    const struct {
        // The same name finds the check box and the stored value, so renaming a control without
        // its setting would break this table.
        BoolSettingKey box;
        int tab;
        bool initially;
    } rows[] = {{"cbxCello2", 2, false}, {"cbxCello3", 3, false}, {"cbxBlip", 4, true},
                {"cbxSMS", 5, true},     {"cbxMail", 6, false},   {"cbxNET", 7, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.box.Name());
        // Read before the first click, so this is the setting's default and not something the
        // window stored.
        EXPECT_EQ(ReadSettingBool(row.box), row.initially);
        Click(row.box.Name());
        EXPECT_EQ(Child<QTabWidget>("pgc1")->isTabVisible(row.tab), !row.initially);
        EXPECT_EQ(ReadSettingBool(row.box), !row.initially);
        // The second click restores the first state, which covers both directions and leaves every
        // row independent of the others.
        Click(row.box.Name());
        EXPECT_EQ(Child<QTabWidget>("pgc1")->isTabVisible(row.tab), row.initially);
        EXPECT_EQ(ReadSettingBool(row.box), row.initially);
    }
    // Hiding the Cello2 tab leaves the device alone; the state comes back at the next start.
    Click("cbxCello2");
    // The old window is destroyed before the new one opens, so the checked box and visible tab can
    // come only from what was stored.
    window.reset();
    Open();
    EXPECT_TRUE(Child<QTabWidget>("pgc1")->isTabVisible(2));
    EXPECT_TRUE(Child<QCheckBox>("cbxCello2")->isChecked());
}

TEST_F(WindowTest, StartOptionsWriteTheAutostartEntryAndTheHiddenStart) {
    MainWindow& form = Open();
    const QString entry = ConfigHome() + QStringLiteral("/autostart/CelloBlip.desktop");
    Click("cbxWinStart");
    EXPECT_TRUE(QFile::exists(entry));
    // The file is checked by path and through the program's own lookup, so both must agree on
    // where the entry lives.
    EXPECT_TRUE(AutostartEntryExists(QStringLiteral("CelloBlip")));
    Click("cbxWinStart");
    EXPECT_FALSE(QFile::exists(entry));

    Click("cbxHideOnStart");
    // This box stores its state under HideOnStart and not under its control name, unlike the
    // module boxes.
    EXPECT_TRUE(ReadSettingBool("HideOnStart"));
    // The entry was removed by the second click above; it is created again so that the restart has
    // both options to restore.
    Click("cbxWinStart");
    // From here form refers to a destroyed window, while Child looks in the one opened next.
    window.reset();
    Open();
    EXPECT_TRUE(Child<QCheckBox>("cbxHideOnStart")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("cbxWinStart")->isChecked());
    (void)form;
}

TEST_F(WindowTest, SaveButtonsStoreTrimmedUrls) {
    MainWindow& form = Open();
    // The blanks around the URL must be gone both in the store and in the gateway's copy, which
    // follows the button without a restart.
    Child<QLineEdit>("edServerIp")->setText(QStringLiteral("  http://gate.example/blip.php  "));
    Click("BitBtn2");
    EXPECT_EQ(ReadSetting("server_ip"), "http://gate.example/blip.php");
    EXPECT_EQ(form.gateway().BlipScriptUrl(), "http://gate.example/blip.php");
    // Each button stores its own field, and the blanks stand on a different side in each of these
    // two, so both ends are seen to be trimmed.
    Child<QLineEdit>("edCello2Php")->setText(QStringLiteral(" http://gate.example/fwd.php"));
    Click("BitBtn4");
    EXPECT_EQ(ReadSetting("cello2php"), "http://gate.example/fwd.php");
    Child<QLineEdit>("edPhp2Cello")->setText(QStringLiteral("http://gate.example/list.php "));
    Click("BitBtn5");
    EXPECT_EQ(ReadSetting("php2cello"), "http://gate.example/list.php");

    // An empty field keeps the stored value, but the blip URL in memory is empty.
    Child<QLineEdit>("edServerIp")->setText(QStringLiteral("   "));
    Click("BitBtn2");
    EXPECT_EQ(ReadSetting("server_ip"), "http://gate.example/blip.php");
    EXPECT_EQ(form.gateway().BlipScriptUrl(), "");
}

TEST_F(WindowTest, ScriptResultsLogForwardsAndFlagListAnswers) {
    MainWindow& form = Open();
    // The prefix in front of the URL tells the window whose result it is. This one is logged
    // without its prefix, trailing blank and line end.
    PostWindowMessage(&form.gateway(), WM_SCRIPT_RESULT,
                      "CELLO2PHP:http://gate/fwd.php?cello=1 \r\n");
    PostWindowMessage(&form.gateway(), WM_SCRIPT_RESULT, "http://gate/blip.php?par1=1&par2=");
    PostWindowMessage(&form.gateway(), WM_SCRIPT_RESULT,
                      "PHP2CELLO:http://gate/list.php?getsmslist=1");
    // Delivers the three messages now, in the order they were posted, without running the timers.
    QCoreApplication::sendPostedEvents(&form.gateway());
    // The whole log is compared, so the blip result and the list result are also shown to write no
    // line.
    EXPECT_EQ(Log(), "http://gate/fwd.php?cello=1");
    EXPECT_EQ(Child<QLabel>("panelGetSms")->text(), QStringLiteral("get SMS"));
    // The label is a short signal that empties by itself, and by then Timer3 has to be idle again.
    ASSERT_TRUE(WaitUntil([&] { return Child<QLabel>("panelGetSms")->text().isEmpty(); }, 3000));
    EXPECT_FALSE(Child<QTimer>("Timer3")->isActive());
}

// The list's lines reach the log; three "error" answers colour the URL field
// and slow the polling down, a good answer or "Zapisz" brings both back.
TEST_F(WindowTest, ListAnswersWithoutDevicesAreLoggedAndErrorsSlowThePolling) {
    // Given in seconds and written before the window opens; it comes back below as a timer
    // interval of 30000 ms.
    WriteSetting("list_slow_poll_s", "30");
    MainWindow& form = Open();
    // The second field picks the modem, and 0 leaves the choice to the first one connected. The
    // second line is empty and the last repeats id 7. Both kinds of line end are mixed, and the
    // text is CP1250, as the gateway expects it.
    const std::string answer = Cp("7;0;0;1;600100200;Zażółć\r\n\r\n-1;1;0;0;600;Hi\n7;1;0;0;1;A");
    PostWindowMessage(&form.gateway(), WM_SMS_LIST, answer);
    QCoreApplication::sendPostedEvents(&form.gateway());
    // No device connected: the SMS for the first one waits in the store.
    const std::string first = Log();
    EXPECT_EQ(first.substr(0, first.find('\n') + 1), "SMS(1) >>> 7;0;0;1;600100200;Zażółć\n");
    // The repeated id is refused as SMS(4): the empty second line has no entry of its own but
    // still counts in the numbering.
    EXPECT_NE(first.find("  SMS czeka: 600100200 ---> brak połączenia z modemem GSM, zostanie "
                         "wysłany przez pierwsze połączone urządzenie\nSMS(4) >>> *** ID ERROR "
                         "***7;1;0;0;1;A"),
              std::string::npos)
        << first;
    // Id 7 is remembered although its SMS is still waiting, which is what makes the last line a
    // duplicate and keeps the message from being queued twice.
    EXPECT_TRUE(form.gateway().SeenSmsIds().Contains("7"));

    // Two rounds, one for each way back to normal polling: the first uses the save button, the
    // second a good answer, which may be empty.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i)
            PostWindowMessage(&form.gateway(), WM_SMS_LIST, "error");
        QCoreApplication::sendPostedEvents(&form.gateway());
        // Starting from 0 again in the second round shows that the reset really cleared the count,
        // as three new errors are needed to reach 3.
        EXPECT_EQ(form.gateway().ListPollErrors().Count(), 3);
        EXPECT_TRUE(Child<QLineEdit>("edPhp2Cello")
                        ->styleSheet()
                        .contains(QStringLiteral("255, 202, 202")));
        EXPECT_EQ(form.gateway().ListPollTimer().interval(), 30000);
        // Slowed down, not stopped: the timer must go on asking, or a script that recovers would
        // never be noticed.
        EXPECT_TRUE(form.gateway().ListPollTimer().isActive());
        if (round == 0)
            Click("BitBtn5");
        else
            PostWindowMessage(&form.gateway(), WM_SMS_LIST, "");
        // In the second round this delivers the empty answer; in the first the click has already
        // done the work.
        QCoreApplication::sendPostedEvents(&form.gateway());
        EXPECT_EQ(form.gateway().ListPollErrors().Count(), 0);
        EXPECT_TRUE(
            Child<QLineEdit>("edPhp2Cello")->styleSheet().contains(QStringLiteral("white")));
        EXPECT_EQ(form.gateway().ListPollTimer().interval(), 10000);
    }
    // One line when polling slows down, one when it is back (not at "Zapisz").
    const std::string log = Log();
    EXPECT_NE(log.find("Lista SMS: skrypt listy nie odpowiada (3 razy z rzędu), pytam co 30 s"),
              std::string::npos);
    EXPECT_NE(log.find("Lista SMS: skrypt listy znów odpowiada, pytam co 10 s"), std::string::npos);
}

TEST_F(WindowTest, ListPollAsksTheScriptAndShowsTheAnswer) {
    LoopbackHttpServer server(Reply::Text("11;5;0;0;600100200;Hi\n"));
    // The URL has to be in the store before Open(), where the window and gateway pick it up.
    WriteSetting("php2cello", server.Url("/list.php"));
    MainWindow& form = Open();
    // Asks at once instead of waiting for the poll timer's next turn.
    form.gateway().StartListPoll();
    ASSERT_TRUE(WaitUntil([&] { return Log().find("SMS(1)") != std::string::npos; }, 10000));
    // Modem 5 is outside -1..3, so the line is reported with its reason and dropped, and no SMS is
    // queued for it.
    EXPECT_EQ(Log(), "SMS(1) >>> 11;5;0;0;600100200;Hi ---> wiersz pominięty: modem 5 poza "
                     "zakresem -1..3; popraw skrypt listy");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The stored URL has no query of its own; the gateway adds the parameter that asks for the
    // list.
    EXPECT_EQ(server.Requests()[0].target, "/list.php?getsmslist=1");
    // A refused line must not use up its id, otherwise the same SMS would be taken for a duplicate
    // once the script sends it with a valid modem.
    EXPECT_FALSE(form.gateway().SeenSmsIds().Contains("11"));
}

TEST_F(WindowTest, ManualSmsToADeviceThatIsNotConnectedWarnsAndKeepsTheFields) {
    Open();
    Child<QComboBox>("cbxTel")->setCurrentIndex(1);
    Child<QLineEdit>("edTel")->setText(QStringLiteral("600100200"));
    Child<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("Cześć"));
    Click("BitBtn1");
    // The box is already recorded when Click returns, so nothing has to be awaited.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Wybrany modem modem nie podłączony   ");
    EXPECT_EQ(boxes[0].caption, " OSTRZEŻENIE");
    // Number and text stay in place, so the user can send the same message again after connecting
    // the modem.
    EXPECT_EQ(Child<QLineEdit>("edTel")->text(), QStringLiteral("600100200"));
    EXPECT_EQ(Child<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("Cześć"));
}

// A forward that fails waits in the outbox, shown beside the forwarding URL,
// and arrives once the script is back.
TEST_F(WindowTest, FailedForwardWaitsAndArrivesWhenTheScriptIsBack) {
    // The server does answer here, but status 503 counts as a failed forward, just like no answer
    // at all.
    LoopbackHttpServer server(Reply::Text("down", 503));
    WriteSetting("cello2php", server.Url("/fwd.php"));
    MainWindow& form = Open();
    form.gateway().ForwardReceivedSMS("2", "+48601234567", "Ala", "12.05.2024 14:50:00");
    // The forward runs in the background, so the message enters the outbox only after the failed
    // request has ended.
    ASSERT_TRUE(WaitUntil([&] { return form.gateway().WaitingForwards() == 1; }, 10000));
    EXPECT_EQ(Child<QLabel>("lblWaitingForwards")->text(), QStringLiteral("czeka na wysłanie: 1"));
    EXPECT_NE(Log().find("ERROR!   http://127.0.0.1:"), std::string::npos) << Log();

    // The same server changes its answer, so the URL stays valid. Nothing is called to send again:
    // the gateway has to retry by itself.
    server.SetReply(Reply::Text("OK"));
    ASSERT_TRUE(WaitUntil([&] { return form.gateway().WaitingForwards() == 0; }, 10000));
    EXPECT_EQ(Child<QLabel>("lblWaitingForwards")->text(), QString());
    const auto requests = server.Requests();
    // At least two, the failed request and the one that arrived; how many retries fell in between
    // depends on timing.
    ASSERT_GE(requests.size(), 2u);
    // Values are percent-encoded: the plus of the number becomes %2B, since a bare plus in a query
    // is commonly read as a blank, the blank in the time becomes %20 and each colon %3A.
    EXPECT_EQ(requests.back().target, "/fwd.php?cello=2&nrtel=%2B48601234567&smstime=12.05.2024%"
                                      "2014%3A50%3A00&txt=Ala");
}

TEST_F(WindowTest, FailedForwardSurvivesARestartOfTheWindow) {
    LoopbackHttpServer server(Reply::Close());
    WriteSetting("cello2php", server.Url("/fwd.php"));
    Open().gateway().ForwardReceivedSMS("1", "600100200", Cp("Zażółć"), "1.01.2025");
    // Reached through window because the reference returned by Open() was not kept.
    ASSERT_TRUE(WaitUntil([&] { return window->gateway().WaitingForwards() == 1; }, 10000));
    // Destroying the window with the forward still unsent means that the next one can learn of it
    // only from what was saved.
    window.reset();

    // Switched before the window opens again, so that its first retry already succeeds.
    server.SetReply(Reply::Text("OK"));
    MainWindow& again = Open();
    // Read before the event loop runs again, so the label shows the restored outbox and not the
    // result of a retry.
    EXPECT_EQ(Child<QLabel>("lblWaitingForwards")->text(), QStringLiteral("czeka na wysłanie: 1"));
    ASSERT_TRUE(WaitUntil([&] { return again.gateway().WaitingForwards() == 0; }, 10000));
    // The text travels as CP1250 bytes and not as UTF-8: BF, F3, B3 and E6 are ż, ó, ł and ć, one
    // byte each.
    EXPECT_EQ(server.Requests().back().target,
              "/fwd.php?cello=1&nrtel=600100200&smstime=1.01.2025&txt=Za%BF%F3%B3%E6");
}

// --- Tray and visibility ---

TEST_F(WindowTest, TrayClicksFromAWindowShownAtStart) {
    MainWindow& form = Open();
    // A plain show() does not set WindowShown, so the flag and isVisible() differ here. The first
    // tray click goes by the flag: it brings the window forward instead of hiding it.
    form.show();
    EXPECT_FALSE(form.WindowShown());
    // Moved away from the first tab so that the click can be seen to return to it.
    Child<QTabWidget>("pgc1")->setCurrentIndex(4);
    form.onTrayIconClicked(); // brought forward
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.WindowShown());
    EXPECT_EQ(Child<QTabWidget>("pgc1")->currentIndex(), 0);
    form.onTrayIconClicked(); // hidden
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.WindowShown());
}

TEST_F(WindowTest, TrayClicksFromAHiddenWindow) {
    MainWindow& form = Open();
    // Hidden at first, so one click shows the window and the next hides it, with flag and
    // visibility in step from the start.
    form.onTrayIconClicked();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.WindowShown());
    form.onTrayIconClicked();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.WindowShown());
}

TEST_F(WindowTest, MenuShowsAndHidesAndCloseRequestsOnlyHide) {
    MainWindow& form = Open();
    ASSERT_NE(Child<QMenu>("PopupMenu1"), nullptr);
    EXPECT_EQ(Child<QMenu>("PopupMenu1")->actions().size(), 6);
    Trigger("Pokaz1");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.WindowShown());
    Trigger("Ukryj1");
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.WindowShown());

    // Close button, Alt+F4, system menu: all are close requests.
    form.onSecondInstanceStarted(nullptr);
    // Starting the program a second time shows the window of the running one.
    EXPECT_TRUE(form.WindowShown());
    // close() returns false because the request is turned down: the window is hidden and the
    // program goes on until quitting is allowed.
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.WindowShown());
    EXPECT_FALSE(form.Closed());
    EXPECT_EQ(programEnds, 0);

    Trigger("Pokaz1");
    form.showMinimized();
    // Minimising is turned into hiding only when the window handles the state change, so it is
    // awaited.
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }, 3000));
    EXPECT_FALSE(form.WindowShown());

    Trigger("Zamknij1");
    // The menu's own close entry sets CanQuit first, and that is what lets this close go through
    // where the earlier one only hid the window.
    EXPECT_TRUE(form.CanQuit());
    EXPECT_TRUE(form.Closed());
    EXPECT_EQ(programEnds, 1);
}

TEST_F(WindowTest, EndOfTheSessionClosesWithoutATray) {
    MainWindow& form = Open();
    form.show();
    // The end of the session must not be held up by the hide-on-close rule, so it allows quitting
    // and closes in one step, without the menu.
    form.EndSession();
    EXPECT_TRUE(form.CanQuit());
    EXPECT_TRUE(form.Closed());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(programEnds, 1);
    // A repeated call does nothing more: the end is still counted once.
    form.EndSession();
    EXPECT_EQ(programEnds, 1);
}

// --- Watchdog ---

TEST_F(WindowTest, ThreeFailedSynchronisationsThenOneGoodKeepTheProgram) {
    MainWindow& form = Open();
    // The handlers are called directly, so no network or time server takes part. Three errors are
    // the most the watchdog puts up with.
    for (int i = 0; i < 3; ++i)
        form.gateway().TimeSync().OnSyncError(nullptr);
    EXPECT_EQ(form.gateway().SyncErrorCount(), 3);
    // One success clears the count, so the three errors that follow reach 3 again and not 6.
    form.gateway().TimeSync().OnSync(nullptr, 45000.0);
    EXPECT_EQ(form.gateway().SyncErrorCount(), 0);
    form.gateway().TimeSync().OnSyncError(nullptr);
    form.gateway().TimeSync().OnSyncError(nullptr);
    form.gateway().TimeSync().OnSyncError(nullptr);
    // Each of the six errors writes the same two-line warning and the success writes nothing; the
    // line break goes between entries and not before the first.
    std::string expected;
    for (int i = 0; i < 6; ++i)
        expected += std::string(i ? "\n" : "") +
                    "Brak połączenia z internetem !!!\nProgram może zostać wkrótce wyłączony";
    EXPECT_EQ(Log(), expected);
    // The condition is never true, so this just runs the event loop for 100 ms and gives a delayed
    // box or close time to show up.
    WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(form.Closed());
    EXPECT_TRUE(form.gateway().ListPollTimer().isActive());
}

TEST_F(WindowTest, FourFailedSynchronisationsEndTheProgramAfterTheBox) {
    MainWindow& form = Open();
    // Starts as true so that the check below fails if the hook never runs.
    bool closedWhileBoxShown = true;
    // This hook takes the place of the fixture's, so it has to fill boxes itself. It looks at the
    // window while the box would be open: polling must have stopped already, but the window must
    // not be closed.
    SetMessageBoxHook([&](const std::string& text, const std::string& caption) {
        boxes.push_back({Cp1250ToUtf8(text), Cp1250ToUtf8(caption)});
        closedWhileBoxShown = form.Closed();
        EXPECT_FALSE(form.gateway().ListPollTimer().isActive());
        return static_cast<int>(QMessageBox::Ok);
    });
    // The fourth error in a row crosses the limit and shows the box from inside this call.
    for (int i = 0; i < 4; ++i)
        form.gateway().TimeSync().OnSyncError(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Brak połączenia z internetem, nastąpi zakończenie pracy programu!    ");
    EXPECT_EQ(boxes[0].caption, " BŁĄD !");
    EXPECT_FALSE(closedWhileBoxShown);
    EXPECT_TRUE(form.CanQuit());
    // Quitting is already allowed at this point, but the close itself comes later through the
    // event loop.
    ASSERT_TRUE(WaitUntil([&] { return form.Closed(); }, 3000));
    EXPECT_EQ(programEnds, 1);
}

// The real component's failure reaches the watchdog.
TEST_F(WindowTest, TimeSynchronisationFailuresReachTheWatchdog) {
    // An address on this machine where no time server is expected to answer, so the failure does
    // not depend on the network.
    WriteSetting("time_servers", "127.0.0.1:9");
    WindowOptions options = Options();
    options.startTimeSync = true;
    // Short delays keep the test quick: the first attempt starts after 10 ms and gives up after
    // 200 ms.
    options.timeSync.startDelayMs = 10;
    options.timeSync.errorDelayMs = 300;
    options.timeSync.sntpTimeoutMs = 200;
    MainWindow& form = Open(options);
    // Waits for exactly one error; the 300 ms error delay leaves time to see it before the next
    // attempt can add a second warning to the log.
    ASSERT_TRUE(WaitUntil([&] { return form.gateway().SyncErrorCount() == 1; }, 10000));
    EXPECT_EQ(Log(), "Brak połączenia z internetem !!!\nProgram może zostać wkrótce wyłączony");
}

} // namespace
} // namespace celloblip::test

namespace celloblip::test {
namespace {

// A busy day's log: scrolled up it stays where the reader is, at its end it
// follows; a filter shows one device's lines, and CSV holds those.
TEST_F(WindowTest, CallLogHoldsItsPlaceAndShowsWhatIsAskedFor) {
    MainWindow& form = Open();
    form.show();
    for (int line = 0; line < 120; ++line)
        form.gateway().Note("Cello" + std::to_string(line % 3 + 1) + ": line " +
                            std::to_string(line));
    auto* log = Child<QTextEdit>("reRingLog");
    QScrollBar* bar = log->verticalScrollBar();
    // The layout and the scroll range are settled in the event loop; without this the maximum
    // could still be 0.
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "follows at the end";
    bar->setValue(bar->maximum() / 3);
    // Read back from the bar, so the later comparison uses the position it really took.
    const int reading = bar->value();
    form.gateway().Note("Cello1: one more");
    EXPECT_EQ(bar->value(), reading) << "scrolled up, it stays";
    bar->setValue(bar->maximum());
    form.gateway().Note("Cello1: and another");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(log->toPlainText().endsWith(QStringLiteral("Cello1: and another")));

    Child<QComboBox>("cbLogDevice")->setCurrentIndex(2);
    const QStringList shown = log->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(shown.size(), 40);
    for (const QString& line : shown)
        EXPECT_TRUE(line.contains(QStringLiteral("Cello2:"))) << line.toStdString();
    // Lines that arrive while the filter is on go through it too, not just those present when it
    // was chosen.
    form.gateway().Note("Cello3: not shown");
    form.gateway().Note("Cello2: shown");
    EXPECT_TRUE(log->toPlainText().endsWith(QStringLiteral("Cello2: shown")));
    EXPECT_FALSE(log->toPlainText().contains(QStringLiteral("Cello3: not shown")));

    const QString csv = dir.filePath(QStringLiteral("log.csv"));
    ASSERT_TRUE(form.SaveLogCsv(csv));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Rows end in CR LF, so the split leaves an empty piece after the last one, which is skipped.
    const QStringList rows =
        QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // One heading row and 41 lines, the 40 filtered before and "Cello2: shown"; lines of the other
    // devices stay out of the file.
    EXPECT_EQ(rows.size(), 1 + 41);
    EXPECT_TRUE(rows.last().endsWith(QStringLiteral("\"Cello2: shown\"")))
        << rows.last().toStdString();

    // Find selects the next line with the text, from the top again at the end.
    Child<QLineEdit>("edLogFind")->setText(QStringLiteral("line 4"));
    // Emitted by hand, as the Enter key in the field would do, so the test needs no keyboard
    // focus.
    emit Child<QLineEdit>("edLogFind")->returnPressed();
    EXPECT_EQ(log->textCursor().selectedText(), QStringLiteral("line 4"));
    // Copy takes the selection, or every shown line without one.
    Click("btnLogCopy");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line 4"));
    // Moving the caret drops the selection, which sends the next copy down its other path.
    log->moveCursor(QTextCursor::End);
    Click("btnLogCopy");
    EXPECT_EQ(QApplication::clipboard()->text(), log->toPlainText());
}

} // namespace
} // namespace celloblip::test

namespace celloblip::test {
namespace {

// "Testuj" makes one request to the URL as typed and tells its status and
// the answer's first line: in the status bar beside the window's URLs, under
// the field in the settings.
TEST_F(WindowTest, TestButtonsTellWhatTheScriptAnswered) {
    // Two lines are sent so that the message can be seen to stop after the first.
    LoopbackHttpServer server(Reply::Text("OK zapisano\nsecond line"));
    MainWindow& form = Open();
    const struct {
        const char* field;
        const char* button;
    } urls[] = {{"edServerIp", "btnTestServerIp"},
                {"edCello2Php", "btnTestCello2Php"},
                {"edPhp2Cello", "btnTestPhp2Cello"}};
    for (const auto& url : urls) {
        SCOPED_TRACE(url.button);
        // Typed but not saved: the test button must use the field's text and not the stored URL.
        Child<QLineEdit>(url.field)->setText(QString::fromStdString(server.Url("/test.php")));
        Click(url.button);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return form.statusBar()->currentMessage() ==
                       QStringLiteral("Test skryptu: HTTP 200: OK zapisano");
            },
            10000))
            << form.statusBar()->currentMessage().toStdString();
    }
    EXPECT_EQ(server.Requests().size(), 3u) << "one request each";

    server.SetReply(Reply::Text("brak", 404));
    SettingsDialog* dialog = form.ShowSettings();
    // Fields and problem labels of the dialog are looked up by the setting's name, and the test
    // button carries the same name behind "test_".
    dialog->Field("report_script")->setText(QString::fromStdString(server.Url("/report.php")));
    dialog->findChild<QAbstractButton*>(QStringLiteral("test_report_script"))->click();
    QLabel* said = dialog->Problem("report_script");
    // Only the status is compared here; the label that otherwise explains a refused value also
    // shows the answer, so it must become visible.
    EXPECT_TRUE(
        WaitUntil([&] { return said->text().startsWith(QStringLiteral("HTTP 404: ")); }, 10000))
        << said->text().toStdString();
    EXPECT_FALSE(said->isHidden());
}

} // namespace
} // namespace celloblip::test
