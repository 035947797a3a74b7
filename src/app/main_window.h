#pragma once

#include "call_log_view.h"
#include "gateway.h"
#include "status_server.h"
#include "tray_state.h"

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
class QToolButton;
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

    /// Device tab image: state 0 disconnected, 1 connecting, 2 connected.
    void SetDeviceTabState(int device, int state);
    /// The settings frame on the current device tab; nullptr elsewhere.
    QWidget* CurrentFrame() const { return frame_; }
    /// The settings frame (DeviceSettingsFrame) of a device on its tab.
    QWidget* CreateDeviceFrame(QWidget* tab, TOxGSM* component, int device);
    /// Replaces CreateDeviceFrame (tests watch the frames come and go).
    void SetDeviceFrameFactory(DeviceFrameFactory factory) { frameFactory_ = std::move(factory); }

    // --- Tray and visibility ---
    /// True once the window may close for good (otherwise closing hides it).
    bool CanQuit() const { return canQuit_; }
    /// True while the operator brought the window up and has not hidden it.
    bool WindowShown() const { return windowShown_; }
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
    /// Each desktop notification, as the tray shows it (for tests and logs).
    std::function<void(const QString& text)> OnNotification;

    /// Opens the settings dialog (created on first use).
    SettingsDialog* ShowSettings();
    /// Writes the lines the log shows (its filter's) as CSV; false when the
    /// file cannot be written. "Zapisz CSV..." asks the file first.
    bool SaveLogCsv(const QString& path) const;
    /// True while the icon is in a tray: hiding the window is safe only then.
    bool InTray() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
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
    QWidget* BuildFramePage();
    QLayout* BuildLogTools(QWidget* page);
    QToolButton* TestButton(QLineEdit* url, const char* name, QWidget* parent);
    void onLogFilterChanged();
    void onLogFind();
    void onLogCopy();
    void FitToScreen();
    void GrowToFit();
    void BuildStatusBar();
    void BuildTray();
    void ConnectGateway();
    void LoadSavedState();

    // Handlers.
    void onAppStarted();
    void onAutoStartTimer();
    void onRefreshTimer();
    void onSmsBadgeTimer();
    void onCallLogEntry(const CallLogEntry& entry);
    void onDeviceGaugeChanged(int device, bool antenna, int value);
    void onListFailingChanged(bool failing);
    void onSearchProgress(int progress, const QString& port);
    void onModuleBoxClicked(QCheckBox* box, int tabIndex, BoolSettingKey key);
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
    static int TabImageOf(DeviceState state);
    std::pair<int, int> GaugesOf(int device) const;
    void ShowTrayState();
    void ShowSmsCount();
    void Notify(const QString& text);
    void refreshFrameOf(int device);
    void say(const QString& text);
    void CloseForGood();
    void ShowWaitingForwards(int count);
    void ShowWaitingParts();

    // GatewayHost.
    void WatchdogStopped() override;
    void PortSearchEnded(const std::string& port, const std::string& model) override;

    WindowOptions options_;
    std::unique_ptr<Gateway> gateway_;
    // The local endpoint ("status_listen"); none while it is off.
    std::unique_ptr<StatusServer> statusServer_;
    std::array<DeviceGauges, Gateway::kDeviceCount> gauges_;
    DeviceFrameFactory frameFactory_;
    QPointer<QWidget> frame_;
    bool closed_ = false;
    bool fitted_ = false; // sized to its screen at the first show
    bool ending_ = false;
    QTimer trayWatchTimer_;
    SettingsDialog* settingsDialog_ = nullptr;

    bool canQuit_ = false;
    bool windowShown_ = false;
    /// The phone information dialog, hidden until a frame's "Phone INFO".
    PhoneInfoDialog* phoneInfo_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    // Starts the devices after launch with "Start z Windows"; shows the
    // queues; clears the list's "get SMS" badge.
    QTimer autoStartTimer_, refreshTimer_, listBadgeTimer_;

    // Controls; each keeps its original control name as objectName, by which
    // tests and the render tool find it.
    QTabWidget* tabs_ = nullptr;
    QCheckBox *cello1Box_ = nullptr, *cello2Box_ = nullptr, *cello3Box_ = nullptr,
              *blipBox_ = nullptr, *smsBox_ = nullptr, *mailBox_ = nullptr, *netBox_ = nullptr;
    QCheckBox *autostartBox_ = nullptr, *hideOnStartBox_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* usePortButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QLabel* searchResultLabel_ = nullptr;
    QProgressBar* searchProgress_ = nullptr;
    QLineEdit* foundPortEdit_ = nullptr;
    QTextEdit* callLog_ = nullptr;
    int trayImage_ = 0;
    QLabel* smsCountLabel_ = nullptr;
    std::array<DeviceNotifier, 3> notifiers_{DeviceNotifier("Cello1"), DeviceNotifier("Cello2"),
                                             DeviceNotifier("Cello3")};
    // The log's tools: which lines it shows, find, copy and CSV.
    QComboBox* logDeviceBox_ = nullptr;
    QComboBox* logTopicBox_ = nullptr;
    QLineEdit* logFindEdit_ = nullptr;
    LogFilter logFilter_;
    QLineEdit* blipUrlEdit_ = nullptr;
    QPushButton* saveBlipUrlButton_ = nullptr;
    QLineEdit *forwardUrlEdit_ = nullptr, *listUrlEdit_ = nullptr;
    QPushButton *saveForwardUrlButton_ = nullptr, *saveListUrlButton_ = nullptr;
    QLabel* waitingForwardsLabel_ = nullptr;
    /// Listed and manual SMS parts waiting per device.
    QLabel* waitingPartsLabel_ = nullptr;
    QComboBox* smsDeviceBox_ = nullptr;
    QLineEdit* smsNumberEdit_ = nullptr;
    QPlainTextEdit* smsTextEdit_ = nullptr;
    QPushButton* sendSmsButton_ = nullptr;
    QCheckBox *flashBox_ = nullptr, *polishLettersBox_ = nullptr;
    QLabel* listAnsweredPanel_ = nullptr;
    QAction *showAction_ = nullptr, *hideAction_ = nullptr, *quitAction_ = nullptr;
};

} // namespace celloblip
