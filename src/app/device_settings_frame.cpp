/*
 * Builds the settings panel of one device and ties its controls to the settings store and to the
 * components handed over in THost. The constructor fixes the order: controls are created, filled
 * from the store and connected last. After that the port, speed and hang-up handlers write at
 * once, while the own number and the SIM fields wait for their save buttons. The port list comes
 * from host_.portSource; stopping, hang-up and dialling go to host_.device, and keys_ selects
 * whose settings are read and written.
 */
#include "device_settings_frame.h"

#include "cp1250.h"
#include "oxgsm.h"
#include "phone_info_dialog.h"
#include "qt_text.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "settings_values.h"
#include "text_lines.h"
#include "window_tools.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace celloblip {

namespace {

// The port speeds offered, in bits per second.
const char* const kSpeeds[] = {"300",   "600",   "1200",  "2400",  "4800",  "9600",
                               "19200", "28800", "38400", "57600", "115200"};
// Has to be one of kSpeeds: CreateControls finds its row by text, and findText returns -1 for a
// text that is not in the list, which would leave the box without a selection.
constexpr const char* kDesignSpeed = "115200";

// Returns the widget with its own type, so that a control can be created, named and assigned to
// its member in one expression.
template <typename Widget> Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
    return Named(new QPushButton(text, parent), name);
}

} // namespace

// The callback runs before the base class opens the list, so entries it replaces are already in
// place when the popup appears. Without a callback the list opens as it stands.
void PortComboBox::showPopup() {
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
}

// The host is moved into host_, but its device, port source and dialog are references: those
// objects must outlive the frame.
DeviceSettingsFrame::DeviceSettingsFrame(QWidget* parent, int deviceIndex, THost host)
    : QWidget(parent), device_(deviceIndex), host_(std::move(host)) {
    // Checked before the keys are looked up and before a control exists, so an index such as 0 or
    // 4 leaves nothing half built.
    if (deviceIndex < 1 || deviceIndex > 3)
        throw std::invalid_argument("DeviceSettingsFrame: device index must be 1, 2 or 3");
    // Only the address is kept, so the keys returned here must stay in place as long as the frame
    // lives.
    keys_ = &settings_keys::Device(deviceIndex);
    setObjectName(QStringLiteral("frameCello"));
    CreateControls();
    LoadSettings();
    ConnectHandlers();
}

