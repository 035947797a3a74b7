/*
 * Drives the settings frame of one device tab against three real TOxGSM components, one phone
 * information dialog and, where a link is needed, a modem simulator. The fixture stands in for the
 * window: OpenFrame destroys the old frame and builds one tied to its device, to device 1 for the
 * port list and to the dialog. Edits in the frame go to the settings store, and "Start" calls
 * onStart, which by default reads that store into the device and connects it. The store is shared
 * by all tests of the user, so it is emptied before and after each one. Tests that connect call
 * Plug before OpenFrame, so that the frame loads the simulator's port.
 */
#include "cp1250.h"
#include "device_settings_frame.h"
#include "modem_simulator.h"
#include "oxgsm.h"
#include "phone_info_dialog.h"
#include "settings_store.h"
#include "test_phone_info_view.h"
#include "wait_until.h"
#include "window_tools.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace celloblip {
namespace {

using namespace std::chrono_literals;
using test::Shown;
using test::WaitUntil;

// Opens the same user-scope store as StoredNames. sync() writes the removal to permanent storage
// at once instead of leaving it to the destructor.
void ClearSettings() {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("CelloBlip"));
    store.clear();
    store.sync();
}

// Lists names instead of values, because reading a setting that was never stored gives its
// default: only the names tell "stored as 115200" from "not stored at all".
QStringList StoredNames() {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("CelloBlip"));
    return store.allKeys();
}

// Takes the device number as the tabs count it, from 1 to 3. The arrays of the fixture start at 0,
// so device 3 is devices[2].
const settings_keys::DeviceKeys& Keys(int device) {
    return settings_keys::Device(device);
}

