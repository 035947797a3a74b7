#include "main_window.h"

#include "blip_report.h"
#include "charsets.h"
#include "cp1250.h"
#include "datetime_text.h"
#include "device_settings_frame.h"
#include "phone_info_dialog.h"
#include "qt_text.h"
#include "received_sms_line.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "sms_list_poll.h"
#include "text_lines.h"
#include "window_images.h"
#include "window_messages.h"
#include "window_tools.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidgetAction>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace celloblip {

namespace {

// Polish texts of the sources (UTF-8) as the engine and the log take them.
std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

constexpr int kHttpTimeoutDefaultSeconds = 30;

// The search component's own instance name (a GUID of its own).
constexpr const char* kSearchInstanceName = "{A3D5F0C2-7B19-4E6A-8C44-2F9E61B0D7A5}";
const char* const kAutostartName = "CelloBlip";

// Tab indexes of pgc1 (hidden tabs keep theirs).
enum TTab { tabInfo, tabCello1, tabCello2, tabCello3, tabBlip, tabSms, tabMail, tabNet };

// Device tab images by state: disconnected, connecting, connected.
constexpr int kStateImage[] = {0, 5, 1};

// A whole positive number of seconds from the settings, or the default.
int SettingSeconds(const char* name, int byDefault) {
    const std::string text = ReadSetting(name);
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds <= 0) return byDefault;
    return seconds;
}

// "forward_charset": "utf-8" hands the scripts whole texts; anything else is
// the code page the scripts have always read.
bool ForwardInUtf8() {
    return QString::fromStdString(ReadSetting("forward_charset")).trimmed().toLower() ==
           QLatin1String("utf-8");
}

// The list's pace: a value out of its range is a typing error, not a wish
// to hammer (or forget) the list script.
int ListPollMs() {
    const int seconds = SettingSeconds("list_poll_s", 10);
    return (seconds > 600 ? 10 : seconds) * 1000;
}

std::chrono::milliseconds ScriptTimeout() {
    return std::chrono::seconds(SettingSeconds("http_timeout_s", kHttpTimeoutDefaultSeconds));
}

// The ";"-separated device paths of "extra_ports", blanks trimmed.
StringList ExtraPorts() {
    StringList ports;
    for (const std::string& port : SplitServerList(ReadSetting("extra_ports")))
        ports.push_back(port);
    return ports;
}

QLabel* AddLabel(QWidget* parent, const QString& text, const QRect& place,
                 const QString& colour = {}) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(place);
    if (!colour.isEmpty()) label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

template <typename Widget> Widget* Named(Widget* widget, const char* name, const QRect& place) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(place);
    return widget;
}

QProgressBar* MakeGauge(const char* name, const char* colour) {
    auto* gauge = new QProgressBar;
    gauge->setObjectName(QString::fromLatin1(name));
    gauge->setRange(0, 100);
    gauge->setValue(0);
    gauge->setFormat(QStringLiteral("%p%"));
    gauge->setAlignment(Qt::AlignCenter);
    gauge->setFixedWidth(67);
    gauge->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid gray; background: white; "
                                        "font-size: 8pt; } QProgressBar::chunk { background: %1; }")
                             .arg(QLatin1String(colour)));
    return gauge;
}

QLabel* MakePanel(const char* name, int width, QFrame::Shadow bevel) {
    auto* panel = new QLabel;
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFixedWidth(width);
    panel->setFrameShape(bevel == QFrame::Plain ? QFrame::NoFrame : QFrame::Panel);
    panel->setFrameShadow(bevel);
    return panel;
}

} // namespace

MainWindow::MainWindow(const WindowOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options), scriptTimeout_(ScriptTimeout()),
      seenIdStore_(options.dataFolder) {
    if (!options_.trayAvailable)
        options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // The slow pace of a failing list script, for a gateway that wants to
    // learn sooner that its script is back.
    listSlowPollMs_ = SettingSeconds("list_slow_poll_s", 60) * 1000;
    if (options_.listPollMs <= 0) options_.listPollMs = ListPollMs();
    BuildComponents();
    BuildWindow();
    seenSmsIds_ = seenIdStore_.Load();
    ReportKeptFileFailures();
    BuildTray();
    Form6 = new PhoneInfoDialog(this);
    Form6->setObjectName(QStringLiteral("Form6"));
    frameFactory_ = [this](QWidget* tab, TOxGSM* component, int device) {
        return CreateDeviceFrame(tab, component, device);
    };
    FormCreate();
}

MainWindow::~MainWindow() {
    if (!closed_) DeactivateDevices();
    OxGSM4->SetActive(false);
    // The engine's boxes outlive the window only as plain warnings.
    celloblip::SetMessageBoxHook(MessageBoxHook{});
}

// --- Building ---