// Creates the controls without values or connections. Each one ends up below the frame in Qt's
// parent tree, so deleting the frame deletes them too and the member pointers need no cleanup of
// their own.
void DeviceSettingsFrame::CreateControls() {
    auto* settings = Named(new QGroupBox(QStringLiteral(" Ustawienia "), this), "GroupBox1");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(settings);

    // Own number.
    auto* ownNumber = new QHBoxLayout;
    ownNumber->addWidget(Named(new QLabel(QStringLiteral("Wprowadź nr tel:"), settings), "Label3"));
    ownNumberEdit_ = Named(new QLineEdit(settings), "edMyTelNr");
    ownNumber->addWidget(ownNumberEdit_, 1);
    saveNumberButton_ = Button(QStringLiteral("Zapisz"), "BitBtn2", settings);
    ownNumber->addWidget(saveNumberButton_);

    // Port, speed, start and stop.
    auto* portGroup =
        Named(new QGroupBox(QStringLiteral(" Port komunikacyjny "), settings), "GroupBox2");
    auto* portGrid = new QGridLayout(portGroup);
    portBox_ = Named(new PortComboBox(portGroup), "ComboBox1");
    // A port that is not in the list can be typed. NoInsert keeps Enter from adding the typed text
    // to the list as a new entry.
    portBox_->setEditable(true);
    portBox_->setInsertPolicy(QComboBox::NoInsert);
    portBox_->setFont(QFont(QStringLiteral("Tahoma"), 10, QFont::Bold));
    QPalette portPalette = portBox_->palette();
    portPalette.setColor(QPalette::Text, Qt::blue);
    portPalette.setColor(QPalette::ButtonText, Qt::blue);
    portBox_->setPalette(portPalette);
    startButton_ = Button(QStringLiteral("Start"), "BitBtn4", portGroup);
    speedBox_ = Named(new QComboBox(portGroup), "ComboBox2");
    for (const char* speed : kSpeeds)
        speedBox_->addItem(QString::fromLatin1(speed));
    speedBox_->setCurrentIndex(speedBox_->findText(QString::fromLatin1(kDesignSpeed)));
    stopButton_ = Button(QStringLiteral("Stop"), "BitBtn1", portGroup);
    portGrid->addWidget(portBox_, 0, 0);
    portGrid->addWidget(startButton_, 0, 1);
    portGrid->addWidget(speedBox_, 1, 0);
    portGrid->addWidget(stopButton_, 1, 1);
    portGrid->setColumnStretch(0, 1);

    hangUpBox_ =
        Named(new QCheckBox(QStringLiteral("Wymuszaj autorozłączanie dla dzwoniącego"), settings),
              "CheckBox1");

    statusLabel_ = Named(new QLabel(settings), "lblDeviceStatus");
    // Wrapping lets a long status text take more lines in the column instead of widening the
    // frame.
    statusLabel_->setWordWrap(true);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* left = new QVBoxLayout;
    left->addLayout(ownNumber);
    left->addWidget(portGroup);
    left->addWidget(hangUpBox_);
    left->addWidget(statusLabel_, 1);

    // SMS options: shown only, nothing reads or stores them.
    auto* smsGroup = Named(new QGroupBox(QStringLiteral(" Obsługa SMS "), settings), "GroupBox3");
    auto* smsColumn = new QVBoxLayout(smsGroup);
    smsColumn->addWidget(
        Named(new QCheckBox(QStringLiteral("Obsługa raportów doręczeń"), smsGroup), "CheckBox2"));
    smsColumn->addWidget(
        Named(new QCheckBox(QStringLiteral("Używaj polskich znaków"), smsGroup), "CheckBox3"));
    smsColumn->addWidget(Named(new QCheckBox(QStringLiteral("FLASH SMS"), smsGroup), "CheckBox4"));

    // Test blip call.
    auto* blipGroup = Named(new QGroupBox(QStringLiteral(" Strzałka "), settings), "GroupBox4");
    auto* blipGrid = new QGridLayout(blipGroup);
    blipGrid->addWidget(Named(new QLabel(QStringLiteral("Podaj telefon:"), blipGroup), "Label2"), 0,
                        0);
    testCallNumberEdit_ = Named(new QLineEdit(blipGroup), "edStrzalkaTel");
    blipGrid->addWidget(testCallNumberEdit_, 0, 1);
    testCallButton_ = Button(QStringLiteral("Puść strzałkę"), "BitBtn3", blipGroup);
    blipGrid->addWidget(testCallButton_, 1, 1, Qt::AlignRight);

    phoneInfoButton_ = Button(QStringLiteral("Phone INFO"), "BitBtn5", settings);

    // The SIM: its PIN, balance code and the parts it may send, in a small
    // window of the frame's own (the frame keeps its size).
    simButton_ = Button(QStringLiteral("Karta SIM..."), "BitBtn6", settings);
    // Parented to the frame, so a tab change that drops the frame also destroys this window,
    // together with whatever was typed in it and not saved.
    simDialog_ = Named(new QDialog(this), "SimSettings");
    simDialog_->setWindowTitle(QStringLiteral("Karta SIM"));
    auto* simGroup = Named(new QGroupBox(QStringLiteral(" Karta SIM "), simDialog_), "GroupBox5");
    auto* simGrid = new QGridLayout(simGroup);
    // Makes one row: caption in column 0, field in column 1; column 2 stays free for the button
    // beside the PIN. The stored caption property loses its last character, so "PIN:" is named
    // "PIN" in a message.
    const auto simField = [&](int row, const char* caption, const char* name, const char* hint) {
        simGrid->addWidget(new QLabel(QString::fromUtf8(caption), simGroup), row, 0);
        auto* edit = Named(new QLineEdit(simGroup), name);
        edit->setPlaceholderText(QString::fromUtf8(hint));
        // The caption names the field in the messages of a refused save.
        edit->setProperty("caption", QString::fromUtf8(caption).chopped(1));
        simGrid->addWidget(edit, row, 1);
        return edit;
    };
    pinEdit_ = simField(0, "PIN:", "edPin", "puste: bez PIN");
    simGrid->addWidget(SecretToggle(pinEdit_, "btnShowPin"), 0, 2);
    ussdEdit_ = simField(1, "Kod salda (USSD):", "edUssd", "np. *101#");
    dailyLimitEdit_ = simField(2, "Limit części dziennie:", "edDailyLimit", "0: bez limitu");
    monthlyLimitEdit_ = simField(3, "Limit części miesięcznie:", "edMonthlyLimit", "0: bez limitu");
    simProblemLabel_ = Named(new QLabel(simGroup), "lblSimProblem");
    simProblemLabel_->setWordWrap(true);
    simProblemLabel_->setStyleSheet(QStringLiteral("color: #b00000;"));
    // Spans the three columns below the fields. It stays empty until onSaveSimClicked refuses
    // something.
    simGrid->addWidget(simProblemLabel_, 4, 0, 1, 3);
    saveSimButton_ = Button(QStringLiteral("Zapisz"), "BitBtn7", simGroup);
    simGrid->addWidget(saveSimButton_, 5, 1, 1, 2, Qt::AlignRight);
    auto* simLayout = new QVBoxLayout(simDialog_);
    simLayout->addWidget(simGroup);

    auto* right = new QVBoxLayout;
    right->addWidget(smsGroup);
    right->addWidget(blipGroup);
    right->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(simButton_);
    buttons->addWidget(phoneInfoButton_);
    right->addLayout(buttons);

    auto* columns = new QHBoxLayout(settings);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
}