// Three device components as the window owns them, the phone information
// dialog, and the frame of the tab currently shown. "Start" runs what the
// window's StartCello1..3 run, unless a test records it instead.
class FrameTest : public testing::Test {
protected:
    // The store is emptied before any device or frame exists, so nothing left by an earlier test
    // can be loaded.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ClearSettings();
        // SetMessageBoxHook is overloaded, so the lambda is wrapped in an explicit type to pick
        // the overload with text and caption. A box is recorded as "caption|text" in UTF-8 and
        // answered with Ok, so a test never waits for a click.
        SetMessageBoxHook(std::function<int(const std::string&, const std::string&)>(
            [this](const std::string& text, const std::string& caption) {
                boxes.push_back(Cp1250ToUtf8(caption) + "|" + Cp1250ToUtf8(text));
                return static_cast<int>(QMessageBox::Ok);
            }));
        // The other overload gets a text without a caption. The prefix "engine|" keeps its entries
        // apart from those of the first hook.
        SetMessageBoxHook(MessageBoxHook(
            [this](const std::string& text) { boxes.push_back("engine|" + Cp1250ToUtf8(text)); }));
        for (std::size_t i = 0; i < devices.size(); ++i) {
            auto& device = devices[i] = std::make_unique<TOxGSM>();
            device->SetInstanceName("Cello" + std::to_string(i + 1));
            device->SetAppDir(dir.path().toStdString());
            // A device connects when a test starts it, not by itself. With the system ports left
            // out, the port list holds just the extra ports set below, so the expected lists do
            // not depend on the machine.
            device->SetAutoConnect(false);
            device->SetCheckPwrSig(false);
            device->SetListSystemPorts(false);
            // The two counters are shared by all three devices. A test that starts a second device
            // must therefore compare with the count before the start, as StartAndWait does.
            device->OnConnected = [this](TOxGSM*) { ++connects; };
            device->OnRing = [this](TOxGSM*, const std::string&) { ++rings; };
        }
        // Frames offer device 1's list, whatever device they serve.
        devices[0]->SetExtraPorts({"/dev/ttyCELLO10", "/dev/ttyCELLO2"});
        devices[0]->RefreshPortList();
        // Device 2 gets a port of its own, so a frame that listed the ports of the device it
        // serves would show /dev/ttyOTHER and fail.
        devices[1]->SetExtraPorts({"/dev/ttyOTHER"});
        devices[1]->RefreshPortList();
        // A member and not a fixed call, so that a test can put its own recorder here.
        onStart = [this](int device) { StartFromSettings(device); };
    }

    // Takes things down against the direction of their references: the frame first, as it refers
    // to the devices and the dialog, then the devices, and the simulators last, so that no active
    // device loses the far end of its link.
    void TearDown() override {
        frame.reset();
        for (auto& device : devices)
            device->SetActive(false);
        for (auto& modem : modems)
            modem.reset();
        // The hooks capture this fixture, so they are emptied before it is destroyed. Both
        // overloads have to be reset.
        SetMessageBoxHook(std::function<int(const std::string&, const std::string&)>());
        SetMessageBoxHook(MessageBoxHook());
        ClearSettings();
    }

    /// What a switch to the device's tab does: the old frame goes, a new one
    /// is built for the device.
    DeviceSettingsFrame& OpenFrame(int device) {
        // Without this reset, the assignment below would build the new frame while the old one
        // still exists, and two frames would be alive at once.
        frame.reset();
        frame = std::make_unique<DeviceSettingsFrame>(
            nullptr, device,
            DeviceSettingsFrame::THost{*devices[device - 1], *devices[0], phoneInfo,
                                       [this, device] { onStart(device); }});
        // The start callback built above looks up onStart when the button is clicked, so a
        // recorder put there after this call is used as well.
        frame->show();
        return *frame;
    }

    /// The window's StartCello1..3.
    void StartFromSettings(int device) {
        TOxGSM& gsm = *devices[device - 1];
        // Port, hang-up option and speed come from the store and not from the widgets, so a start
        // also proves that the frame had stored them.
        gsm.SetComPort(ReadSetting(Keys(device).comPort));
        gsm.SetHangUpVoiceConnection(ReadSettingBool(Keys(device).hangUp));
        gsm.SetBaudRate(ReadSetting(Keys(device).baud));
        gsm.SetDisableIncomingSMS(false);
        gsm.SetDisableAutoRxSMS(false);
        gsm.SetDeleteSMSafterRead(true);
        // The settings above are in place before the device is activated and then told to connect.
        gsm.SetActive(true);
        gsm.SetConnected(true);
    }

    /// A simulated device for `device`, its link stored as the device's port.
    modemsim::ModemSimulator& Plug(int device, modemsim::ModemConfig config = {}) {
        // A bare "OK" to ATI2 would leave a second OK behind and shift every
        // later reply; this device answers with a text.
        config.identification[2] = "CelloSim firmware 2";
        // Each device gets its own link name in the temporary folder, such as "cello2" for device
        // 2, so that two simulators can run side by side.
        const std::string link = dir.filePath(QStringLiteral("cello%1").arg(device)).toStdString();
        auto& modem = modems[static_cast<std::size_t>(device - 1)];
        modem = std::make_unique<modemsim::ModemSimulator>(link, std::move(config));
        // Changes the store only. The tests do this before OpenFrame, so the frame shows the link
        // when it opens and "Start" finds it in the store.
        WriteSetting(Keys(device).comPort, link);
        return *modem;
    }

    /// "Start" on the open frame; true once its device is connected and idle.
    bool StartAndWait(int device) {
        // Read before the click, so a connection reported while the click is still being handled
        // counts too.
        const int before = connects;
        Control<QPushButton>("BitBtn4")->click();
        TOxGSM& gsm = *devices[device - 1];
        // The connection alone is not enough: commands may still be queued, and tests that count
        // commands or read the phone data need them finished. The result is false when the time
        // runs out.
        return WaitUntil([&] { return connects > before && gsm.CommandQueueCount() == 0; }, 20000);
    }

    // Searches the frame that is open now, by object name and widget type. A wrong name or type is
    // reported as a failure with the name, and null is returned. The pointer is good until the
    // next OpenFrame, which deletes the widgets.
    template <typename Widget> Widget* Control(const char* name) {
        auto* widget = frame->findChild<Widget*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Keeps the order of the drop-down list, so comparisons check the sorting as well as the
    // contents.
    QStringList PortItems() {
        QStringList items;
        auto* ports = Control<QComboBox>("ComboBox1");
        for (int i = 0; i < ports->count(); ++i)
            items << ports->itemText(i);
        return items;
    }

    // Members are destroyed from the last to the first: the frame goes before the dialog and the
    // devices it refers to, the devices before the simulators, and the folder with the links at
    // the end. Keep this order when adding members.
    QTemporaryDir dir;
    std::array<std::unique_ptr<modemsim::ModemSimulator>, 3> modems;
    std::array<std::unique_ptr<TOxGSM>, 3> devices;
    PhoneInfoDialog phoneInfo;
    std::unique_ptr<DeviceSettingsFrame> frame;
    std::function<void(int)> onStart;
    // Message boxes in the order they came, written as "caption|text" or "engine|text".
    std::vector<std::string> boxes;
    int connects = 0;
    int rings = 0;
};

