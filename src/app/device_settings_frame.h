#pragma once

#include "settings_store.h"

#include <QComboBox>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace celloblip {

class PhoneInfoDialog;
class TOxGSM;

/// An editable port box that says when its list is about to open, so the
/// list can be read again first.
class PortComboBox : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override;
};

/// The settings frame of one device (Cello1..Cello3): port, speed, own
/// number and forced hang-up, "Start" and "Stop", a test blip call and the
/// phone information dialog. It keeps no state besides its device number:
/// every value shown is read from the settings store at creation and every
/// change is written back at once.
///
/// The window creates one on the device tab the user switches to and drops
/// it at the next tab change, with deleteLater() (a handler may be running
/// the message loop while it waits for the device). Object names of the
/// controls: ComboBox1 (port), ComboBox2 (speed), BitBtn4 "Start", BitBtn1
/// "Stop", edMyTelNr and BitBtn2 "Zapisz", CheckBox1 (forced hang-up),
/// CheckBox2..CheckBox4 (no behaviour), edStrzalkaTel and BitBtn3 "Puść
/// strzałkę", BitBtn5 "Phone INFO", BitBtn6 "Karta SIM..." opening the
/// frame's SimSettings window: GroupBox5 " Karta SIM " with edPin (hidden
/// text, shown while btnShowPin is down), edUssd, edDailyLimit,
/// edMonthlyLimit, lblSimProblem (every bad field by name) and BitBtn7
/// "Zapisz".
class DeviceSettingsFrame : public QWidget {
    Q_OBJECT

public:
    /// What the frame needs from the window that embeds it.
    struct THost {
        /// The component of this device (the gateway's device 1..3).
        TOxGSM& device;
        /// The component whose port list every frame offers (device 1).
        TOxGSM& portSource;
        /// The phone information dialog, created hidden by the window.
        PhoneInfoDialog& phoneInfo;
        /// Starts this device from its stored settings.
        std::function<void()> startDevice;
        /// The SIM's settings were saved: the gateway applies them.
        std::function<void()> settingsSaved = {};
        /// The device's signal and battery as the window's gauges show them
        /// (percent; -1 unknown), for the phone information dialog.
        std::function<std::pair<int, int>()> gauges = {};
        /// Makes the test blip call through the core, which tells the call
        /// log; without it the frame dials the device itself.
        std::function<void(const std::string& number)> testCall = {};
    };

    /// Builds the frame for device `deviceIndex` (1..3; anything else is
    /// std::invalid_argument), laid out for its font, and loads it: the port list of
    /// `host.portSource`, then the device's stored port, hang-up option,
    /// own number and speed. `parent` is the tab page it is placed on.
    DeviceSettingsFrame(QWidget* parent, int deviceIndex, THost host);

    int DeviceIndex() const { return device_; }
    /// The device's status line: why it is not connected, or that it works.
    void ShowDeviceStatus(const QString& text, bool problem = true);

private:
    // Handlers of the controls.
    void onPortListOpening();
    void onPortOrSpeedChanged();
    void onStartClicked();
    void onStopClicked();
    void onSaveOwnNumberClicked();
    void onHangUpClicked();
    void onTestCallClicked();
    void onPhoneInfoClicked();
    void onSaveSimClicked();

    void CreateControls();
    void LoadSettings();
    void LoadPortSetting();
    void ConnectHandlers();
    void FillPortList();
    void WritePortAndSpeed();

    const int device_;
    THost host_;
    /// This device's own settings.
    const settings_keys::DeviceKeys* keys_ = nullptr;

    PortComboBox* portBox_ = nullptr;
    QComboBox* speedBox_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* saveNumberButton_ = nullptr;
    QPushButton* testCallButton_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* phoneInfoButton_ = nullptr;
    QCheckBox* hangUpBox_ = nullptr;
    QLineEdit* ownNumberEdit_ = nullptr;
    QLineEdit* testCallNumberEdit_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    // The SIM's own settings: PIN, balance code, daily and monthly limits.
    QPushButton* simButton_ = nullptr;
    QDialog* simDialog_ = nullptr;
    QLineEdit* pinEdit_ = nullptr;
    QLineEdit* ussdEdit_ = nullptr;
    QLineEdit* dailyLimitEdit_ = nullptr;
    QLineEdit* monthlyLimitEdit_ = nullptr;
    QPushButton* saveSimButton_ = nullptr;
    QLabel* simProblemLabel_ = nullptr;
};

} // namespace celloblip