// Both kinds of text share one label. The style sheet is replaced on each call, so a "works"
// message does not keep the red of the problem before it.
void DeviceSettingsFrame::ShowDeviceStatus(const QString& text, bool problem) {
    statusLabel_->setText(text);
    statusLabel_->setStyleSheet(problem ? QStringLiteral("color: #b00000;")
                                        : QStringLiteral("color: #006000;"));
}

// Runs before the handlers are connected: loading changes nothing stored.
void DeviceSettingsFrame::LoadSettings() {
    // Takes the list as the port source has it now. The refresh is left to onPortListOpening, so
    // creating a frame does not wait for one.
    FillPortList();
    LoadPortSetting();
    SetCheckBoxQuietly(hangUpBox_, ReadSettingBool(keys_->hangUp));
    ownNumberEdit_->setText(ToQt(ReadSetting(keys_->tel)));
    // A stored speed outside kSpeeds, say 14400, is not found and gives index -1: the box then
    // shows nothing, and its empty text does not replace the stored value.
    speedBox_->setCurrentIndex(speedBox_->findText(ToQt(ReadSetting(keys_->baud))));
    pinEdit_->setText(ToQt(ReadSetting(keys_->pin)));
    ussdEdit_->setText(ToQt(ReadSetting(keys_->ussd)));
    dailyLimitEdit_->setText(ToQt(ReadSetting(keys_->dailyLimit)));
    monthlyLimitEdit_->setText(ToQt(ReadSetting(keys_->monthlyLimit)));
}

// Set as text and not by list index, so a stored port that is missing from the current list is
// still shown.
void DeviceSettingsFrame::LoadPortSetting() {
    portBox_->setEditText(ToQt(ReadSetting(keys_->comPort)));
}