TEST_F(FrameTest, ShowsItsTexts) {
    OpenFrame(1);
    const struct {
        const char* control;
        const char* text;
    } buttons[] = {{"BitBtn2", "Zapisz"},
                   {"BitBtn4", "Start"},
                   {"BitBtn1", "Stop"},
                   {"BitBtn3", "Puść strzałkę"},
                   {"BitBtn5", "Phone INFO"},
                   {"BitBtn6", "Karta SIM..."},
                   {"BitBtn7", "Zapisz"},
                   {"CheckBox1", "Wymuszaj autorozłączanie dla dzwoniącego"},
                   {"CheckBox2", "Obsługa raportów doręczeń"},
                   {"CheckBox3", "Używaj polskich znaków"},
                   {"CheckBox4", "FLASH SMS"}};
    // QAbstractButton is the common base of push buttons and check boxes, so one loop reads both
    // kinds.
    for (const auto& b : buttons)
        EXPECT_EQ(Control<QAbstractButton>(b.control)->text(), QString::fromUtf8(b.text));
    EXPECT_EQ(Control<QLabel>("Label3")->text(), QStringLiteral("Wprowadź nr tel:"));
    EXPECT_EQ(Control<QLabel>("Label2")->text(), QStringLiteral("Podaj telefon:"));
    QStringList groups;
    // The whole list is compared, so an extra, missing or reordered group box fails, and so does a
    // lost blank around a title.
    for (const QGroupBox* group : frame->findChildren<QGroupBox*>())
        groups << group->title();
    EXPECT_EQ(groups,
              (QStringList{QStringLiteral(" Ustawienia "), QStringLiteral(" Port komunikacyjny "),
                           QStringLiteral(" Obsługa SMS "), QStringLiteral(" Strzałka "),
                           QStringLiteral(" Karta SIM ")}));
    QStringList speeds;
    auto* speed = Control<QComboBox>("ComboBox2");
    // A fixed list: the operator can pick a speed but not type one. A stored speed outside the
    // list is a case of its own, tested further down.
    EXPECT_FALSE(speed->isEditable());
    for (int i = 0; i < speed->count(); ++i)
        speeds << speed->itemText(i);
    EXPECT_EQ(speeds.join(QLatin1Char(',')),
              QStringLiteral("300,600,1200,2400,4800,9600,19200,28800,38400,57600,115200"));
    // Device numbers end at 3, and the constructor itself refuses 4. The empty start callback does
    // not matter, since no frame comes into being.
    EXPECT_THROW(
        DeviceSettingsFrame(
            nullptr, 4, DeviceSettingsFrame::THost{*devices[0], *devices[0], phoneInfo, nullptr}),
        std::invalid_argument);
}

