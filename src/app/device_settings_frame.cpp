#include "device_settings_frame.h"

#include "cp1250.h"
#include "oxgsm.h"
#include "phone_info_dialog.h"
#include "qt_text.h"
#include "settings_store.h"
#include "text_lines.h"
#include "window_tools.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <stdexcept>

namespace celloblip {

namespace {

// The port speeds offered, in bits per second.
const char* const kSpeeds[] = {"300",   "600",   "1200",  "2400",  "4800",  "9600",
                               "19200", "28800", "38400", "57600", "115200"};
constexpr const char* kDesignSpeed = "115200";

constexpr int kFrameWidth = 550;
constexpr int kFrameHeight = 243;

template <typename Widget> Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
    return Named(new QPushButton(text, parent), name);
}

} // namespace

void PortComboBox::showPopup() {
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
}

DeviceSettingsFrame::DeviceSettingsFrame(QWidget* parent, int deviceIndex, THost host)
    : QWidget(parent), deviceIndex(deviceIndex), host(std::move(host)) {
    if (deviceIndex < 1 || deviceIndex > 3)
        throw std::invalid_argument("DeviceSettingsFrame: device index must be 1, 2 or 3");
    setObjectName(QStringLiteral("frameCello"));
    setFixedSize(kFrameWidth, kFrameHeight);
    CreateControls();
    LoadSettings();
    ConnectHandlers();
}