void MainWindow::BuildComponents() {
    // Property messages of the engine become warning boxes (one hook for all
    // boxes, so tests can answer them).
    celloblip::SetMessageBoxHook(MessageBoxHook(
        [](const std::string& text) { ShowMessageBox(text, "CelloBlip", QMessageBox::Warning); }));

    const StringList extraPorts = ExtraPorts();
    TOxGSM** components[] = {&OxGSM1, &OxGSM2, &OxGSM3, &OxGSM4};
    for (std::size_t i = 0; i < std::size(components); ++i) {
        auto* gsm = new TOxGSM(this);
        gsm->setObjectName(QStringLiteral("OxGSM%1").arg(i + 1));
        gsm->SetBaudRate("115200");
        gsm->SetInitStrings({"AT&F", "ATE0", "AT+CMGF=0", "AT+CNMI=2,2,0,1,1", "AT+CLIP=1"});
        gsm->SetPrefixForCountry("+48");
        gsm->SetResetCMD("AT&F");
        gsm->SetRecipientSepStart('=');
        gsm->SetRecipientSepStop('.');
        gsm->SetExtraPorts(extraPorts);
        gsm->SetListSystemPorts(options_.listSystemPorts);
        gsm->RefreshPortList();
        *components[i] = gsm;
    }
    OxGSM1->SetInstanceName("Cello1");
    OxGSM1->SetDisableIncomingSMS(true);
    OxGSM1->SetDeleteSMSafterRead(true);
    OxGSM1->SetHangUpVoiceConnection(true);
    OxGSM2->SetInstanceName("Cello2");
    OxGSM2->SetDeleteSMSafterRead(true);
    OxGSM2->SetHangUpVoiceConnection(true);
    OxGSM3->SetInstanceName("Cello3");
    OxGSM3->SetDisableIncomingSMS(true);
    OxGSM3->SetHangUpVoiceConnection(true);
    for (TOxGSM* gsm : {OxGSM1, OxGSM2, OxGSM3})
        gsm->KeptQueue.SetPath(options_.dataFolder + QStringLiteral("/send_queue_") +
                               ToQt(gsm->InstanceName()) + QStringLiteral(".txt"));
    OxGSM4->SetInstanceName(kSearchInstanceName);
    OxGSM4->SetComPort("COM1");
    OxGSM4->OnSearchProgress = [this](TOxGSM* s, int progress, const std::string& port, int found) {
        onSearchProgress(s, progress, port, found);
    };

    for (int device = 1; device <= 3; ++device) {
        TDeviceSlot& slot = devices_[static_cast<std::size_t>(device - 1)];
        slot.component = *components[device - 1];
        slot.prefix = "cello" + std::to_string(device) + "_";
        TOxGSM* gsm = slot.component;
        gsm->OnConnecting = [this](TOxGSM* s) { onDeviceConnecting(s); };
        gsm->OnConnected = [this](TOxGSM* s) { onDeviceConnected(s); };
        gsm->OnDisconnected = [this](TOxGSM* s) { onDeviceDisconnected(s); };
        gsm->OnConnectFailure = [this](TOxGSM* s) { onDeviceConnectFailure(s); };
        gsm->OnGSMDeActivate = [this](TOxGSM* s) { onDeviceDeactivated(s); };
        slot.problems = DeviceProblemReporter("Cello" + std::to_string(device));
        gsm->OnCheckSignalPower = [this](TOxGSM* s, int signal, bool ac, int battery,
                                         const std::string& kind) {
            onDeviceSignal(s, signal, ac, battery, kind);
        };
        gsm->OnRing = [this](TOxGSM* s, const std::string& number) { onDeviceRing(s, number); };
        gsm->OnPduMessage = [this](TOxGSM* s, const std::string& message) {
            LogLine(DateTimeToText(Now()) + "  " + message + " (" + s->InstanceName() + ")");
        };
        gsm->OnNewSMS = [this](TOxGSM* s, const std::string&, const std::string& text,
                               const std::string& telNr, const std::string&, bool, TUDHinfo& info,
                               const std::string& timeStamp, bool statusReport) {
            onDeviceNewSms(s, text, telNr, timeStamp, statusReport, info);
        };
        gsm->OnGSMDeActivate = [this](TOxGSM* s) { OnDeviceStopped(s); };
        gsm->OnAfterSend = [this](TOxGSM* s, std::string& marker, const std::string& nrTel,
                                  int& status, const std::string&, int ref, int part, int total,
                                  bool) {
            onDeviceAfterSend(s, nrTel, status, ref, part, total, marker);
        };
    }

    DeviceRelocator::Host relocation;
    relocation.allPorts = [this] {
        StringList ports;
        ReadComPorts(ports, ExtraPorts(), options_.listSystemPorts);
        return ports;
    };
    relocation.portsInUse = [this](int device) { return portsInUse(device); };
    relocation.imei = [this](int device) {
        return ReadSetting(devices_[static_cast<std::size_t>(device - 1)].prefix + "imei");
    };
    relocation.baud = [this](int device) { return ToIntDef(Device(device)->BaudRate(), 115200); };
    relocation.stillLost = [this](int device) {
        return Device(device)->Active() && !Device(device)->Connected();
    };
    relocation.moveTo = [this](int device, const std::string& port) { moveDevice(device, port); };
    relocation.deviceModems = [this] {
        std::array<DeviceModem, DeviceRelocator::kDevices> modems;
        for (std::size_t i = 0; i < modems.size(); ++i) {
            const TOxGSM* gsm = devices_[i].component;
            modems[i] = {ReadSetting(devices_[i].prefix + "imei"),
                         ReadSetting(devices_[i].prefix + "comport"),
                         gsm->Connected() ? ImeiOf(gsm->Phone().IMEI) : std::string()};
        }
        return modems;
    };
    relocation.swapPorts = [this](const PortSwap& swap, const std::string& line) {
        LogLine(DateTimeToText(Now()) + "  " + line);
        swapDevicePorts(swap);
    };
    relocation.name = [this](int device) { return Device(device)->InstanceName(); };
    relocator_ = new DeviceRelocator(std::move(relocation), this, options_.relocationRetry);

    OxTimeSync1 = new TOxTimeSync(this, options_.timeSync);
    OxTimeSync1->setObjectName(QStringLiteral("OxTimeSync1"));
    OxTimeSync1->OnSync = [this](QObject* s, TDateTime t) { onTimeSynced(s, t); };
    OxTimeSync1->OnSyncError = [this](QObject* s) { onTimeSyncError(s); };

    outbox_ = new ForwardOutbox(
        this, [this] { return edCello2Php ? FromQt(edCello2Php->text()) : std::string(); },
        options_.outboxPath, options_.outboxRetry, scriptTimeout_, this);
    outbox_->SetBlipScriptUrl([this] { return blipScriptUrl_; });
    outbox_->SetReportScriptUrl([] { return ReadSetting("report_script"); });
    listedReporter_ = std::make_unique<ListedSmsReporter>(
        *outbox_, options_.dataFolder, [] { return ReadSetting("report_script"); },
        [] { return ForwardInUtf8(); });
    connect(outbox_, &ForwardOutbox::WaitingChanged, this, &MainWindow::ShowWaitingForwards);

    struct TTimerRow {
        QTimer* timer;
        int interval;
        bool enabled;
        void (MainWindow::*tick)();
    };
    const TTimerRow timers[] = {
        {&Timer1, options_.autoStartDelayMs, false, &MainWindow::onAutoStartTimer},
        {&Timer2, 2000, true, &MainWindow::onRefreshTimer},
        {&Timer3, 500, false, &MainWindow::onSmsBadgeTimer},
        {&Timer4, options_.listPollMs, true, &MainWindow::onListPollTimer},
    };
    int number = 1;
    for (const TTimerRow& row : timers) {
        row.timer->setObjectName(QStringLiteral("Timer%1").arg(number++));
        row.timer->setInterval(row.interval);
        connect(row.timer, &QTimer::timeout, this, row.tick);
        if (row.enabled) row.timer->start();
    }
}

