#pragma once

#include "gateway.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTextEdit;

// The program's main window: the three devices and the port search device,
// the time synchronisation watchdog, the call log, the web scripts, the tray
// icon and the rules for hiding and ending.
namespace celloblip {

/// What differs between the program and a test of the window.
struct WindowOptions : GatewayOptions {
    /// How long the log-off balloon stays before the window closes.
    int endSessionBalloonMs = 1500;
    /// How long after launch "Start z Windows" starts the three devices.
    int autoStartDelayMs = 1000;
    /// Whether the desktop has a tray now; asked again until it has one (a
    /// panel started after the program still gets the icon).
    std::function<bool()> trayAvailable;
    std::chrono::milliseconds trayWatchInterval{2000};
};

class PhoneInfoDialog;
class SettingsDialog;

/// Creates the settings frame of device `device` (1..3) on `tab`, for its
/// component; the window destroys it at the next tab change.
using DeviceFrameFactory = std::function<QWidget*(QWidget* tab, TOxGSM* component, int device)>;

class MainWindow : public QMainWindow, private GatewayHost {
    Q_OBJECT
public:
    explicit MainWindow(const WindowOptions& options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The gateway the window shows.
    Gateway& gateway() const { return *gateway_; }

    /// The phone information dialog, hidden until a frame's "Phone INFO".
    PhoneInfoDialog* Form6;
    QSystemTrayIcon* TrayIcon1;
    QMenu* PopupMenu1;
    QTimer Timer1, Timer2, Timer3;

    /// Device tab image: state 0 disconnected, 1 connecting, 2 connected.
    void SetDeviceTabState(int device, int state);
    /// The settings frame on the current device tab; nullptr elsewhere.
    QWidget* CurrentFrame() const { return frame_; }
    /// The settings frame (DeviceSettingsFrame) of a device on its tab.
    QWidget* CreateDeviceFrame(QWidget* tab, TOxGSM* component, int device);
    /// Replaces CreateDeviceFrame (tests watch the frames come and go).
    void SetDeviceFrameFactory(DeviceFrameFactory factory) { frameFactory_ = std::move(factory); }

    // --- Tray and visibility ---
    bool CanQuit = false;
    bool WindowShown = false;
    void onTrayIconClicked();
    void onShowAction();
    void onHideAction();
    void onQuitAction();
    void onSecondInstanceStarted(QObject* sender);
    /// The desktop session ends or the system asks the program to stop: the
    /// balloon, then the window closes and the devices stop.
    void EndSession();
    /// True once the window has closed for good (the program is ending).
    bool Closed() const { return closed_; }
    /// Called once the window has closed for good; the program ends there.
    std::function<void()> OnProgramEnd;
    /// Called with every line added to the call log (code page 1250), so an
    /// unattended gateway's log can also go to its standard output.
    std::function<void(const std::string& line)> OnLogLine;

    /// Opens the settings dialog (created on first use).
    SettingsDialog* ShowSettings();
    /// True while the icon is in a tray: hiding the window is safe only then.
    bool InTray() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // One device's gauges and queue panel on the status bar.
    struct DeviceGauges {
        QProgressBar* signal = nullptr;
        QProgressBar* battery = nullptr;
        QLabel* queue = nullptr;
    };

    // Building.
    void BuildWindow();
    QWidget* BuildInfoTab();
    QWidget* BuildBlipTab();
    QWidget* BuildSmsTab();
    void BuildStatusBar();
    void BuildTray();
    void ConnectGateway();
    void FormCreate();

    // Handlers.
    void AppStarted();
    void onAutoStartTimer();
    void onRefreshTimer();
    void onSmsBadgeTimer();
    void onCallLogEntry(const CallLogEntry& entry);
    void onDeviceLinkChanged(int device, DeviceLink link);
    void onDeviceGaugeChanged(int device, bool antenna, int value);
    void onListFailingChanged(bool failing);
    void onSearchProgress(int progress, const QString& port);
    void onModuleBoxClicked(QCheckBox* box, int tabIndex);
    void onAutostartClicked();
    void onHideOnStartClicked();
    void onSendSmsClicked();
    void onSaveBlipUrlClicked();
    void onSearchClicked();
    void onSaveForwardUrlClicked();
    void onSaveListUrlClicked();
    void onTabChanged(int index);
    void watchForTray();
    void usePortFor(int device);
    void showDeviceStatus(int device);
    void refreshFrameOf(int device);
    void say(const QString& text);
    void FormClose();
    void ShowWaitingForwards(int count);
    void ShowWaitingParts();

    // GatewayHost.
    void WatchdogStopped() override;
    void PortSearchEnded(const std::string& port, const std::string& model) override;

    WindowOptions options_;
    std::unique_ptr<Gateway> gateway_;
    std::array<DeviceGauges, Gateway::kDeviceCount> gauges_;
    DeviceFrameFactory frameFactory_;
    QPointer<QWidget> frame_;
    bool closed_ = false;
    bool ending_ = false;
    QTimer trayWatchTimer_;
    SettingsDialog* settingsDialog_ = nullptr;

public:
    // --- Controls (named as the handlers know them) ---
    QTabWidget* pgc1 = nullptr;
    QCheckBox *cbxCello1 = nullptr, *cbxCello2 = nullptr, *cbxCello3 = nullptr, *cbxBlip = nullptr,
              *cbxSMS = nullptr, *cbxMail = nullptr, *cbxNET = nullptr;
    QCheckBox *cbxWinStart = nullptr, *cbxHideOnStart = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPushButton* btnUsePort = nullptr;
    QPushButton* btnSettings = nullptr;
    QLabel* Label14 = nullptr;
    QProgressBar* pBar1 = nullptr;
    QLineEdit* edSPort = nullptr;
    QTextEdit* reRingLog = nullptr;
    QLineEdit* edServerIp = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QLineEdit *edCello2Php = nullptr, *edPhp2Cello = nullptr;
    QPushButton *BitBtn4 = nullptr, *BitBtn5 = nullptr;
    QLabel* lblWaitingForwards = nullptr;
    /// Listed and manual SMS parts waiting per device.
    QLabel* lblWaitingParts = nullptr;
    QComboBox* cbxTel = nullptr;
    QLineEdit* edTel = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QCheckBox *cbxFlash = nullptr, *cbxPLchar = nullptr;
    QLabel* panelGetSms = nullptr;
    QAction *Pokaz1 = nullptr, *Ukryj1 = nullptr, *Zamknij1 = nullptr;
};

} // namespace celloblip