void DeviceSettingsFrame::CreateControls() {
    auto* settings = Named(new QGroupBox(QStringLiteral(" Ustawienia "), this), "GroupBox1");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(settings);

    // Own number.
    auto* ownNumber = new QHBoxLayout;
    ownNumber->addWidget(Named(new QLabel(QStringLiteral("Wprowadź nr tel:"), settings), "Label3"));
    edMyTelNr = Named(new QLineEdit(settings), "edMyTelNr");
    ownNumber->addWidget(edMyTelNr, 1);
    BitBtn2 = Button(QStringLiteral("Zapisz"), "BitBtn2", settings);
    ownNumber->addWidget(BitBtn2);

    // Port, speed, start and stop.
    auto* portGroup =
        Named(new QGroupBox(QStringLiteral(" Port komunikacyjny "), settings), "GroupBox2");
    auto* portGrid = new QGridLayout(portGroup);
    ComboBox1 = Named(new PortComboBox(portGroup), "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setFont(QFont(QStringLiteral("Tahoma"), 10, QFont::Bold));
    QPalette portPalette = ComboBox1->palette();
    portPalette.setColor(QPalette::Text, Qt::blue);
    portPalette.setColor(QPalette::ButtonText, Qt::blue);
    ComboBox1->setPalette(portPalette);
    BitBtn4 = Button(QStringLiteral("Start"), "BitBtn4", portGroup);
    ComboBox2 = Named(new QComboBox(portGroup), "ComboBox2");
    for (const char* speed : kSpeeds)
        ComboBox2->addItem(QString::fromLatin1(speed));
    ComboBox2->setCurrentIndex(ComboBox2->findText(QString::fromLatin1(kDesignSpeed)));
    BitBtn1 = Button(QStringLiteral("Stop"), "BitBtn1", portGroup);
    portGrid->addWidget(ComboBox1, 0, 0);
    portGrid->addWidget(BitBtn4, 0, 1);
    portGrid->addWidget(ComboBox2, 1, 0);
    portGrid->addWidget(BitBtn1, 1, 1);
    portGrid->setColumnStretch(0, 1);

    CheckBox1 =
        Named(new QCheckBox(QStringLiteral("Wymuszaj autorozłączanie dla dzwoniącego"), settings),
              "CheckBox1");

    lblDeviceStatus = Named(new QLabel(settings), "lblDeviceStatus");
    lblDeviceStatus->setWordWrap(true);
    lblDeviceStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* left = new QVBoxLayout;
    left->addLayout(ownNumber);
    left->addWidget(portGroup);
    left->addWidget(CheckBox1);
    left->addWidget(lblDeviceStatus, 1);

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
    edStrzalkaTel = Named(new QLineEdit(blipGroup), "edStrzalkaTel");
    blipGrid->addWidget(edStrzalkaTel, 0, 1);
    BitBtn3 = Button(QStringLiteral("Puść strzałkę"), "BitBtn3", blipGroup);
    blipGrid->addWidget(BitBtn3, 1, 1, Qt::AlignRight);

    BitBtn5 = Button(QStringLiteral("Phone INFO"), "BitBtn5", settings);

    auto* right = new QVBoxLayout;
    right->addWidget(smsGroup);
    right->addWidget(blipGroup);
    right->addStretch(1);
    right->addWidget(BitBtn5, 0, Qt::AlignRight);

    auto* columns = new QHBoxLayout(settings);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
}

void DeviceSettingsFrame::ShowDeviceStatus(const QString& text, bool problem) {
    lblDeviceStatus->setText(text);
    lblDeviceStatus->setStyleSheet(problem ? QStringLiteral("color: #b00000;")
                                           : QStringLiteral("color: #006000;"));
}

std::string DeviceSettingsFrame::SettingName(const char* suffix) const {
    return "cello" + std::to_string(deviceIndex) + "_" + suffix;
}

// Runs before the handlers are connected: loading changes nothing stored.
void DeviceSettingsFrame::LoadSettings() {
    FillPortList();
    LoadPortSetting();
    SetCheckBoxQuietly(CheckBox1, ReadSettingBool(SettingName("hangup")));
    edMyTelNr->setText(ToQt(ReadSetting(SettingName("tel"))));
    ComboBox2->setCurrentIndex(ComboBox2->findText(ToQt(ReadSetting(SettingName("baud")))));
}

void DeviceSettingsFrame::LoadPortSetting() {
    ComboBox1->setEditText(ToQt(ReadSetting(SettingName("comport"))));
}

void DeviceSettingsFrame::ConnectHandlers() {
    ComboBox1->OnDropDown = [this] { ComboBox1DropDown(); };
    connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { ComboBox1Change(); });
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this] { ComboBox1Change(); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { onSaveForwardUrlClicked(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { onSendSmsClicked(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { onSaveBlipUrlClicked(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { onSearchClicked(); });
    connect(BitBtn5, &QPushButton::clicked, this, [this] { onSaveListUrlClicked(); });
}

// Replaces the list but keeps what the field shows, without a change report.
void DeviceSettingsFrame::FillPortList() {
    const QSignalBlocker blocker(ComboBox1);
    const QString shown = ComboBox1->currentText();
    ComboBox1->clear();
    for (const std::string& port : host.portSource.PortList())
        ComboBox1->addItem(ToQt(port));
    ComboBox1->setCurrentIndex(ComboBox1->findText(shown));
    ComboBox1->setEditText(shown);
}

void DeviceSettingsFrame::WritePortAndSpeed() {
    // An empty text is not written, so the last port and speed stay stored.
    WriteSetting(SettingName("comport"), FromQt(ComboBox1->currentText()));
    WriteSetting(SettingName("baud"), FromQt(ComboBox2->currentText()));
}

void DeviceSettingsFrame::ComboBox1DropDown() {
    host.portSource.RefreshPortList();
    FillPortList();
}

void DeviceSettingsFrame::ComboBox1Change() {
    WritePortAndSpeed();
}

void DeviceSettingsFrame::onSaveForwardUrlClicked() {
    WritePortAndSpeed();
    // Starting runs the message loop while the device gets going; a tab
    // change meanwhile may drop this frame, so nothing of it is used after.
    const std::function<void()> start = host.startDevice;
    if (start) start();
}

void DeviceSettingsFrame::onSendSmsClicked() {
    host.device.SetActive(false);
}

void DeviceSettingsFrame::onSaveBlipUrlClicked() {
    WriteSetting(SettingName("tel"), Trim(FromQt(edMyTelNr->text())));
}

void DeviceSettingsFrame::CheckBox1Click() {
    const bool ticked = CheckBox1->isChecked();
    WriteSettingBool(SettingName("hangup"), ticked);
    // The worker reads the option at each incoming call: a running device
    // follows it from the next call on.
    host.device.SetHangUpVoiceConnection(ticked);
}

void DeviceSettingsFrame::onSearchClicked() {
    const std::string number = FromQt(edStrzalkaTel->text());
    if (Trim(number).empty() || !host.device.Connected()) return;
    // The device hangs up as soon as the called phone rings: a missed call.
    host.device.SetSendOneSignal(true);
    host.device.Dial(number);
}

void DeviceSettingsFrame::onSaveListUrlClicked() {
    if (!host.device.Connected()) {
        ShowMessageBox(Utf8ToCp1250("Brak połączenia z modemem GSM/telefonem !     "),
                       kCaptionWarning, QMessageBox::Warning);
        return;
    }
    host.phoneInfo.ShowPhoneInfo(host.device.Phone());
}

} // namespace celloblip