void DeviceSettingsFrame::ConnectHandlers() {
    portBox_->OnDropDown = [this] { onPortListOpening(); };
    // Typing and picking from the list both change the edit text, so this one connection covers
    // both. It fires per keystroke: typing COM12 passes through COM1, which is stored for a moment
    // too.
    connect(portBox_, &QComboBox::editTextChanged, this, [this] { onPortOrSpeedChanged(); });
    connect(speedBox_, &QComboBox::currentIndexChanged, this, [this] { onPortOrSpeedChanged(); });
    connect(startButton_, &QPushButton::clicked, this, [this] { onStartClicked(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { onStopClicked(); });
    connect(saveNumberButton_, &QPushButton::clicked, this, [this] { onSaveOwnNumberClicked(); });
    connect(hangUpBox_, &QCheckBox::toggled, this, [this] { onHangUpClicked(); });
    connect(testCallButton_, &QPushButton::clicked, this, [this] { onTestCallClicked(); });
    connect(phoneInfoButton_, &QPushButton::clicked, this, [this] { onPhoneInfoClicked(); });
    connect(simButton_, &QPushButton::clicked, this, [this] {
        simDialog_->show();
        simDialog_->raise();
    });
    connect(saveSimButton_, &QPushButton::clicked, this, [this] { onSaveSimClicked(); });
}

// Replaces the list but keeps what the field shows, without a change report.
void DeviceSettingsFrame::FillPortList() {
    // clear() empties the text and the first addItem selects that entry. Without the blocker both
    // would reach onPortOrSpeedChanged, and the first listed port would be stored in place of the
    // chosen one.
    const QSignalBlocker blocker(portBox_);
    const QString shown = portBox_->currentText();
    portBox_->clear();
    for (const std::string& port : host_.portSource.PortList())
        portBox_->addItem(ToQt(port));
    // Index -1 clears the edit text, so the text is put back after it. With COM7 shown and only
    // COM3 and COM5 listed, no row is selected and the field still reads COM7.
    portBox_->setCurrentIndex(portBox_->findText(shown));
    portBox_->setEditText(shown);
}

// Writes both values whichever of them changed, so the stored pair matches what the frame shows.
void DeviceSettingsFrame::WritePortAndSpeed() {
    // An empty text is not written, so the last port and speed stay stored.
    WriteSetting(keys_->comPort, FromQt(portBox_->currentText()));
    WriteSetting(keys_->baud, FromQt(speedBox_->currentText()));
}

// The refresh comes first, because FillPortList only copies what PortList() returns at that
// moment.
void DeviceSettingsFrame::onPortListOpening() {
    host_.portSource.RefreshPortList();
    FillPortList();
}

void DeviceSettingsFrame::onPortOrSpeedChanged() {
    WritePortAndSpeed();
}

// The values are written before the start because startDevice works from the stored settings, not
// from the controls.
void DeviceSettingsFrame::onStartClicked() {
    WritePortAndSpeed();
    // Starting runs the message loop while the device gets going; a tab
    // change meanwhile may drop this frame, so nothing of it is used after.
    const std::function<void()> start = host_.startDevice;
    // The local copy is called, not the member: host_ is destroyed with the frame, and a function
    // object must not vanish while it is running.
    if (start) start();
}

void DeviceSettingsFrame::onStopClicked() {
    host_.device.SetActive(false);
}

// Surrounding blanks are cut off. An emptied field still goes to WriteSetting, unlike the SIM
// fields, which are cleared through ClearSetting.
void DeviceSettingsFrame::onSaveOwnNumberClicked() {
    WriteSetting(keys_->tel, Trim(FromQt(ownNumberEdit_->text())));
}

// The four are checked as the settings dialog checks its fields, all at once:
// each bad one is marked and named with what is wrong, and nothing is saved
// until every one is good. An emptied PIN or code is removed.
void DeviceSettingsFrame::onSaveSimClicked() {
    // The rows follow the order on the form, so problems are listed from top to bottom and the
    // focus goes to the topmost bad field.
    const struct {
        SettingKey key;
        QLineEdit* edit;
    } fields[] = {
        {keys_->pin, pinEdit_},
        {keys_->ussd, ussdEdit_},
        {keys_->dailyLimit, dailyLimitEdit_},
        {keys_->monthlyLimit, monthlyLimitEdit_},
    };
    QStringList problems;
    QLineEdit* firstBad = nullptr;
    for (const auto& field : fields) {
        const std::string problem =
            SettingProblem(field.key.Def(), field.edit->text().toStdString());
        // Called for good fields as well, which removes the mark left by an earlier refused save.
        MarkBad(field.edit, !problem.empty());
        if (problem.empty()) continue;
        problems << field.edit->property("caption").toString() + QStringLiteral(": ") +
                        QString::fromStdString(problem);
        if (!firstBad) firstBad = field.edit;
    }
    // With no problems the joined text is empty, so a successful save also clears the old
    // messages. The window is resized afterwards, because the number of lines may have changed.
    simProblemLabel_->setText(problems.join(QLatin1Char('\n')));
    GrowToContent(simDialog_);
    if (firstBad) {
        firstBad->setFocus();
        return;
    }
    // Runs only after the whole check has passed; a refusal above leaves the four stored values as
    // they were.
    for (const auto& field : fields) {
        const std::string value = FromQt(field.edit->text().trimmed());
        if (value.empty())
            ClearSetting(field.key);
        else
            WriteSetting(field.key, value);
    }
    // Reported once, after the fourth field, so the gateway applies the complete set and not a mix
    // of old and new values.
    if (host_.settingsSaved) host_.settingsSaved();
}

void DeviceSettingsFrame::onHangUpClicked() {
    const bool ticked = hangUpBox_->isChecked();
    WriteSettingBool(keys_->hangUp, ticked);
    // The worker reads the option at each incoming call: a running device
    // follows it from the next call on.
    host_.device.SetHangUpVoiceConnection(ticked);
}

// With testCall set, the number is passed on as typed and the core deals with it. Only the direct
// path below checks here for a blank number and a missing connection.
void DeviceSettingsFrame::onTestCallClicked() {
    const std::string number = FromQt(testCallNumberEdit_->text());
    if (host_.testCall) {
        host_.testCall(number);
        return;
    }
    if (Trim(number).empty() || !host_.device.Connected()) return;
    // The device hangs up as soon as the called phone rings: a missed call.
    host_.device.SetSendOneSignal(true);
    // The one-signal mode is set before dialling, so that it already holds when the call begins.
    host_.device.Dial(number);
}

void DeviceSettingsFrame::onPhoneInfoClicked() {
    if (!host_.device.Connected()) {
        ShowMessageBox(Utf8ToCp1250("Brak połączenia z modemem GSM/telefonem !     "),
                       kCaptionWarning, QMessageBox::Warning);
        return;
    }
    host_.phoneInfo.ShowPhoneInfo(host_.device.Phone());
    if (host_.gauges) {
        // Read at the moment of the click. An unknown reading arrives as -1 and is passed on
        // unchanged.
        const auto [signal, battery] = host_.gauges();
        host_.phoneInfo.ShowGauges(signal, battery);
    }
}

} // namespace celloblip