void MainWindow::BuildWindow() {
    setObjectName(QStringLiteral("Form1"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* central = new QWidget(this);
    setCentralWidget(central);

    auto* banner = new Banner(central);
    banner->setGeometry(0, 0, 577, 58);

    pgc1 = Named(new QTabWidget(central), "pgc1", QRect(8, 64, 561, 288));
    pgc1->setIconSize(QSize(16, 16));
    pgc1->setStyleSheet(
        QStringLiteral("QTabBar::tab { height: 30px; width: 69px; padding: 0px; }"));
    const struct {
        const char* name;
        const char* caption;
        int image;
    } tabs[] = {
        {"TabSheet1", "info", 2},   {"TabSheet2", "Cello1", 0}, {"TabSheet3", "Cello2", 0},
        {"TabSheet4", "Cello3", 0}, {"TabSheet5", "Blip", 3},   {"TabSheet6", "SMS", 4},
        {"TabSheet7", "e-mail", 6}, {"TabSheet8", "NET", 7},
    };
    for (const auto& tab : tabs) {
        QWidget* page = nullptr;
        const QString name = QString::fromLatin1(tab.name);
        if (name == QLatin1String("TabSheet1"))
            page = BuildInfoTab();
        else if (name == QLatin1String("TabSheet5"))
            page = BuildBlipTab();
        else if (name == QLatin1String("TabSheet6"))
            page = BuildSmsTab();
        else
            page = new QWidget;
        page->setObjectName(name);
        pgc1->addTab(page, TabImage(tab.image), QString::fromLatin1(tab.caption));
    }
    connect(pgc1, &QTabWidget::currentChanged, this, &MainWindow::onTabChanged);

    BuildStatusBar();
    setFixedSize(577, 381 + statusBar()->sizeHint().height() - 19);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QWidget* MainWindow::BuildInfoTab() {
    auto* page = new QWidget;
    const struct {
        QCheckBox** box;
        const char* name;
        const char* caption;
    } modules[] = {
        {&cbxCello1, "cbxCello1", "Cello1"}, {&cbxCello2, "cbxCello2", "Cello2"},
        {&cbxCello3, "cbxCello3", "Cello3"}, {&cbxBlip, "cbxBlip", "Blip"},
        {&cbxSMS, "cbxSMS", "SMS"},          {&cbxMail, "cbxMail", "e-mail"},
        {&cbxNET, "cbxNET", "net"},
    };
    int x = 8;
    for (const auto& module : modules) {
        *module.box = Named(new QCheckBox(QString::fromLatin1(module.caption), page), module.name,
                            QRect(x, 6, 72, 18));
        x += 76;
    }
    cbxCello1->setChecked(true);
    cbxCello1->setEnabled(false);
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(4, 26, 545, 4);

    auto* start = new QGroupBox(QStringLiteral(" Opcje startu "), page);
    start->setGeometry(6, 32, 170, 72);
    cbxWinStart = Named(new QCheckBox(QStringLiteral("Start z Windows"), start), "cbxWinStart",
                        QRect(10, 20, 150, 18));
    cbxHideOnStart = Named(new QCheckBox(QStringLiteral("Ukryj przy starcie"), start),
                           "cbxHideOnStart", QRect(10, 44, 150, 18));

    auto* search = new QGroupBox(QStringLiteral(" Wyszukiwanie modemów "), page);
    search->setGeometry(184, 32, 365, 72);
    BitBtn3 =
        Named(new QPushButton(QStringLiteral("Szukaj"), search), "BitBtn3", QRect(10, 20, 75, 25));
    Label14 = Named(new QLabel(QStringLiteral("..."), search), "Label14", QRect(95, 16, 260, 16));
    Label14->setAlignment(Qt::AlignCenter);
    Label14->setStyleSheet(QStringLiteral("color: blue;"));
    pBar1 = Named(new QProgressBar(search), "pBar1", QRect(95, 34, 260, 12));
    pBar1->setRange(0, 100);
    pBar1->setValue(0);
    pBar1->setTextVisible(false);
    edSPort = Named(new QLineEdit(search), "edSPort", QRect(95, 49, 260, 18));
    edSPort->setReadOnly(true);
    edSPort->setFrame(false);
    edSPort->setAlignment(Qt::AlignCenter);
    edSPort->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));

    btnUsePort = Named(new QPushButton(QStringLiteral("Użyj dla..."), search), "btnUsePort",
                       QRect(10, 47, 75, 20));
    // A found port goes to the device the operator picks.
    auto* useMenu = new QMenu(btnUsePort);
    for (int device = 1; device <= 3; ++device) {
        QAction* use = useMenu->addAction(QStringLiteral("Użyj dla Cello%1").arg(device));
        use->setObjectName(QStringLiteral("actUsePortCello%1").arg(device));
        connect(use, &QAction::triggered, this, [this, device] { usePortFor(device); });
    }
    btnUsePort->setMenu(useMenu);
    btnUsePort->setEnabled(false);

    reRingLog = Named(new QTextEdit(page), "reRingLog", QRect(4, 110, 547, 114));
    btnSettings = Named(new QPushButton(QStringLiteral("Ustawienia..."), page), "btnSettings",
                        QRect(441, 228, 110, 22));
    connect(btnSettings, &QPushButton::clicked, this, [this] { ShowSettings(); });
    reRingLog->setReadOnly(true);
    reRingLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reRingLog->setFont(QFont(QStringLiteral("Consolas"), 8));

    connect(cbxWinStart, &QCheckBox::clicked, this, &MainWindow::onAutostartClicked);
    connect(cbxHideOnStart, &QCheckBox::clicked, this, &MainWindow::onHideOnStartClicked);
    connect(BitBtn3, &QPushButton::clicked, this, &MainWindow::onSearchClicked);
    return page;
}

QWidget* MainWindow::BuildBlipTab() {
    auto* page = new QWidget;
    AddLabel(page,
             QStringLiteral("Podaj adres IP serwera oraz skrypt PHP (np: "
                            "http://www.example.com/blip.php)"),
             QRect(12, 16, 530, 16), QStringLiteral("gray"));
    edServerIp = Named(new QLineEdit(page), "edServerIp", QRect(12, 36, 440, 22));
    edServerIp->setFont(QFont(QStringLiteral("Verdana"), 9));
    edServerIp->setStyleSheet(QStringLiteral("color: blue;"));
    BitBtn2 =
        Named(new QPushButton(QStringLiteral("Zapisz"), page), "BitBtn2", QRect(460, 35, 80, 25));
    connect(BitBtn2, &QPushButton::clicked, this, &MainWindow::onSaveBlipUrlClicked);
    return page;
}

QWidget* MainWindow::BuildSmsTab() {
    auto* page = new QWidget;
    auto* scripts = new QGroupBox(QStringLiteral(" serwery/skrypty php "), page);
    scripts->setGeometry(6, 4, 543, 104);
    AddLabel(scripts, QStringLiteral("serwer/skrypt           (SMS)CELLO ---> PHP"),
             QRect(10, 16, 300, 14), QStringLiteral("gray"));
    edCello2Php = Named(new QLineEdit(scripts), "edCello2Php", QRect(10, 31, 430, 21));
    BitBtn4 = Named(new QPushButton(QStringLiteral("Zapisz"), scripts), "BitBtn4",
                    QRect(450, 29, 80, 25));
    lblWaitingForwards = Named(new QLabel(scripts), "lblWaitingForwards", QRect(320, 16, 210, 14));
    lblWaitingForwards->setAlignment(Qt::AlignRight);
    lblWaitingForwards->setStyleSheet(QStringLiteral("color: #b00000;"));
    AddLabel(scripts, QStringLiteral("serwer/skrypt           PHP --->  CELLO(SMS)"),
             QRect(10, 56, 300, 14), QStringLiteral("gray"));
    edPhp2Cello = Named(new QLineEdit(scripts), "edPhp2Cello", QRect(10, 71, 430, 21));
    edPhp2Cello->setStyleSheet(QStringLiteral("background: white;"));
    BitBtn5 = Named(new QPushButton(QStringLiteral("Zapisz"), scripts), "BitBtn5",
                    QRect(450, 69, 80, 25));

    auto* send = new QGroupBox(QStringLiteral(" Nadaj SMS "), page);
    send->setGeometry(6, 110, 543, 140);
    AddLabel(send, QStringLiteral("Wybierz telefon"), QRect(10, 18, 100, 14));
    cbxTel = Named(new QComboBox(send), "cbxTel", QRect(10, 33, 100, 21));
    cbxTel->addItems(
        {QStringLiteral("Cello1"), QStringLiteral("Cello2"), QStringLiteral("Cello3")});
    cbxTel->setCurrentIndex(0);
    AddLabel(send, QStringLiteral("Wprowadź nr tel:"), QRect(120, 18, 120, 14));
    edTel = Named(new QLineEdit(send), "edTel", QRect(120, 33, 130, 21));
    AddLabel(send, QStringLiteral("Wpisz tekst SMS:"), QRect(10, 58, 120, 14));
    Memo1 = Named(new QPlainTextEdit(send), "Memo1", QRect(10, 73, 400, 60));
    BitBtn1 =
        Named(new QPushButton(QStringLiteral("Wyślij"), send), "BitBtn1", QRect(420, 108, 110, 25));
    lblWaitingParts = Named(new QLabel(send), "lblWaitingParts", QRect(260, 14, 155, 40));
    lblWaitingParts->setWordWrap(true);
    lblWaitingParts->setStyleSheet(QStringLiteral("color: #b00000;"));
    auto* opts = new QGroupBox(QStringLiteral(" opcje "), send);
    opts->setGeometry(420, 14, 110, 88);
    cbxFlash =
        Named(new QCheckBox(QStringLiteral("FLASH"), opts), "cbxFlash", QRect(8, 20, 95, 18));
    cbxPLchar = Named(new QCheckBox(QStringLiteral("Polskie znaki"), opts), "cbxPLchar",
                      QRect(8, 48, 98, 18));

    connect(BitBtn4, &QPushButton::clicked, this, &MainWindow::onSaveForwardUrlClicked);
    connect(BitBtn5, &QPushButton::clicked, this, &MainWindow::onSaveListUrlClicked);
    connect(BitBtn1, &QPushButton::clicked, this, &MainWindow::onSendSmsClicked);
    return page;
}

void MainWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    // Panels 0..9: per device signal, battery and queue; then the list flag.
    const QFrame::Shadow queueBevel[] = {QFrame::Plain, QFrame::Raised, QFrame::Plain};
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        TDeviceSlot& slot = devices_[i];
        const std::string n = std::to_string(i + 1);
        slot.signal = MakeGauge(("gant" + n).c_str(), "lime");
        slot.battery = MakeGauge(("gbat" + n).c_str(), "aqua");
        slot.queue = MakePanel(("panelQueue" + n).c_str(), 30, queueBevel[i]);
        bar->addWidget(slot.signal);
        bar->addWidget(slot.battery);
        bar->addWidget(slot.queue);
    }
    panelGetSms = MakePanel("panelGetSms", 50, QFrame::Sunken);
    bar->addWidget(panelGetSms);
}