TEST_F(FrameTest, EmptyStoreShowsTheDefaultsAndStoresNothing) {
    OpenFrame(1);
    EXPECT_EQ(Control<QComboBox>("ComboBox1")->currentText(), QStringLiteral("COM1"));
    EXPECT_TRUE(Control<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_EQ(Control<QLineEdit>("edMyTelNr")->text(), QString());
    EXPECT_EQ(Control<QComboBox>("ComboBox2")->currentText(), QStringLiteral("115200"));
    // Filling the widgets can raise the same change signals as an edit. If they were not held back
    // while loading, the defaults would appear here as stored names.
    EXPECT_EQ(StoredNames(), QStringList());
}

// Each device's frame shows that device's settings and device 1's ports.
class FrameOfDevice : public FrameTest, public testing::WithParamInterface<int> {};

TEST_P(FrameOfDevice, LoadsItsOwnStoredSettings) {
    const struct {
        const char* port;
        const char* speed;
        bool hangUp;
        const char* ownNumber;
    } stored[] = {{"/dev/ttyCELLO2", "9600", false, "601000001"},
                  {"COM4", "57600", true, "602000002"},
                  {"/dev/rfcomm0", "300", false, "603000003"}};
    // All three devices are stored with different values, so a frame that reads another device's
    // settings shows a wrong text.
    for (int d = 1; d <= 3; ++d) {
        const auto& s = stored[d - 1];
        WriteSetting(Keys(d).comPort, s.port);
        WriteSetting(Keys(d).baud, s.speed);
        WriteSettingBool(Keys(d).hangUp, s.hangUp);
        WriteSetting(Keys(d).tel, s.ownNumber);
    }
    // The frame of another tab was open before.
    OpenFrame(GetParam() == 1 ? 2 : 1);
    // For parameter 1 the frame opened above is device 2's, and for 2 and 3 it is device 1's, so
    // the frame replaced here belongs to another device in every run.
    const int device = GetParam();
    const auto& s = stored[device - 1];
    OpenFrame(device);
    EXPECT_EQ(frame->DeviceIndex(), device);
    // The field holds a stored name even if the list lacks it: COM4 of device 2 is in no port
    // list.
    EXPECT_EQ(Control<QComboBox>("ComboBox1")->currentText(), QString::fromUtf8(s.port));
    EXPECT_EQ(Control<QComboBox>("ComboBox2")->currentText(), QString::fromUtf8(s.speed));
    EXPECT_EQ(Control<QCheckBox>("CheckBox1")->isChecked(), s.hangUp);
    EXPECT_EQ(Control<QLineEdit>("edMyTelNr")->text(), QString::fromUtf8(s.ownNumber));
    // The ports were given as 10 and then 2 and come out as 2 and then 10, so they are sorted by
    // number and not letter by letter. For parameter 2 this also shows that /dev/ttyOTHER is not
    // offered.
    EXPECT_EQ(PortItems(),
              (QStringList{QStringLiteral("/dev/ttyCELLO2"), QStringLiteral("/dev/ttyCELLO10")}));
    // Loading wrote nothing back.
    for (int d = 1; d <= 3; ++d) {
        // All three devices are checked, because the frame opened first could have written its
        // values too, or either frame could have used the wrong keys.
        EXPECT_EQ(ReadSetting(Keys(d).comPort), stored[d - 1].port);
        EXPECT_EQ(ReadSetting(Keys(d).baud), stored[d - 1].speed);
    }
}

// The generator names the runs Cello1 to Cello3 instead of by their index, which would start at 0.
INSTANTIATE_TEST_SUITE_P(Tabs, FrameOfDevice, testing::Values(1, 2, 3),
                         [](const auto& test) { return "Cello" + std::to_string(test.param); });

TEST_F(FrameTest, TypingAPortNameStoresEveryTextButAnEmptyOne) {
    WriteSetting(Keys(2).comPort, "COM9");
    OpenFrame(2);
    auto* port = Control<QComboBox>("ComboBox1");
    // An emptied field counts as an edit still under way, so the last stored name has to survive
    // it.
    port->clearEditText();
    EXPECT_EQ(ReadSetting(Keys(2).comPort), "COM9");

    std::string typed;
    // Every key stroke is stored at once: "C", "CO", "COM", "COM3". The keys go to the combo box's
    // line edit, so the signals are those of real typing.
    for (const char c : std::string("COM3")) {
        QTest::keyClick(port->lineEdit(), c);
        typed += c;
        EXPECT_EQ(ReadSetting(Keys(2).comPort), typed);
    }
    // Four backspaces on "COM3" leave "COM", "CO", "C" and then an empty text. The last one is not
    // stored, hence the second "C".
    for (const char* left : {"COM", "CO", "C", "C"}) {
        QTest::keyClick(port->lineEdit(), Qt::Key_Backspace);
        EXPECT_EQ(ReadSetting(Keys(2).comPort), left);
    }
    EXPECT_EQ(port->currentText(), QString());
    // The speed shown goes with every change; other devices are untouched.
    EXPECT_EQ(ReadSetting(Keys(2).baud), "115200");
    // Checked by name, since reading the other devices' ports would give their defaults and hide
    // nothing but a wrong value.
    EXPECT_FALSE(StoredNames().contains(QStringLiteral("cello1_comport")));
    EXPECT_FALSE(StoredNames().contains(QStringLiteral("cello3_comport")));
}

TEST_F(FrameTest, OpeningThePortListReadsThePortsAgainAndKeepsTheField) {
    WriteSetting(Keys(1).comPort, "COM5");
    OpenFrame(1);
    // RefreshPortList is left out on purpose: the third port can reach the drop-down only if
    // opening it reads the ports again.
    devices[0]->SetExtraPorts({"/dev/ttyCELLO10", "/dev/ttyCELLO2", "/dev/ttyCELLO3"});
    auto* port = Control<QComboBox>("ComboBox1");
    port->showPopup();
    port->hidePopup();
    EXPECT_EQ(PortItems(),
              (QStringList{QStringLiteral("/dev/ttyCELLO2"), QStringLiteral("/dev/ttyCELLO3"),
                           QStringLiteral("/dev/ttyCELLO10")}));
    // Refilling a combo box normally moves its current index and replaces its text, so the frame
    // has to keep the typed name, which is not in the list.
    EXPECT_EQ(port->currentText(), QStringLiteral("COM5"));
    // The refill must not count as an edit. An edit stores the speed along with the port, so a
    // second name here would give it away.
    EXPECT_EQ(StoredNames(), QStringList{QStringLiteral("cello1_comport")});

    // Picking a listed port stores it.
    port->setCurrentIndex(1);
    EXPECT_EQ(ReadSetting(Keys(1).comPort), "/dev/ttyCELLO3");
}

TEST_F(FrameTest, ChoosingASpeedStoresPortAndSpeed) {
    WriteSetting(Keys(3).comPort, "COM6");
    OpenFrame(3);
    auto* speed = Control<QComboBox>("ComboBox2");
    // findText gives -1 for a speed that is not listed. Selecting -1 would choose nothing, and the
    // check below would fail.
    speed->setCurrentIndex(speed->findText(QStringLiteral("9600")));
    EXPECT_EQ(ReadSetting(Keys(3).baud), "9600");
    // Port and speed are stored together, so a change of speed must write the port from the field
    // and not an empty or default one.
    EXPECT_EQ(ReadSetting(Keys(3).comPort), "COM6");
}

TEST_F(FrameTest, StoredSpeedOutsideTheListSelectsNothingAndStartKeepsIt) {
    WriteSetting(Keys(1).comPort, "COM4");
    WriteSetting(Keys(1).baud, "14400");
    std::vector<std::string> startedWith;
    // Replaces the real start, so no device is activated. The store is read at the moment of the
    // click, which shows what a start would have used.
    onStart = [&](int device) {
        startedWith.push_back(std::to_string(device) + ":" + ReadSetting(Keys(1).comPort) + ":" +
                              ReadSetting(Keys(1).baud));
    };
    OpenFrame(1);
    // An index of -1 means that no speed is selected, so there is none for the frame to store.
    EXPECT_EQ(Control<QComboBox>("ComboBox2")->currentIndex(), -1);
    // This edit stores the port, but with no speed selected the stored 14400 must stay. An empty
    // or default speed written here would show up in the string compared below.
    Control<QComboBox>("ComboBox1")->setEditText(QStringLiteral("COM8"));
    Control<QPushButton>("BitBtn4")->click();
    EXPECT_EQ(startedWith, std::vector<std::string>{"1:COM8:14400"});
}

TEST_F(FrameTest, ZapiszStoresTheTrimmedOwnNumber) {
    OpenFrame(2);
    auto* ownNumber = Control<QLineEdit>("edMyTelNr");
    // The rows build on each other: the blank second row passes only because the first row stored
    // 601234567. Blanks inside a number are kept, as the third row shows.
    const struct {
        const char* typed;
        const char* stored;
    } steps[] = {{"  601234567  ", "601234567"},
                 {"\t", "601234567"}, // blank: the stored number stays
                 {"+48 601 234 567 ", "+48 601 234 567"},
                 {"Łódź 1", "Łódź 1"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        ownNumber->setText(QString::fromUtf8(step.typed));
        Control<QPushButton>("BitBtn2")->click();
        // The store holds Windows-1250 text while the field holds Unicode, so the expected text is
        // converted first. The Polish letters of the last row would show a missing conversion.
        EXPECT_EQ(ReadSetting(Keys(2).tel), Utf8ToCp1250(step.stored));
    }
    // Typed but not saved: lost with the frame.
    ownNumber->setText(QStringLiteral("999"));
    OpenFrame(2);
    // The field is looked up again, because ownNumber pointed into the frame that OpenFrame has
    // just deleted.
    EXPECT_EQ(Control<QLineEdit>("edMyTelNr")->text(), QStringLiteral("Łódź 1"));
}

// The SIM's four fields are checked as the settings dialog checks its own and
// saved only when all are good; the PIN is never shown.
TEST_F(FrameTest, SimSettingsAreSavedOnlyWhenEveryFieldIsGood) {
    OpenFrame(3);
    // The click returns with the dialog on screen, so the dialog does not run a blocking loop of
    // its own and the test can go on to type into it.
    Control<QPushButton>("BitBtn6")->click();
    EXPECT_TRUE(Control<QDialog>("SimSettings")->isVisible());
    EXPECT_EQ(Control<QLineEdit>("edPin")->echoMode(), QLineEdit::Password);
    // Fills all four fields, presses the dialog's "Zapisz" and returns the problem text. An empty
    // result means that the values were accepted.
    const auto type = [&](const char* pin, const char* ussd, const char* daily,
                          const char* monthly) {
        Control<QLineEdit>("edPin")->setText(QString::fromUtf8(pin));
        Control<QLineEdit>("edUssd")->setText(QString::fromUtf8(ussd));
        Control<QLineEdit>("edDailyLimit")->setText(QString::fromUtf8(daily));
        Control<QLineEdit>("edMonthlyLimit")->setText(QString::fromUtf8(monthly));
        Control<QPushButton>("BitBtn7")->click();
        return Control<QLabel>("lblSimProblem")->text().toStdString();
    };
    EXPECT_EQ(type("1234", "*101#", "100", "2000"), "");
    EXPECT_EQ(ReadSetting(Keys(3).pin), "1234");
    EXPECT_EQ(ReadSetting(Keys(3).ussd), "*101#");
    EXPECT_EQ(ReadSetting(Keys(3).dailyLimit), "100");
    EXPECT_EQ(ReadSetting(Keys(3).monthlyLimit), "2000");

    // Each row has exactly one bad field, so the message must come from that field: a letter in
    // the PIN, three digits, a code without its closing #, and a negative limit.
    const struct {
        const char* pin;
        const char* ussd;
        const char* daily;
        const char* message; // part of the text shown
    } bad[] = {{"12a4", "*101#", "1", "PIN to od 4 do 8 cyfr"},
               {"123", "*101#", "1", "PIN to od 4 do 8 cyfr"},
               {"1234", "*101", "1", "Kod USSD"},
               {"1234", "*101#", "-1", "od 0 do 1000000"}};
    for (const auto& row : bad) {
        SCOPED_TRACE(row.message);
        // The monthly limit typed here is a good 5, while 2000 is stored. If the good fields were
        // saved one by one, the store would hold 5.
        const std::string shown = type(row.pin, row.ussd, row.daily, "5");
        EXPECT_NE(shown.find(row.message), std::string::npos) << shown;
        EXPECT_EQ(ReadSetting(Keys(3).monthlyLimit), "2000") << "nothing saved";
    }

    // All four bad at once: each is marked and named with its fault.
    const std::string all = type("12", "101", "x", "-5");
    for (const char* named :
         {"PIN: PIN to od 4 do 8 cyfr", "Kod salda (USSD): Kod USSD",
          "Limit części dziennie: Podaj liczbę", "Limit części miesięcznie: Podaj liczbę"})
        EXPECT_NE(all.find(named), std::string::npos) << named << "\n" << all;
    // The "invalid" property is the mark on a field; the test reads it instead of comparing
    // colours.
    for (const char* field : {"edPin", "edUssd", "edDailyLimit", "edMonthlyLimit"})
        EXPECT_TRUE(Control<QLineEdit>(field)->property("invalid").toBool()) << field;
    // Mended but one: only that one stays marked.
    type("1234", "*101#", "x", "5");
    for (const auto& [field, invalid] :
         {std::pair{"edPin", false}, std::pair{"edUssd", false}, std::pair{"edDailyLimit", true},
          std::pair{"edMonthlyLimit", false}})
        EXPECT_EQ(Control<QLineEdit>(field)->property("invalid").toBool(), invalid) << field;
    EXPECT_EQ(ReadSetting(Keys(3).monthlyLimit), "2000") << "nothing saved";

    // The PIN is shown only while its button is down.
    Control<QToolButton>("btnShowPin")->click();
    EXPECT_EQ(Control<QLineEdit>("edPin")->echoMode(), QLineEdit::Normal);
    Control<QToolButton>("btnShowPin")->click();
    EXPECT_EQ(Control<QLineEdit>("edPin")->echoMode(), QLineEdit::Password);

    // Emptied: no PIN, no balance code; a new frame shows what is stored.
    EXPECT_EQ(type("", "", "0", "0"), "");
    EXPECT_EQ(ReadSetting(Keys(3).pin), "");
    EXPECT_EQ(ReadSetting(Keys(3).ussd), "");
    OpenFrame(3);
    // The field is found without a click on BitBtn6, so the SIM dialog and its values are made
    // together with the frame.
    EXPECT_EQ(Control<QLineEdit>("edDailyLimit")->text(), QStringLiteral("0"));
    EXPECT_EQ(Control<QLineEdit>("edPin")->text(), QString());
}

TEST_F(FrameTest, HangUpOptionAppliesToTheRunningDeviceAtOnce) {
    modemsim::ModemConfig config;
    // A short interval, so that the three rings awaited below come well within the time limit.
    config.ringInterval = 200ms;
    auto& modem = Plug(1, config);
    OpenFrame(1);
    ASSERT_TRUE(StartAndWait(1)) << modem.transcript();
    // Nothing was stored for this option, so the device starts with the default, which is on. The
    // first click therefore switches it off.
    ASSERT_TRUE(devices[0]->HangUpVoiceConnection());

    auto* hangUp = Control<QCheckBox>("CheckBox1");
    hangUp->click();
    // One click has to reach two places: the store, for the next start, and the running device,
    // without a restart.
    EXPECT_FALSE(ReadSettingBool(Keys(1).hangUp));
    EXPECT_FALSE(devices[0]->HangUpVoiceConnection());
    ASSERT_TRUE(modem.incomingCall("+48601234567"));
    // Waiting for three rings gives the device time to hang up wrongly. A check right after the
    // call came in would pass in any case.
    ASSERT_TRUE(WaitUntil([&] { return rings >= 3; }, 10000)) << modem.transcript();
    EXPECT_EQ(modem.commandCount("ATH"), 0u);
    EXPECT_EQ(modem.callState(), modemsim::CallState::IncomingRinging);
    // The first call must be over before another can come in.
    ASSERT_TRUE(modem.remoteHangUp());

    hangUp->click();
    EXPECT_TRUE(ReadSettingBool(Keys(1).hangUp));
    EXPECT_TRUE(devices[0]->HangUpVoiceConnection());
    ASSERT_TRUE(modem.incomingCall("+48601234567"));
    // The count was 0 after the first call, so a hang-up seen here belongs to the second one.
    EXPECT_TRUE(WaitUntil([&] { return modem.commandCount("ATH") > 0; }, 10000))
        << modem.transcript();
}

TEST_F(FrameTest, BlipCallDialsAndHangsUpOnceTheFarEndRings) {
    auto& modem = Plug(1);
    OpenFrame(1);
    ASSERT_TRUE(StartAndWait(1)) << modem.transcript();
    auto* number = Control<QLineEdit>("edStrzalkaTel");
    auto* blip = Control<QPushButton>("BitBtn3");

    // Nothing to dial: nothing happens.
    for (const char* blank : {"", "   "}) {
        // An empty text and one of blanks alone must both be taken as no number.
        number->setText(QString::fromUtf8(blank));
        blip->click();
    }
    // Neither a pending blip nor a queued command is left, so the blank clicks cannot dial later
    // and upset the counts below.
    EXPECT_FALSE(devices[0]->SendOneSignal());
    EXPECT_EQ(devices[0]->CommandQueueCount(), 0);

    number->setText(QStringLiteral("601234567"));
    blip->click();
    EXPECT_TRUE(WaitUntil([&] { return modem.commandCount("ATD") > 0; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("ATH") > 0; }, 10000))
        << modem.transcript();
    const auto commands = modem.receivedCommands();
    // The semicolon makes the dial command a voice call. A count of exactly 1 shows that the
    // number went out unchanged and was not dialled again.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATD601234567;"), 1);
    // The hang-up follows the far end's ringing indication.
    const std::string transcript = modem.transcript();
    const auto ringing = transcript.find("+CIEV: 3,3");
    ASSERT_NE(ringing, std::string::npos) << transcript;
    // The search begins at the indication, so a hang-up sent before the far end rang does not
    // satisfy it.
    EXPECT_NE(transcript.find("--> ATH", ringing), std::string::npos) << transcript;
    // False again after the hang-up: the blip was a single one and is finished.
    EXPECT_FALSE(devices[0]->SendOneSignal());
    EXPECT_TRUE(boxes.empty());

    // "Stop" ends the device.
    Control<QPushButton>("BitBtn1")->click();
    EXPECT_FALSE(devices[0]->Active());
}

TEST_F(FrameTest, BlipCallOnADisconnectedDeviceDoesNothing) {
    OpenFrame(3);
    Control<QLineEdit>("edStrzalkaTel")->setText(QStringLiteral("601234567"));
    Control<QPushButton>("BitBtn3")->click();
    // The number is good, but it is dropped without a box. Phone information on a disconnected
    // device does warn, as the next test shows.
    EXPECT_FALSE(devices[2]->SendOneSignal());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FrameTest, PhoneInfoOnADisconnectedDeviceWarnsAndLeavesTheDialog) {
    // A recognisable phone is put into the dialog first, so the test can tell "left alone" from
    // "cleared" or "filled again".
    TPhone earlier;
    earlier.Model = "Earlier";
    phoneInfo.FillPhoneInfo(earlier);
    OpenFrame(2);
    Control<QPushButton>("BitBtn5")->click();
    EXPECT_EQ(boxes, std::vector<std::string>{
                         " OSTRZEŻENIE|Brak połączenia z modemem GSM/telefonem !     "});
    EXPECT_FALSE(phoneInfo.isVisible());
    EXPECT_EQ(Shown(phoneInfo, "Edit3"), QStringLiteral("Earlier"));
}

TEST_F(FrameTest, PhoneInfoForTwoDevicesReplacesEveryValue) {
    // Every value differs from the simulator's defaults used for device 1, so a text left over
    // from the first phone cannot pass for one of the second. Plug adds the text for entry 2.
    modemsim::ModemConfig second;
    second.manufacturer = "Other Maker";
    second.identification = {{-1, "OM 2"}, {0, "OM 2 GSM"}, {1, "r2"}, {3, "OM-2"}, {4, "OM"}};
    second.revision = "OM2_02";
    second.imei = "490154203237518";
    second.simCapacity = 30;
    second.phoneCapacity = 99;
    second.simBook = {
        100,
        20,
        10,
        {{1, {"+48601000001", "A"}}, {2, {"+48601000002", "B"}}, {3, {"+48601000004", "D"}}}};
    second.phoneBook = {300, 30, 24, {{1, {"+48601000003", "C"}}}};
    Plug(1);
    Plug(2, second);
    OpenFrame(1);
    ASSERT_TRUE(StartAndWait(1)) << modems[0]->transcript();
    OpenFrame(2);
    ASSERT_TRUE(StartAndWait(2)) << modems[1]->transcript();

    // Device 1 was started in an earlier frame. It is still connected although that frame is gone,
    // so the dialog opens without another start.
    OpenFrame(1);
    Control<QPushButton>("BitBtn5")->click();
    EXPECT_TRUE(phoneInfo.isVisible());
    // The expected texts come from what the device itself holds, so this compares the dialog with
    // its source and not with constants.
    const auto first = test::ExpectedView(devices[0]->Phone());
    for (const auto& [control, text] : first)
        EXPECT_EQ(Shown(phoneInfo, control), text) << control;

    OpenFrame(2);
    Control<QPushButton>("BitBtn5")->click();
    EXPECT_TRUE(phoneInfo.isVisible());
    const auto shown = test::ExpectedView(devices[1]->Phone());
    int changed = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& [control, text] = shown[i];
        EXPECT_EQ(Shown(phoneInfo, control), text) << control;
        // Compares entry i of both lists, which relies on ExpectedView giving the controls in the
        // same order for each phone.
        if (text != first[i].second) ++changed;
    }
    // Everything but the SMS used counts (no messages on either device)
    // differs between the two devices.
    EXPECT_EQ(changed, static_cast<int>(shown.size()) - 2);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
} // namespace celloblip
