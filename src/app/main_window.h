#pragma once

#include "device_problem_reporter.h"
#include "device_relocator.h"
#include "forward_outbox.h"
#include "kept_file.h"
#include "listed_sms_reporter.h"
#include "ox_time_sync.h"
#include "oxgsm.h"
#include "ring_debouncer.h"
#include "seen_id_store.h"
#include "sms_list_protocol.h"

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
struct WindowOptions {
    TimeSyncTimings timeSync;
    /// False leaves the time synchronisation off at start (tests of the rest).
    bool startTimeSync = true;
    /// The outbox of forwarded SMS and how often its waiting ones are retried.
    QString outboxPath = ForwardOutbox::DefaultFilePath();
    std::chrono::milliseconds outboxRetry = ForwardOutbox::kDefaultRetryInterval;
    /// False: the port search and the port lists offer only "extra_ports".
    bool listSystemPorts = true;
    /// How long the log-off balloon stays before the window closes.
    int endSessionBalloonMs = 1500;
    /// How long after launch "Start z Windows" starts the three devices.
    int autoStartDelayMs = 1000;
    /// Whether the desktop has a tray now; asked again until it has one (a
    /// panel started after the program still gets the icon).
    std::function<bool()> trayAvailable;
    std::chrono::milliseconds trayWatchInterval{2000};
    /// Where the ids of handled listed SMS and the devices' waiting SMS parts
    /// are kept between runs.
    QString dataFolder = KeptDataFolder();
    /// The list poll's pace; 0 takes the setting "list_poll_s" (after three
    /// failed polls in a row the setting "list_slow_poll_s" gives it).
    int listPollMs = 0;
    /// How long a lost device waits before its ports are asked again.
    std::chrono::milliseconds relocationRetry = std::chrono::minutes(1);
};

class PhoneInfoDialog;
class SettingsDialog;

/// Creates the settings frame of device `device` (1..3) on `tab`, for its
/// component; the window destroys it at the next tab change.
using DeviceFrameFactory = std::function<QWidget*(QWidget* tab, TOxGSM* component, int device)>;