void MainWindow::BuildTray() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto* header = new QWidgetAction(PopupMenu1);
    header->setObjectName(QStringLiteral("SERWER1"));
    header->setText(QStringLiteral("CELLO BLIP"));
    header->setDefaultWidget(new MenuHeader);
    PopupMenu1->addAction(header);
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N2"));
    const struct {
        QAction** action;
        const char* name;
        QString caption;
        int image;
        void (MainWindow::*handler)();
    } items[] = {
        {&Pokaz1, "Pokaz1", QStringLiteral("Pokaż"), 0, &MainWindow::onShowAction},
        {&Ukryj1, "Ukryj1", QStringLiteral("Ukryj"), 1, &MainWindow::onHideAction},
        {&Zamknij1, "Zamknij1", QStringLiteral("Zamknij"), 2, &MainWindow::onQuitAction},
    };
    for (const auto& item : items) {
        if (item.action == &Zamknij1)
            PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N3"));
        *item.action = PopupMenu1->addAction(MenuImage(item.image), item.caption);
        (*item.action)->setObjectName(QString::fromLatin1(item.name));
        connect(*item.action, &QAction::triggered, this, item.handler);
    }

    TrayIcon1 = new QSystemTrayIcon(TrayImage(0), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(QStringLiteral("CelloBlip"));
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) onTrayIconClicked();
            });
    trayWatchTimer_.setObjectName(QStringLiteral("trayWatchTimer"));
    trayWatchTimer_.setInterval(options_.trayWatchInterval);
    connect(&trayWatchTimer_, &QTimer::timeout, this, &MainWindow::watchForTray);
    watchForTray();
    if (!TrayIcon1->isVisible()) trayWatchTimer_.start();
    // Only the real end of the session (log-out, shutdown) or a stop request
    // of the system ends the program: the application is then told to quit.
    // A save request (commitDataRequest) may come at any time and must not
    // end anything, so it is not handled at all.
    qApp->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::EndSession);
}

// The application's quit first asks every window to close, which this one
// refuses unless it may end: the devices are stopped and the window closed
// before that.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit) EndSession();
    return QMainWindow::eventFilter(watched, event);
}

// The panel of a desktop session often starts after the programs of its
// autostart: the icon appears as soon as a tray is there.
void MainWindow::watchForTray() {
    if (TrayIcon1->isVisible() || !options_.trayAvailable()) return;
    TrayIcon1->show();
    trayWatchTimer_.stop();
}

bool MainWindow::InTray() const {
    return TrayIcon1 && TrayIcon1->isVisible();
}

void MainWindow::FormCreate() {
    setWindowTitle(QStringLiteral("CelloBlip - ") + ToQt(GetVersionString()));
    pgc1->setCurrentIndex(tabInfo);
    SetCheckBoxQuietly(cbxHideOnStart, ReadSettingBool("HideOnStart"));
    SetCheckBoxQuietly(cbxWinStart, AutostartEntryExists(QString::fromLatin1(kAutostartName)));

    for (const TDeviceSlot& slot : devices_)
        slot.component->SetComPort(ReadSetting(slot.prefix + "comport"));
    for (const TDeviceSlot& slot : devices_)
        slot.component->SetHangUpVoiceConnection(ReadSettingBool(slot.prefix + "hangup"));
    for (const TDeviceSlot& slot : devices_)
        slot.component->SetBaudRate(ReadSetting(slot.prefix + "baud"));
    ApplyExtraSettings();

    blipScriptUrl_ = ReadSetting("server_ip");
    edServerIp->setText(ToQt(blipScriptUrl_));
    edCello2Php->setText(ToQt(ReadSetting("cello2php")));
    edPhp2Cello->setText(ToQt(ReadSetting("php2cello")));

    const struct {
        QCheckBox* box;
        int tab;
    } modules[] = {{cbxCello2, tabCello2}, {cbxCello3, tabCello3}, {cbxBlip, tabBlip},
                   {cbxSMS, tabSms},       {cbxMail, tabMail},     {cbxNET, tabNet}};
    for (const auto& module : modules) {
        QCheckBox* box = module.box;
        const int tab = module.tab;
        connect(box, &QCheckBox::clicked, this, [this, box, tab] { onModuleBoxClicked(box, tab); });
        box->setChecked(ReadSettingBool(FromQt(box->objectName())));
        onModuleBoxClicked(box, tab);
    }
    ShowWaitingForwards(outbox_->WaitingCount());
    PostWindowMessage(this, WM_APP_STARTED);
}

// "modem_log" names the devices' modem log file; empty leaves it off.
void MainWindow::ApplyExtraSettings() {
    const std::string logFile = ReadSetting("modem_log");
    const bool makeLog = logFile.find_first_not_of(" \t") != std::string::npos;
    for (const TDeviceSlot& slot : devices_) {
        slot.component->SetMakeLog(makeLog);
        slot.component->SetLogFileName(makeLog ? logFile : std::string());
    }
}

// What the settings dialog saved takes effect at once; a running device
// keeps its port until its next start.
void MainWindow::applySavedSettings() {
    ApplyExtraSettings();
    scriptTimeout_ = ScriptTimeout();
    outbox_->SetTimeout(scriptTimeout_);
    const StringList extraPorts = ExtraPorts();
    for (TOxGSM* gsm : {OxGSM1, OxGSM2, OxGSM3, OxGSM4}) {
        gsm->SetExtraPorts(extraPorts);
        gsm->RefreshPortList();
    }
    ApplyTimeSyncSettings(*OxTimeSync1, appliedTimeScript_);
    appliedTimeScript_ = ReadSetting("time_script");
    options_.listPollMs = ListPollMs();
    if (!listPollErrors_.Slowed()) Timer4.setInterval(options_.listPollMs);
}

SettingsDialog* MainWindow::ShowSettings() {
    if (!settingsDialog_) {
        settingsDialog_ = new SettingsDialog(this);
        settingsDialog_->OnSaved = [this] { applySavedSettings(); };
    }
    settingsDialog_->Load();
    settingsDialog_->show();
    settingsDialog_->raise();
    settingsDialog_->activateWindow();
    return settingsDialog_;
}

// Short news for the operator, for a few seconds.
void MainWindow::say(const QString& text) {
    statusBar()->showMessage(text, 5000);
}

// --- Devices ---

TOxGSM* MainWindow::Device(int device) const {
    return device >= 1 && device <= 3 ? devices_[static_cast<std::size_t>(device - 1)].component
                                      : nullptr;
}

int MainWindow::DeviceOf(const QObject* component) const {
    if (!component) return 0;
    const QString name = component->objectName().toLower();
    for (int device = 1; device <= 3; ++device)
        if (name == QStringLiteral("oxgsm%1").arg(device)) return device;
    return 0;
}

void MainWindow::StartCello(int device) {
    TOxGSM* gsm = Device(device);
    if (!gsm) return;
    const std::string& prefix = devices_[static_cast<std::size_t>(device - 1)].prefix;
    gsm->SetComPort(ReadSetting(prefix + "comport"));
    gsm->SetHangUpVoiceConnection(ReadSettingBool(prefix + "hangup"));
    gsm->SetBaudRate(ReadSetting(prefix + "baud"));
    gsm->SetDisableIncomingSMS(false);
    // The device stores each SMS and announces it; it is deleted only once the
    // outbox has it on disk, so nothing arriving while we do not read is lost.
    gsm->SetDisableAutoRxSMS(true);
    gsm->SetDeleteSMSafterRead(true);
    devices_[static_cast<std::size_t>(device - 1)].problems.StartedByHand();
    gsm->SetActive(true);
    gsm->SetConnected(true);
}

void MainWindow::SetDeviceTabState(int device, int state) {
    if (device < 1 || device > 3 || state < 0 || state > 2) return;
    pgc1->setTabIcon(tabCello1 + device - 1, TabImage(kStateImage[state]));
}

void MainWindow::onDeviceConnecting(TOxGSM* sender) {
    const int device = DeviceOf(sender);
    SetDeviceTabState(device, 1);
    if (!device) return;
    devices_[static_cast<std::size_t>(device - 1)].problems.Connecting(sender->ComPort());
    showDeviceStatus(device);
}

void MainWindow::onDeviceConnected(TOxGSM* sender) {
    const int device = DeviceOf(sender);
    SetDeviceTabState(device, 2);
    if (!device) return;
    TDeviceSlot& slot = devices_[static_cast<std::size_t>(device - 1)];
    const std::string back = slot.problems.Connected(sender->ComPort());
    if (!back.empty()) LogLine(DateTimeToText(Now()) + "  " + back);
    showDeviceStatus(device);
    // Remembered to find the device again should its port change; another
    // device's modem is not, its ports are swapped instead.
    const std::string imei = ImeiOf(sender->Phone().IMEI);
    if (!relocator_->ModemConnected(device, imei) && !imei.empty() &&
        imei != ReadSetting(slot.prefix + "imei"))
        WriteSetting(slot.prefix + "imei", imei);
    relocator_->Connected(device);
}

// Every failed try reports; the reporter says each cause once, so a device
// reconnecting every few seconds does not fill the log.
void MainWindow::onDeviceConnectFailure(TOxGSM* sender) {
    const int device = DeviceOf(sender);
    if (!device) return;
    const TConnectFailure failure = sender->ConnectFailure();
    // A try on the port the device has just left (it was under way when the
    // device moved): the next one goes to its new port.
    if (!failure.Port.empty() && failure.Port != sender->ComPort()) {
        if (sender->Active() && !sender->Connected()) sender->SetConnected(true);
        return;
    }
    const std::string line =
        devices_[static_cast<std::size_t>(device - 1)].problems.Failed(failure);
    if (!line.empty()) LogLine(DateTimeToText(Now()) + "  " + line);
    showDeviceStatus(device);
    relocator_->Failed(device, failure);
}

void MainWindow::onDeviceDeactivated(TOxGSM* sender) {
    if (const int device = DeviceOf(sender)) relocator_->Stopped(device);
}

// The device answered with its IMEI on another port: it stays there.
void MainWindow::moveDevice(int device, const std::string& port) {
    TOxGSM* gsm = Device(device);
    if (!gsm) return;
    WriteSetting(devices_[static_cast<std::size_t>(device - 1)].prefix + "comport", port);
    gsm->SetComPort(port);
    LogLine(DateTimeToText(Now()) + "  " + gsm->InstanceName() + Cp(": urządzenie znalezione na ") +
            port);
    if (gsm->Active() && !gsm->Connected()) gsm->SetConnected(true);
    // An open frame of that device shows the new port.
    if (pgc1->currentIndex() == tabCello1 + device - 1) onTabChanged(pgc1->currentIndex());
}

// Two devices sat on each other's modems: each goes to its modem's port.
// Stopped first, both, so that neither finds its new port still held.
void MainWindow::swapDevicePorts(const PortSwap& swap) {
    const std::pair<int, std::string> moves[] = {{swap.device, swap.devicePort},
                                                 {swap.owner, swap.ownerPort}};
    bool wasActive[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        TOxGSM* gsm = Device(moves[i].first);
        wasActive[i] = gsm->Active();
        if (wasActive[i]) gsm->SetActive(false);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& [device, port] = moves[i];
        WriteSetting(devices_[static_cast<std::size_t>(device - 1)].prefix + "comport", port);
        TOxGSM* gsm = Device(device);
        gsm->SetComPort(port);
        if (wasActive[i]) {
            gsm->SetActive(true);
            gsm->SetConnected(true);
        }
        if (pgc1->currentIndex() == tabCello1 + device - 1) onTabChanged(pgc1->currentIndex());
    }
}

// Its own port (it may come back there) and every port another device is
// set to or works on, the port search's included.
PortNames MainWindow::portsInUse(int) const {
    PortNames ports;
    for (const TDeviceSlot& slot : devices_) {
        ports.push_back(ReadSetting(slot.prefix + "comport"));
        ports.push_back(slot.component->ComPort());
    }
    if (OxGSM4->Active()) ports.push_back(OxGSM4->ComPort());
    return ports;
}

std::string MainWindow::DeviceStatus(int device) const {
    if (device < 1 || device > 3) return {};
    return devices_[static_cast<std::size_t>(device - 1)].problems.Status();
}

void MainWindow::showDeviceStatus(int device) {
    if (auto* frame = qobject_cast<DeviceSettingsFrame*>(frame_.data());
        frame && frame->DeviceIndex() == device)
        frame->ShowDeviceStatus(
            ToQt(DeviceStatus(device)),
            devices_[static_cast<std::size_t>(device - 1)].problems.InTrouble());
}

void MainWindow::onDeviceDisconnected(TOxGSM* sender) {
    const int device = DeviceOf(sender);
    if (!device) return;
    SetDeviceTabState(device, 0);
    TDeviceSlot& slot = devices_[static_cast<std::size_t>(device - 1)];
    slot.signal->setValue(0);
    slot.battery->setValue(0);
    slot.problems.Disconnected(sender->ComPort());
    showDeviceStatus(device);
}

void MainWindow::onDeviceSignal(TOxGSM* sender, int signal, bool, int batteryStatus,
                                const std::string& stringSignal) {
    const int device = DeviceOf(sender);
    if (!device) return;
    const TDeviceSlot& slot = devices_[static_cast<std::size_t>(device - 1)];
    if (stringSignal == "ANT")
        slot.signal->setValue(std::clamp(signal, 0, 100));
    else
        slot.battery->setValue(std::clamp(batteryStatus, 0, 100));
}