class MainWindow : public QMainWindow, private SmsListHost {
    Q_OBJECT
public:
    explicit MainWindow(const WindowOptions& options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- Components ---
    TOxGSM* OxGSM1;
    TOxGSM* OxGSM2;
    TOxGSM* OxGSM3;
    TOxGSM* OxGSM4;
    TOxTimeSync* OxTimeSync1;
    /// The phone information dialog, hidden until a frame's "Phone INFO".
    PhoneInfoDialog* Form6;
    QSystemTrayIcon* TrayIcon1;
    QMenu* PopupMenu1;
    QTimer Timer1, Timer2, Timer3, Timer4;

    /// The component of device 1..3; nullptr for any other number.
    TOxGSM* Device(int device) const;
    /// The device (1..3) a component stands for, by its name; 0 for none.
    int DeviceOf(const QObject* component) const;

    // --- Operations used by the settings frame and the timers ---
    /// Loads the device's stored port, hang-up and speed and starts it.
    void StartCello(int device);
    void StartCello1() { StartCello(1); }
    void StartCello2() { StartCello(2); }
    void StartCello3() { StartCello(3); }
    /// Device tab image: state 0 disconnected, 1 connecting, 2 connected.
    void SetDeviceTabState(int device, int state);
    /// Logs an outbox that could not write its file (once until it can again).
    void NoteOutboxWrite(bool written, const std::string& what);
    /// Forwards a received SMS to the forwarding script (through the outbox);
    /// false when the outbox could not keep it.
    bool ForwardReceivedSMS(const std::string& device, const std::string& sender,
                            const std::string& text, const std::string& timeStamp);
    bool KeepForward(const ForwardedSms& sms, const std::string& sender);
    /// Hands one SMS to a device (0: the first connected one).
    void SendListedSMS(int device, const std::string& number, const std::string& text,
                       bool polishLetters, bool flash);
    void StartListPoll();
    /// The settings frame on the current device tab; nullptr elsewhere.
    QWidget* CurrentFrame() const { return frame_; }
    /// The settings frame (DeviceSettingsFrame) of a device on its tab.
    QWidget* CreateDeviceFrame(QWidget* tab, TOxGSM* component, int device);
    /// Replaces CreateDeviceFrame (tests watch the frames come and go).
    void SetDeviceFrameFactory(DeviceFrameFactory factory) { frameFactory_ = std::move(factory); }

    // --- Tray and visibility ---
    bool CanQuit = false;
    bool WindowShown = false;
    int SyncErrorCount = 0;
    void onTrayIconClicked();
    void onShowAction();
    void onHideAction();
    void onQuitAction();
    void onSecondInstanceStarted(QObject* sender);
    void onTimeSynced(QObject* sender, TDateTime timeStamp);
    void onTimeSyncError(QObject* sender);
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

    /// The status line of a device (1..3): its problem, or that it works.
    std::string DeviceStatus(int device) const;

    /// Forwards waiting in the outbox for another attempt.
    int WaitingForwards() const;
    const std::string& BlipScriptUrl() const { return blipScriptUrl_; }
    const ListPollErrorCount& ListPollErrors() const { return listPollErrors_; }
    const SeenSmsIdSet& SeenSmsIds() const { return seenSmsIds_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // One device's controls and settings.
    struct TDeviceSlot {
        TOxGSM* component = nullptr;
        QProgressBar* signal = nullptr;
        QProgressBar* battery = nullptr;
        QLabel* queue = nullptr;
        std::string prefix; // "cello1_" ...
        DeviceProblemReporter problems{""};
    };

    // Building.
    void BuildComponents();
    void BuildWindow();
    QWidget* BuildInfoTab();
    QWidget* BuildBlipTab();
    QWidget* BuildSmsTab();
    void BuildStatusBar();
    void BuildTray();
    void FormCreate();
    void ApplyExtraSettings();

    // Handlers.
    void AppStarted();
    void onAutoStartTimer();
    void onRefreshTimer();
    void onSmsBadgeTimer();
    void onListPollTimer();
    void onDeviceConnecting(TOxGSM* sender);
    void onDeviceConnected(TOxGSM* sender);
    void onDeviceDisconnected(TOxGSM* sender);
    void onDeviceConnectFailure(TOxGSM* sender);
    void onDeviceDeactivated(TOxGSM* sender);
    void moveDevice(int device, const std::string& port);
    void swapDevicePorts(const PortSwap& swap);
    PortNames portsInUse(int device) const;
    void showDeviceStatus(int device);
    void onDeviceSignal(TOxGSM* sender, int signal, bool acPower, int batteryStatus,
                        const std::string& stringSignal);
    void onDeviceRing(TOxGSM* sender, const std::string& number);
    void onDeviceNewSms(TOxGSM* sender, const std::string& text, const std::string& telNr,
                        const std::string& timeStamp, bool statusReport, const TUDHinfo& info = {});
    void onDeviceAfterSend(TOxGSM* sender, const std::string& nrTel, int sendingStatus, int smsRef,
                           int partNr, int total, const std::string& marker = {});
    void onSearchProgress(TOxGSM* sender, int progress, const std::string& port, int found);
    void onModemFound();
    void onModuleBoxClicked(QCheckBox* box, int tabIndex);
    void onAutostartClicked();
    void onHideOnStartClicked();
    void onSendSmsClicked();
    void onSaveBlipUrlClicked();
    void onSearchClicked();
    void onSaveForwardUrlClicked();
    void onSaveListUrlClicked();
    void onTabChanged(int index);
    void onScriptResult(const std::string& text);
    void onSmsListAnswer(const std::string& text);
    void watchForTray();
    void applySavedSettings();
    void usePortFor(int device);
    void say(const QString& text);
    void FormClose();
    void ShowWaitingForwards(int count);
    void LogLine(const std::string& text);
    void DeactivateDevices();
    void OnDeviceStopped(TOxGSM* sender);
    void ShowWaitingParts();
    void ReportKeptFileFailures();

    // SmsListHost.
    bool DeviceConnected(int device) const override;
    bool DeviceActive(int device) const override;
    void SendThroughDevice(int device, const ListedSms& sms) override;
    void AppendListLog(const std::string& line) override;
    void SeenIdsChanged(const SeenSmsIdSet& ids) override;

    WindowOptions options_;
    std::array<TDeviceSlot, 3> devices_;
    std::chrono::milliseconds scriptTimeout_;
    std::string blipScriptUrl_;
    SeenIdStore seenIdStore_;
    SeenSmsIdSet seenSmsIds_;
    // The SMS being handed over is the operator's own (boxes allowed).
    bool manualSend_ = false;
    int listSlowPollMs_ = 60000;
    ListPollErrorCount listPollErrors_;
    ForwardOutbox* outbox_ = nullptr;
    std::unique_ptr<ListedSmsReporter> listedReporter_;
    bool outboxWriteFailed_ = false;
    RingDebouncer ringDebouncer_;
    DeviceFrameFactory frameFactory_;
    QPointer<QWidget> frame_;
    bool closed_ = false;
    bool ending_ = false;
    QTimer trayWatchTimer_;
    SettingsDialog* settingsDialog_ = nullptr;
    DeviceRelocator* relocator_ = nullptr;
    int lastQueuedParts_ = 0;
    std::string appliedTimeScript_;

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