void MainWindow::onDeviceRing(TOxGSM* sender, const std::string& number) {
    const int device = DeviceOf(sender);
    // A call that rings on (the device ignored the hang-up) is one call.
    if (!device || !ringDebouncer_.IsNewCall(device, number)) return;
    // Only a number in the device's country form loses its prefix; a withheld
    // or foreign number is reported as it came.
    const std::string caller = BlipCallerNumber(number, sender->PrefixForCountry());
    const std::string own =
        ReadSetting(devices_[static_cast<std::size_t>(device - 1)].prefix + "tel");
    LogLine(DateTimeToText(Now()) + "  Dzwoni: " + caller + " ---> pod nr: " + own);
    if (!IsScriptConfigured(blipScriptUrl_)) return;
    NoteOutboxWrite(outbox_->ReportBlip(KeptBlipReport{caller, own}),
                    Cp("  Blip niezgłoszony: ") + caller);
}

// A full disk or a read-only folder is named once, not at every message.
void MainWindow::NoteOutboxWrite(bool written, const std::string& what) {
    if (written || outboxWriteFailed_) {
        outboxWriteFailed_ = !written;
        return;
    }
    outboxWriteFailed_ = true;
    LogLine(DateTimeToText(Now()) + what + Cp(" ---> nie można zapisać pliku ") +
            FromQt(outbox_->FilePath()) + Cp("; sprawdź wolne miejsce i prawa zapisu"));
}

void MainWindow::onDeviceNewSms(TOxGSM* sender, const std::string& text, const std::string& telNr,
                                const std::string& timeStamp, bool statusReport,
                                const TUDHinfo& info) {
    if (!DeviceOf(sender)) return;
    if (statusReport) {
        listedReporter_->StatusReport(DeviceOf(sender), info.aRef, info.Status);
        return;
    }
    const std::string name = sender->InstanceName();
    LogLine(DateTimeToText(Now()) + ReceivedSmsLogText(telNr, text, name));
    const std::string device = name.empty() ? std::string() : name.substr(name.size() - 1);
    bool kept = false;
    if (ForwardInUtf8()) {
        const QString wide = QString::fromStdU16String(sender->ReceivedText16());
        kept = KeepForward(
            ForwardedSms{device, Cp1250ToUtf8(telNr), timeStamp, wide.toUtf8().toStdString(), true},
            telNr);
    } else {
        kept = ForwardReceivedSMS(device, telNr, text, timeStamp);
    }
    if (!kept) sender->LeaveOnDevice();
}

bool MainWindow::ForwardReceivedSMS(const std::string& device, const std::string& sender,
                                    const std::string& text, const std::string& timeStamp) {
    return KeepForward(ForwardedSms{device, sender, timeStamp, text, false}, sender);
}

bool MainWindow::KeepForward(const ForwardedSms& sms, const std::string& sender) {
    // Not kept, it stays on the device and is read again at the next listing.
    const bool kept = outbox_->Forward(sms);
    NoteOutboxWrite(kept, Cp("  SMS czeka w telefonie: ") + sender);
    return kept;
}

// A part the device finally gave up on would otherwise vanish without trace.
void MainWindow::onDeviceAfterSend(TOxGSM* sender, const std::string& nrTel, int sendingStatus,
                                   int smsRef, int partNr, int total, const std::string& marker) {
    if (!DeviceOf(sender)) return;
    listedReporter_->PartDone(DeviceOf(sender), marker, sendingStatus, smsRef, partNr, total);
    ReportKeptFileFailures();
    const std::string part = std::to_string(partNr) + "/" + std::to_string(total);
    if (sendingStatus == TOxGSM::SendStatusUnknown) {
        // On the air when the program ended: resending could send it twice.
        LogLine(DateTimeToText(Now()) + Cp("  SMS wynik nieznany: ") + nrTel + Cp(" ---> część ") +
                part +
                Cp(" była w trakcie wysyłania, gdy program przerwał pracę; nie wysłano "
                   "ponownie, sprawdź u odbiorcy (") +
                sender->InstanceName() + ")");
        return;
    }
    if (sendingStatus != 0 || smsRef != -1) return;
    LogLine(DateTimeToText(Now()) + Cp("  SMS niewysłany: ") + nrTel + Cp(" ---> część ") + part +
            " (" + sender->InstanceName() + ")");
}

// Parts still queued survive the stop on disk; the operator learns they wait.
void MainWindow::OnDeviceStopped(TOxGSM* sender) {
    const int waiting = sender->SendQueueCount();
    if (!DeviceOf(sender) || waiting <= 0) return;
    LogLine(DateTimeToText(Now()) + Cp("  SMS czeka: ") + std::to_string(waiting) +
            Cp(" części w kolejce (") + sender->InstanceName() +
            Cp("); zostaną wysłane po ponownym połączeniu"));
}

void MainWindow::ShowWaitingParts() {
    QString text;
    bool any = false;
    for (const TDeviceSlot& slot : devices_) {
        const int count = slot.component->SendQueueCount();
        any = any || count > 0;
        text += QStringLiteral("%1 %2  ").arg(ToQt(slot.component->InstanceName())).arg(count);
    }
    lblWaitingParts->setText(any ? QStringLiteral("czeka na wysłanie:\n") + text.trimmed()
                                 : QString());
}

// Whatever keeps the gateway from remembering its work is named once.
void MainWindow::ReportKeptFileFailures() {
    if (const std::string failure = seenIdStore_.TakeFailure(); !failure.empty())
        LogLine(DateTimeToText(Now()) + "  " + failure);
    if (listedReporter_)
        if (const std::string failure = listedReporter_->TakeFailure(); !failure.empty())
            LogLine(DateTimeToText(Now()) + "  " + failure);
    for (const TDeviceSlot& slot : devices_)
        if (const std::string failure = slot.component->KeptQueue.TakeFailure(); !failure.empty())
            LogLine(DateTimeToText(Now()) + "  " + failure + " (" + slot.component->InstanceName() +
                    ")");
}

void MainWindow::LogLine(const std::string& text) {
    AppendLogLine(reRingLog, text, 0, Qt::black, 0, "Verdana", 8);
    if (OnLogLine) OnLogLine(text);
}

void MainWindow::DeactivateDevices() {
    for (const TDeviceSlot& slot : devices_)
        slot.component->SetActive(false);
}

// --- Timers ---

void MainWindow::onAutoStartTimer() {
    Timer1.stop();
    if (!cbxWinStart->isChecked()) return;
    for (int device = 1; device <= 3; ++device)
        StartCello(device);
}

void MainWindow::onRefreshTimer() {
    for (const TDeviceSlot& slot : devices_)
        slot.queue->setText(QString::number(slot.component->SendQueueCount()));
    ShowWaitingParts();
    ReportKeptFileFailures();
}

void MainWindow::onSmsBadgeTimer() {
    panelGetSms->clear();
    Timer3.stop();
}

void MainWindow::onListPollTimer() {
    bool anyConnected = false;
    for (const TDeviceSlot& slot : devices_)
        anyConnected = anyConnected || slot.component->Connected();
    if (ListPollDue(anyConnected)) StartListPoll();
}

void MainWindow::StartListPoll() {
    celloblip::StartListPoll(this, FromQt(edPhp2Cello->text()), scriptTimeout_);
}

// --- Window messages ---

bool MainWindow::event(QEvent* event) {
    switch (WindowMessage::MessageOf(*event)) {
    case 0:
        break;
    case WM_APP_STARTED:
        AppStarted();
        return true;
    case WM_MODEM_FOUND:
        onModemFound();
        return true;
    case WM_APP_CLOSE:
        close();
        return true;
    case WM_SCRIPT_RESULT:
        onScriptResult(static_cast<WindowMessage*>(event)->Text());
        return true;
    case WM_SMS_LIST:
        onSmsListAnswer(static_cast<WindowMessage*>(event)->Text());
        return true;
    default:
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::AppStarted() {
    Timer1.start();
    ApplyTimeSyncSettings(*OxTimeSync1);
    appliedTimeScript_ = ReadSetting("time_script");
    if (options_.startTimeSync) OxTimeSync1->SetActive(true);
    statusBar()->update();
}

void MainWindow::onScriptResult(const std::string& text) {
    const ScriptResult result = SplitScriptResult(text);
    if (result.tag == kCello2PhpTag) {
        LogLine(result.rest);
    } else if (result.tag == kPhp2CelloTag) {
        panelGetSms->setText(QStringLiteral("get SMS"));
        Timer3.start();
    }
}

void MainWindow::onSmsListAnswer(const std::string& text) {
    switch (HandleSmsList(text, seenSmsIds_, listPollErrors_, *this, ForwardInUtf8())) {
    case ListPollChange::Slowed:
        Timer4.setInterval(listSlowPollMs_);
        LogLine(DateTimeToText(Now()) +
                Cp("  Lista SMS: skrypt listy nie odpowiada (3 razy z "
                   "rzędu), pytam co ") +
                std::to_string(listSlowPollMs_ / 1000) + Cp(" s; sprawdź adres i skrypt listy"));
        break;
    case ListPollChange::Back:
        Timer4.setInterval(options_.listPollMs);
        LogLine(DateTimeToText(Now()) + Cp("  Lista SMS: skrypt listy znów odpowiada, pytam co ") +
                std::to_string(options_.listPollMs / 1000) + " s");
        break;
    case ListPollChange::None:
        break;
    }
    const Rgb red = kListErrorBackground;
    edPhp2Cello->setStyleSheet(listPollErrors_.FieldRed()
                                   ? QStringLiteral("background: rgb(%1, %2, %3);")
                                         .arg(red.red)
                                         .arg(red.green)
                                         .arg(red.blue)
                                   : QStringLiteral("background: white;"));
}

// --- The list's devices ---

bool MainWindow::DeviceConnected(int device) const {
    const TOxGSM* gsm = Device(device);
    return gsm && gsm->Connected();
}

bool MainWindow::DeviceActive(int device) const {
    const TOxGSM* gsm = Device(device);
    return gsm && gsm->Active();
}

void MainWindow::SendThroughDevice(int device, const ListedSms& sms) {
    TOxGSM* gsm = Device(device);
    if (!gsm) return;
    // A UTF-8 list's text that 7-bit cannot hold goes as UCS-2 rather than
    // with its letters folded.
    gsm->SetSpecialSymbols(sms.polishLetters ||
                           (!manualSend_ && ForwardInUtf8() &&
                            ChooseCoding(Cp1250ToUtf16(sms.text)) != smsCoding7Bit));
    gsm->SetSMSFlash(sms.flash);
    gsm->SetSMSNumber(sms.number);
    gsm->SetSMSText(sms.text);
    if (manualSend_) {
        lastQueuedParts_ = gsm->SendSMS(); // the operator is there to read a box
        return;
    }
    // Unattended: no box. A device that is reconnecting keeps the SMS until
    // it is connected again, so the list loses nothing to a short outage.
    // The parts carry the list's id, so their outcomes reach the script.
    const bool connected = gsm->Connected();
    const bool reports = listedReporter_->Enabled() && ReadSetting("delivery_reports") == "1";
    gsm->SetSMSMessageMarker(sms.id.empty() ? std::string() : ListedSmsMarker(sms.id));
    gsm->SetSMSReport(reports);
    std::string refusal;
    // A UTF-8 list's text goes on in 16 bits: Cyrillic or emoji whole.
    const int queued =
        sms.text16.empty() ? gsm->SendSMS(&refusal) : gsm->SendSMS16(sms.text16, &refusal);
    gsm->SetSMSMessageMarker({});
    gsm->SetSMSReport(false);
    // The number as the device sends it (with the country prefix).
    if (!refusal.empty())
        listedReporter_->Refused(device, sms.id, gsm->SMSNumber(), refusal);
    else if (queued > 0)
        listedReporter_->Queued(device, sms.id, gsm->SMSNumber(), queued, reports);
    if (!refusal.empty())
        LogLine(DateTimeToText(Now()) + Cp("  SMS niewysłany: ") + sms.number + " ---> " + refusal +
                " (" + gsm->InstanceName() + ")");
    else if (queued > 0 && !connected)
        LogLine(DateTimeToText(Now()) + Cp("  SMS czeka: ") + sms.number +
                Cp(" ---> brak połączenia z modemem GSM, zostanie wysłany po połączeniu (") +
                gsm->InstanceName() + ")");
}

// Counted like every line, so the log stays within its limit.
void MainWindow::AppendListLog(const std::string& line) {
    LogLine(line);
}

void MainWindow::SeenIdsChanged(const SeenSmsIdSet& ids) {
    if (!seenIdStore_.Save(ids)) ReportKeptFileFailures();
}

void MainWindow::SendListedSMS(int device, const std::string& number, const std::string& text,
                               bool polishLetters, bool flash) {
    celloblip::SendListedSMS(*this, device, number, text, polishLetters, flash);
}

// --- Port search ---

void MainWindow::onSearchClicked() {
    // One search at a time: a second one would restart the first midway.
    BitBtn3->setEnabled(false);
    btnUsePort->setEnabled(false);
    OxGSM4->SetActive(true);
    OxGSM4->RefreshPortList();
    OxGSM4->SearchModem();
    edSPort->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    pBar1->setValue(0);
    Label14->setText(QStringLiteral("poszukiwanie..."));
}

void MainWindow::onSearchProgress(TOxGSM*, int progress, const std::string& port, int found) {
    edSPort->setText(ToQt(port));
    pBar1->setValue(std::clamp(progress, 0, 100));
    if (found == 1) {
        edSPort->setStyleSheet(QStringLiteral("color: green; font-weight: bold;"));
        pBar1->setValue(0);
        PostWindowMessage(this, WM_MODEM_FOUND);
    } else if (found == 0) {
        // The search has tried every port (the report after the last one).
        Label14->setText(QStringLiteral("Nie znaleziono modemu GSM"));
        edSPort->clear();
        pBar1->setValue(0);
        BitBtn3->setEnabled(true);
    }
}

void MainWindow::onModemFound() {
    Label14->setText(ToQt(OxGSM4->Phone().Model));
    OxGSM4->SetActive(false);
    BitBtn3->setEnabled(true);
    btnUsePort->setEnabled(!edSPort->text().isEmpty());
}

void MainWindow::usePortFor(int device) {
    const std::string port = FromQt(edSPort->text());
    if (port.empty() || !Device(device)) return;
    WriteSetting(devices_[static_cast<std::size_t>(device - 1)].prefix + "comport", port);
    say(QStringLiteral("Port %1 ustawiony dla Cello%2 - działa od następnego startu urządzenia")
            .arg(edSPort->text())
            .arg(device));
    // An open frame of that device shows the new port.
    if (pgc1->currentIndex() == tabCello1 + device - 1) onTabChanged(pgc1->currentIndex());
}

// --- Check boxes and buttons ---

void MainWindow::onModuleBoxClicked(QCheckBox* box, int tabIndex) {
    pgc1->setTabVisible(tabIndex, box->isChecked());
    WriteSettingBool(FromQt(box->objectName()), box->isChecked());
}

void MainWindow::onAutostartClicked() {
    const QString name = QString::fromLatin1(kAutostartName);
    if (cbxWinStart->isChecked()) {
        QString error;
        if (!AddAutostartEntry(name, QCoreApplication::applicationFilePath(), &error))
            ShowMessageBox(FromQt(error), kCaptionWarning, QMessageBox::Warning);
    } else if (AutostartEntryExists(name)) {
        RemoveAutostartEntry(name);
    }
}

void MainWindow::onHideOnStartClicked() {
    WriteSettingBool("HideOnStart", cbxHideOnStart->isChecked());
}

namespace {

QString SavedNews(bool saved, const QString& what) {
    return saved ? QStringLiteral("Zapisano: %1").arg(what)
                 : QStringLiteral("Nie zapisano: %1 - pole jest puste").arg(what);
}

} // namespace

void MainWindow::onSaveBlipUrlClicked() {
    const std::string url = FromQt(edServerIp->text().trimmed());
    say(SavedNews(WriteSetting("server_ip", url), QStringLiteral("adres skryptu blip")));
    blipScriptUrl_ = url;
    outbox_->RetryNow();
}

void MainWindow::onSaveForwardUrlClicked() {
    say(SavedNews(WriteSetting("cello2php", FromQt(edCello2Php->text().trimmed())),
                  QStringLiteral("adres skryptu (SMS)CELLO ---> PHP")));
    // What waited for a URL (or for the script) goes now.
    outbox_->RetryNow();
}

void MainWindow::onSaveListUrlClicked() {
    say(SavedNews(WriteSetting("php2cello", FromQt(edPhp2Cello->text().trimmed())),
                  QStringLiteral("adres skryptu PHP ---> CELLO(SMS)")));
    listPollErrors_.Reset();
    Timer4.setInterval(options_.listPollMs);
    edPhp2Cello->setStyleSheet(QStringLiteral("background: white;"));
}

void MainWindow::onSendSmsClicked() {
    const int device = cbxTel->currentIndex() + 1;
    TOxGSM* gsm = Device(device);
    if (!gsm || !gsm->Connected()) {
        ShowMessageBox(Cp("Wybrany modem modem nie podłączony   "), kCaptionWarning,
                       QMessageBox::Warning);
        return;
    }
    lastQueuedParts_ = 0;
    manualSend_ = true;
    SendListedSMS(device, FromQt(edTel->text()), FromQt(Memo1->toPlainText().trimmed()),
                  cbxPLchar->isChecked(), cbxFlash->isChecked());
    manualSend_ = false;
    // What was typed stays until the SMS is really queued, so nothing typed
    // is lost to a refused send.
    if (lastQueuedParts_ <= 0) {
        say(QStringLiteral("SMS nie został przyjęty - sprawdź numer i tekst"));
        return;
    }
    say(QStringLiteral("SMS w kolejce (%1 części)").arg(lastQueuedParts_));
    edTel->clear();
    Memo1->clear();
}

QWidget* MainWindow::CreateDeviceFrame(QWidget* tab, TOxGSM* component, int device) {
    auto* frame = new DeviceSettingsFrame(
        tab, device, {*component, *OxGSM1, *Form6, [this, device] { StartCello(device); }});
    frame->ShowDeviceStatus(ToQt(DeviceStatus(device)),
                            devices_[static_cast<std::size_t>(device - 1)].problems.InTrouble());
    frame->show();
    return frame;
}

void MainWindow::onTabChanged(int index) {
    // Later: one of the frame's handlers may be waiting for its device.
    if (frame_) {
        frame_->hide();
        frame_->deleteLater();
    }
    frame_ = nullptr;
    if (index < tabCello1 || index > tabCello3 || !frameFactory_) return;
    const int device = index - tabCello1 + 1;
    frame_ = frameFactory_(pgc1->widget(index), Device(device), device);
}

void MainWindow::ShowWaitingForwards(int count) {
    lblWaitingForwards->setText(count > 0 ? QStringLiteral("czeka na wysłanie: %1").arg(count)
                                          : QString());
}

int MainWindow::WaitingForwards() const {
    return outbox_->WaitingCount();
}

// --- Tray, visibility and ending ---

void MainWindow::onTrayIconClicked() {
    if (WindowShown) {
        hide();
        WindowShown = false;
        pgc1->setCurrentIndex(tabInfo);
        return;
    }
    showNormal();
    // Brought to the very front once, without staying on top.
    raise();
    activateWindow();
    pgc1->setCurrentIndex(tabInfo);
    WindowShown = true;
}

void MainWindow::onShowAction() {
    showNormal();
    raise();
    activateWindow();
    WindowShown = true;
}

void MainWindow::onSecondInstanceStarted(QObject*) {
    onShowAction();
}

void MainWindow::onHideAction() {
    hide();
    WindowShown = false;
}

void MainWindow::onQuitAction() {
    CanQuit = true;
    close();
}

void MainWindow::hideEvent(QHideEvent* event) {
    WindowShown = false;
    QMainWindow::hideEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Without a tray a hidden window could not be reached again.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && InTray()) {
        // Minimised windows live in the tray, not on the taskbar.
        QMetaObject::invokeMethod(
            this,
            [this] {
                hide();
                setWindowState(windowState() & ~Qt::WindowMinimized);
                WindowShown = false;
            },
            Qt::QueuedConnection);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!CanQuit) {
        event->ignore();
        // Without a tray the taskbar is the only way back to the window.
        if (InTray())
            hide();
        else
            showMinimized();
        return;
    }
    WindowShown = false;
    event->accept();
    FormClose();
}

void MainWindow::FormClose() {
    if (closed_) return;
    closed_ = true;
    hide();
    Timer4.stop();
    DeactivateDevices();
    seenSmsIds_ = SeenSmsIdSet();
    if (TrayIcon1) TrayIcon1->hide();
    if (OnProgramEnd) OnProgramEnd();
}

void MainWindow::onTimeSynced(QObject*, TDateTime) {
    SyncErrorCount = 0;
}

void MainWindow::onTimeSyncError(QObject*) {
    if (ending_) return;
    ++SyncErrorCount;
    LogLine(Cp("Brak połączenia z internetem !!!"));
    LogLine(Cp("Program może zostać wkrótce wyłączony"));
    if (SyncErrorCount < 4) return;
    ending_ = true;
    DeactivateDevices();
    Timer4.stop();
    ShowMessageBox(Cp("Brak połączenia z internetem, nastąpi zakończenie pracy programu!    "),
                   kCaptionError, QMessageBox::Critical, QMessageBox::Ok);
    CanQuit = true;
    PostWindowMessage(this, WM_APP_CLOSE);
}

void MainWindow::EndSession() {
    if (closed_ || ending_) return;
    ending_ = true;
    CanQuit = true;
    // Changing the image and back refreshes a tray entry the desktop lost.
    TrayIcon1->setIcon(TrayImage(2));
    TrayIcon1->setIcon(TrayImage(0));
    if (TrayIcon1->isVisible()) {
        TrayIcon1->showMessage(QStringLiteral("CelloBlip"),
                               QStringLiteral("Koniec pracy systemu Windows   "),
                               QSystemTrayIcon::Information, options_.endSessionBalloonMs);
        WaitProcessingMessages(options_.endSessionBalloonMs);
    }
    close();
    // A window that refused (none does once CanQuit is set) still ends here.
    FormClose();
}

} // namespace celloblip
