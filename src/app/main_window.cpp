#include "main_window.h"

#include "cp1250.h"
#include "device_settings_frame.h"
#include "phone_info_dialog.h"
#include "qt_text.h"
#include "settings_dialog.h"
#include "settings_store.h"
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

namespace celloblip {

namespace {

// Polish texts of the sources (UTF-8) as the engine and the log take them.
std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

const char* const kAutostartName = "CelloBlip";

// Tab indexes of pgc1 (hidden tabs keep theirs).
enum TTab { tabInfo, tabCello1, tabCello2, tabCello3, tabBlip, tabSms, tabMail, tabNet };

// Device tab images by state: disconnected, connecting, connected.
constexpr int kStateImage[] = {0, 5, 1};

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
    : QMainWindow(parent), options_(options) {
    if (!options_.trayAvailable)
        options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Property messages of the engine become warning boxes (one hook for all
    // boxes, so tests can answer them).
    celloblip::SetMessageBoxHook(MessageBoxHook(
        [](const std::string& text) { ShowMessageBox(text, "CelloBlip", QMessageBox::Warning); }));
    GatewayHost& host = *this;
    gateway_ = std::make_unique<Gateway>(host, options_, this);
    BuildWindow();
    ConnectGateway();
    BuildTray();
    phoneInfo_ = new PhoneInfoDialog(this);
    phoneInfo_->setObjectName(QStringLiteral("Form6"));
    frameFactory_ = [this](QWidget* tab, TOxGSM* component, int device) {
        return CreateDeviceFrame(tab, component, device);
    };
    LoadSavedState();
    statusServer_ = StartStatusEndpoint(*gateway_);
}

MainWindow::~MainWindow() {
    if (!closed_) gateway_->StopDevices();
    // The frame and the dialog work on the gateway's devices: they go first.
    delete frame_.data();
    delete phoneInfo_;
    statusServer_.reset();
    gateway_.reset();
    // The engine's boxes outlive the window only as plain warnings.
    celloblip::SetMessageBoxHook(MessageBoxHook{});
}

// --- Building ---

void MainWindow::ConnectGateway() {
    Gateway* core = gateway_.get();
    // What the core said while it was built (the state store's troubles).
    for (const CallLogEntry& entry : core->Log().Entries())
        AppendLogLine(callLog_, entry.text, 0, Qt::black, 0, "Verdana", 8);
    connect(core, &Gateway::CallLogAdded, this, &MainWindow::onCallLogEntry);
    connect(core, &Gateway::DeviceLinkChanged, this, &MainWindow::onDeviceLinkChanged);
    connect(core, &Gateway::DeviceStatusChanged, this, &MainWindow::showDeviceStatus);
    connect(core, &Gateway::DeviceGaugeChanged, this, &MainWindow::onDeviceGaugeChanged);
    connect(core, &Gateway::DevicePortChanged, this, &MainWindow::refreshFrameOf);
    connect(core, &Gateway::PortSearchProgress, this, &MainWindow::onSearchProgress);
    connect(core, &Gateway::WaitingForwardsChanged, this, &MainWindow::ShowWaitingForwards);
    connect(core, &Gateway::DeadLettersChanged, this,
            [this] { ShowWaitingForwards(gateway_->WaitingForwards()); });
    connect(core, &Gateway::ListFailingChanged, this, &MainWindow::onListFailingChanged);
    connect(core, &Gateway::ListScriptAnswered, this, [this] {
        listAnsweredPanel_->setText(QStringLiteral("get SMS"));
        listBadgeTimer_.start();
    });
    // The URLs as typed are the ones used, as before they are saved.
    connect(forwardUrlEdit_, &QLineEdit::textChanged, this,
            [core](const QString& text) { core->SetForwardScriptUrl(FromQt(text)); });
    connect(listUrlEdit_, &QLineEdit::textChanged, this,
            [core](const QString& text) { core->SetListScriptUrl(FromQt(text)); });

    struct TimerRow {
        QTimer* timer;
        int interval;
        bool enabled;
        void (MainWindow::*tick)();
    };
    const TimerRow timers[] = {
        {&autoStartTimer_, options_.autoStartDelayMs, false, &MainWindow::onAutoStartTimer},
        {&refreshTimer_, 2000, true, &MainWindow::onRefreshTimer},
        {&listBadgeTimer_, 500, false, &MainWindow::onSmsBadgeTimer},
    };
    int number = 1;
    for (const TimerRow& row : timers) {
        // A child of the window, so tests find it by its name.
        row.timer->setParent(this);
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

    tabs_ = Named(new QTabWidget(central), "pgc1", QRect(8, 64, 561, 288));
    tabs_->setIconSize(QSize(16, 16));
    tabs_->setStyleSheet(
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
        tabs_->addTab(page, TabImage(tab.image), QString::fromLatin1(tab.caption));
    }
    connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::onTabChanged);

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
        {&cello1Box_, "cbxCello1", "Cello1"}, {&cello2Box_, "cbxCello2", "Cello2"},
        {&cello3Box_, "cbxCello3", "Cello3"}, {&blipBox_, "cbxBlip", "Blip"},
        {&smsBox_, "cbxSMS", "SMS"},          {&mailBox_, "cbxMail", "e-mail"},
        {&netBox_, "cbxNET", "net"},
    };
    int x = 8;
    for (const auto& module : modules) {
        *module.box = Named(new QCheckBox(QString::fromLatin1(module.caption), page), module.name,
                            QRect(x, 6, 72, 18));
        x += 76;
    }
    cello1Box_->setChecked(true);
    cello1Box_->setEnabled(false);
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(4, 26, 545, 4);

    auto* start = new QGroupBox(QStringLiteral(" Opcje startu "), page);
    start->setGeometry(6, 32, 170, 72);
    autostartBox_ = Named(new QCheckBox(QStringLiteral("Start z Windows"), start), "cbxWinStart",
                          QRect(10, 20, 150, 18));
    hideOnStartBox_ = Named(new QCheckBox(QStringLiteral("Ukryj przy starcie"), start),
                            "cbxHideOnStart", QRect(10, 44, 150, 18));

    auto* search = new QGroupBox(QStringLiteral(" Wyszukiwanie modemów "), page);
    search->setGeometry(184, 32, 365, 72);
    searchButton_ =
        Named(new QPushButton(QStringLiteral("Szukaj"), search), "BitBtn3", QRect(10, 20, 75, 25));
    searchResultLabel_ =
        Named(new QLabel(QStringLiteral("..."), search), "Label14", QRect(95, 16, 260, 16));
    searchResultLabel_->setAlignment(Qt::AlignCenter);
    searchResultLabel_->setStyleSheet(QStringLiteral("color: blue;"));
    searchProgress_ = Named(new QProgressBar(search), "pBar1", QRect(95, 34, 260, 12));
    searchProgress_->setRange(0, 100);
    searchProgress_->setValue(0);
    searchProgress_->setTextVisible(false);
    foundPortEdit_ = Named(new QLineEdit(search), "edSPort", QRect(95, 49, 260, 18));
    foundPortEdit_->setReadOnly(true);
    foundPortEdit_->setFrame(false);
    foundPortEdit_->setAlignment(Qt::AlignCenter);
    foundPortEdit_->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));

    usePortButton_ = Named(new QPushButton(QStringLiteral("Użyj dla..."), search), "btnUsePort",
                           QRect(10, 47, 75, 20));
    // A found port goes to the device the operator picks.
    auto* useMenu = new QMenu(usePortButton_);
    for (int device = 1; device <= 3; ++device) {
        QAction* use = useMenu->addAction(QStringLiteral("Użyj dla Cello%1").arg(device));
        use->setObjectName(QStringLiteral("actUsePortCello%1").arg(device));
        connect(use, &QAction::triggered, this, [this, device] { usePortFor(device); });
    }
    usePortButton_->setMenu(useMenu);
    usePortButton_->setEnabled(false);

    callLog_ = Named(new QTextEdit(page), "reRingLog", QRect(4, 110, 547, 114));
    settingsButton_ = Named(new QPushButton(QStringLiteral("Ustawienia..."), page), "btnSettings",
                            QRect(441, 228, 110, 22));
    connect(settingsButton_, &QPushButton::clicked, this, [this] { ShowSettings(); });
    callLog_->setReadOnly(true);
    callLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    callLog_->setFont(QFont(QStringLiteral("Consolas"), 8));

    connect(autostartBox_, &QCheckBox::clicked, this, &MainWindow::onAutostartClicked);
    connect(hideOnStartBox_, &QCheckBox::clicked, this, &MainWindow::onHideOnStartClicked);
    connect(searchButton_, &QPushButton::clicked, this, &MainWindow::onSearchClicked);
    return page;
}

QWidget* MainWindow::BuildBlipTab() {
    auto* page = new QWidget;
    AddLabel(page,
             QStringLiteral("Podaj adres IP serwera oraz skrypt PHP (np: "
                            "http://www.example.com/blip.php)"),
             QRect(12, 16, 530, 16), QStringLiteral("gray"));
    blipUrlEdit_ = Named(new QLineEdit(page), "edServerIp", QRect(12, 36, 440, 22));
    blipUrlEdit_->setFont(QFont(QStringLiteral("Verdana"), 9));
    blipUrlEdit_->setStyleSheet(QStringLiteral("color: blue;"));
    saveBlipUrlButton_ =
        Named(new QPushButton(QStringLiteral("Zapisz"), page), "BitBtn2", QRect(460, 35, 80, 25));
    connect(saveBlipUrlButton_, &QPushButton::clicked, this, &MainWindow::onSaveBlipUrlClicked);
    return page;
}

QWidget* MainWindow::BuildSmsTab() {
    auto* page = new QWidget;
    auto* scripts = new QGroupBox(QStringLiteral(" serwery/skrypty php "), page);
    scripts->setGeometry(6, 4, 543, 104);
    AddLabel(scripts, QStringLiteral("serwer/skrypt           (SMS)CELLO ---> PHP"),
             QRect(10, 16, 300, 14), QStringLiteral("gray"));
    forwardUrlEdit_ = Named(new QLineEdit(scripts), "edCello2Php", QRect(10, 31, 430, 21));
    saveForwardUrlButton_ = Named(new QPushButton(QStringLiteral("Zapisz"), scripts), "BitBtn4",
                                  QRect(450, 29, 80, 25));
    waitingForwardsLabel_ =
        Named(new QLabel(scripts), "lblWaitingForwards", QRect(320, 16, 210, 14));
    waitingForwardsLabel_->setAlignment(Qt::AlignRight);
    waitingForwardsLabel_->setStyleSheet(QStringLiteral("color: #b00000;"));
    AddLabel(scripts, QStringLiteral("serwer/skrypt           PHP --->  CELLO(SMS)"),
             QRect(10, 56, 300, 14), QStringLiteral("gray"));
    listUrlEdit_ = Named(new QLineEdit(scripts), "edPhp2Cello", QRect(10, 71, 430, 21));
    listUrlEdit_->setStyleSheet(QStringLiteral("background: white;"));
    saveListUrlButton_ = Named(new QPushButton(QStringLiteral("Zapisz"), scripts), "BitBtn5",
                               QRect(450, 69, 80, 25));

    auto* send = new QGroupBox(QStringLiteral(" Nadaj SMS "), page);
    send->setGeometry(6, 110, 543, 140);
    AddLabel(send, QStringLiteral("Wybierz telefon"), QRect(10, 18, 100, 14));
    smsDeviceBox_ = Named(new QComboBox(send), "cbxTel", QRect(10, 33, 100, 21));
    smsDeviceBox_->addItems(
        {QStringLiteral("Cello1"), QStringLiteral("Cello2"), QStringLiteral("Cello3")});
    smsDeviceBox_->setCurrentIndex(0);
    AddLabel(send, QStringLiteral("Wprowadź nr tel:"), QRect(120, 18, 120, 14));
    smsNumberEdit_ = Named(new QLineEdit(send), "edTel", QRect(120, 33, 130, 21));
    AddLabel(send, QStringLiteral("Wpisz tekst SMS:"), QRect(10, 58, 120, 14));
    smsTextEdit_ = Named(new QPlainTextEdit(send), "Memo1", QRect(10, 73, 400, 60));
    sendSmsButton_ =
        Named(new QPushButton(QStringLiteral("Wyślij"), send), "BitBtn1", QRect(420, 108, 110, 25));
    waitingPartsLabel_ = Named(new QLabel(send), "lblWaitingParts", QRect(260, 14, 155, 40));
    waitingPartsLabel_->setWordWrap(true);
    waitingPartsLabel_->setStyleSheet(QStringLiteral("color: #b00000;"));
    auto* opts = new QGroupBox(QStringLiteral(" opcje "), send);
    opts->setGeometry(420, 14, 110, 88);
    flashBox_ =
        Named(new QCheckBox(QStringLiteral("FLASH"), opts), "cbxFlash", QRect(8, 20, 95, 18));
    polishLettersBox_ = Named(new QCheckBox(QStringLiteral("Polskie znaki"), opts), "cbxPLchar",
                              QRect(8, 48, 98, 18));

    connect(saveForwardUrlButton_, &QPushButton::clicked, this,
            &MainWindow::onSaveForwardUrlClicked);
    connect(saveListUrlButton_, &QPushButton::clicked, this, &MainWindow::onSaveListUrlClicked);
    connect(sendSmsButton_, &QPushButton::clicked, this, &MainWindow::onSendSmsClicked);
    return page;
}

void MainWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    // Panels 0..9: per device signal, battery and queue; then the list flag.
    const QFrame::Shadow queueBevel[] = {QFrame::Plain, QFrame::Raised, QFrame::Plain};
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        DeviceGauges& slot = gauges_[i];
        const std::string n = std::to_string(i + 1);
        slot.signal = MakeGauge(("gant" + n).c_str(), "lime");
        slot.battery = MakeGauge(("gbat" + n).c_str(), "aqua");
        slot.queue = MakePanel(("panelQueue" + n).c_str(), 30, queueBevel[i]);
        bar->addWidget(slot.signal);
        bar->addWidget(slot.battery);
        bar->addWidget(slot.queue);
    }
    listAnsweredPanel_ = MakePanel("panelGetSms", 50, QFrame::Sunken);
    bar->addWidget(listAnsweredPanel_);
}

void MainWindow::BuildTray() {
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("PopupMenu1"));
    auto* header = new QWidgetAction(trayMenu_);
    header->setObjectName(QStringLiteral("SERWER1"));
    header->setText(QStringLiteral("CELLO BLIP"));
    header->setDefaultWidget(new MenuHeader);
    trayMenu_->addAction(header);
    trayMenu_->addSeparator()->setObjectName(QStringLiteral("N2"));
    const struct {
        QAction** action;
        const char* name;
        QString caption;
        int image;
        void (MainWindow::*handler)();
    } items[] = {
        {&showAction_, "Pokaz1", QStringLiteral("Pokaż"), 0, &MainWindow::onShowAction},
        {&hideAction_, "Ukryj1", QStringLiteral("Ukryj"), 1, &MainWindow::onHideAction},
        {&quitAction_, "Zamknij1", QStringLiteral("Zamknij"), 2, &MainWindow::onQuitAction},
    };
    for (const auto& item : items) {
        if (item.action == &quitAction_)
            trayMenu_->addSeparator()->setObjectName(QStringLiteral("N3"));
        *item.action = trayMenu_->addAction(MenuImage(item.image), item.caption);
        (*item.action)->setObjectName(QString::fromLatin1(item.name));
        connect(*item.action, &QAction::triggered, this, item.handler);
    }

    trayIcon_ = new QSystemTrayIcon(TrayImage(0), this);
    trayIcon_->setObjectName(QStringLiteral("TrayIcon1"));
    trayIcon_->setToolTip(QStringLiteral("CelloBlip"));
    trayIcon_->setContextMenu(trayMenu_);
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) onTrayIconClicked();
            });
    trayWatchTimer_.setObjectName(QStringLiteral("trayWatchTimer"));
    trayWatchTimer_.setInterval(options_.trayWatchInterval);
    connect(&trayWatchTimer_, &QTimer::timeout, this, &MainWindow::watchForTray);
    watchForTray();
    if (!trayIcon_->isVisible()) trayWatchTimer_.start();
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
    if (trayIcon_->isVisible() || !options_.trayAvailable()) return;
    trayIcon_->show();
    trayWatchTimer_.stop();
}

bool MainWindow::InTray() const {
    return trayIcon_ && trayIcon_->isVisible();
}

void MainWindow::LoadSavedState() {
    setWindowTitle(QStringLiteral("CelloBlip - ") + ToQt(GetVersionString()));
    tabs_->setCurrentIndex(tabInfo);
    SetCheckBoxQuietly(hideOnStartBox_, ReadSettingBool(settings_keys::kHideOnStart));
    SetCheckBoxQuietly(autostartBox_, AutostartEntryExists(QString::fromLatin1(kAutostartName)));

    blipUrlEdit_->setText(ToQt(gateway_->BlipScriptUrl()));
    forwardUrlEdit_->setText(ToQt(ReadSetting(settings_keys::kCello2Php)));
    listUrlEdit_->setText(ToQt(ReadSetting(settings_keys::kPhp2Cello)));

    namespace keys = settings_keys;
    const struct {
        QCheckBox* box;
        int tab;
        BoolSettingKey key;
    } modules[] = {
        {cello2Box_, tabCello2, keys::kShowCello2}, {cello3Box_, tabCello3, keys::kShowCello3},
        {blipBox_, tabBlip, keys::kShowBlip},       {smsBox_, tabSms, keys::kShowSms},
        {mailBox_, tabMail, keys::kShowMail},       {netBox_, tabNet, keys::kShowNet},
    };
    for (const auto& module : modules) {
        QCheckBox* box = module.box;
        const int tab = module.tab;
        const BoolSettingKey key = module.key;
        connect(box, &QCheckBox::clicked, this,
                [this, box, tab, key] { onModuleBoxClicked(box, tab, key); });
        box->setChecked(ReadSettingBool(key));
        onModuleBoxClicked(box, tab, key);
    }
    ShowWaitingForwards(gateway_->WaitingForwards());
    PostWindowMessage(this, WM_APP_STARTED);
}

SettingsDialog* MainWindow::ShowSettings() {
    if (!settingsDialog_) {
        settingsDialog_ = new SettingsDialog(this);
        settingsDialog_->OnSaved = [this] { gateway_->ApplySettings(); };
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

void MainWindow::SetDeviceTabState(int device, int state) {
    if (device < 1 || device > 3 || state < 0 || state > 2) return;
    tabs_->setTabIcon(tabCello1 + device - 1, TabImage(kStateImage[state]));
}

void MainWindow::onDeviceLinkChanged(int device, DeviceLink link) {
    SetDeviceTabState(device, static_cast<int>(link));
}

void MainWindow::onDeviceGaugeChanged(int device, bool antenna, int value) {
    if (device < 1 || device > Gateway::kDeviceCount) return;
    const DeviceGauges& slot = gauges_[static_cast<std::size_t>(device - 1)];
    (antenna ? slot.signal : slot.battery)->setValue(value);
}

void MainWindow::showDeviceStatus(int device) {
    // A connected device shows whether it can work; the link's own images
    // tell the rest (connecting, disconnected).
    if (device >= 1 && device <= Gateway::kDeviceCount) {
        const DeviceState state = gateway_->Condition(device).state;
        if (state == DeviceState::Degraded)
            tabs_->setTabIcon(tabCello1 + device - 1, TabImage(kDegradedTabImage));
        else if (state == DeviceState::Ready)
            SetDeviceTabState(device, static_cast<int>(DeviceLink::Connected));
    }
    if (auto* frame = qobject_cast<DeviceSettingsFrame*>(frame_.data());
        frame && frame->DeviceIndex() == device)
        frame->ShowDeviceStatus(ToQt(gateway_->DeviceStatus(device)),
                                gateway_->DeviceInTrouble(device));
}

// An open frame of that device shows its new port.
void MainWindow::refreshFrameOf(int device) {
    if (tabs_->currentIndex() == tabCello1 + device - 1) onTabChanged(tabs_->currentIndex());
}

void MainWindow::ShowWaitingParts() {
    QString text;
    bool any = false;
    for (int device = 1; device <= Gateway::kDeviceCount; ++device) {
        const TOxGSM* gsm = gateway_->Device(device);
        const int count = gsm->SendQueueCount();
        any = any || count > 0;
        text += QStringLiteral("%1 %2  ").arg(ToQt(gsm->InstanceName())).arg(count);
    }
    waitingPartsLabel_->setText(any ? QStringLiteral("czeka na wysłanie:\n") + text.trimmed()
                                    : QString());
}

// The core's entries drawn as the log always drew them.
void MainWindow::onCallLogEntry(const CallLogEntry& entry) {
    AppendLogLine(callLog_, entry.text, 0, Qt::black, 0, "Verdana", 8);
    if (OnLogLine) OnLogLine(entry.text);
}

// --- Timers ---

void MainWindow::onAutoStartTimer() {
    autoStartTimer_.stop();
    if (!autostartBox_->isChecked()) return;
    gateway_->StartDevices();
}

void MainWindow::onRefreshTimer() {
    for (int device = 1; device <= Gateway::kDeviceCount; ++device)
        gauges_[static_cast<std::size_t>(device - 1)].queue->setText(
            QString::number(gateway_->Device(device)->SendQueueCount()));
    ShowWaitingParts();
}

void MainWindow::onSmsBadgeTimer() {
    listAnsweredPanel_->clear();
    listBadgeTimer_.stop();
}

// --- Window messages ---

bool MainWindow::event(QEvent* event) {
    switch (WindowMessage::MessageOf(*event)) {
    case 0:
        break;
    case WM_APP_STARTED:
        onAppStarted();
        return true;
    case WM_APP_CLOSE:
        close();
        return true;
    default:
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::onAppStarted() {
    autoStartTimer_.start();
    gateway_->Start();
    statusBar()->update();
}

void MainWindow::onListFailingChanged(bool failing) {
    const Rgb red = kListErrorBackground;
    listUrlEdit_->setStyleSheet(failing ? QStringLiteral("background: rgb(%1, %2, %3);")
                                              .arg(red.red)
                                              .arg(red.green)
                                              .arg(red.blue)
                                        : QStringLiteral("background: white;"));
}

// --- Port search ---

void MainWindow::onSearchClicked() {
    // One search at a time: a second one would restart the first midway.
    searchButton_->setEnabled(false);
    usePortButton_->setEnabled(false);
    gateway_->StartPortSearch();
    foundPortEdit_->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    searchProgress_->setValue(0);
    searchResultLabel_->setText(QStringLiteral("poszukiwanie..."));
}

void MainWindow::onSearchProgress(int progress, const QString& port) {
    foundPortEdit_->setText(port);
    searchProgress_->setValue(progress);
}

void MainWindow::PortSearchEnded(const std::string& port, const std::string& model) {
    searchProgress_->setValue(0);
    searchButton_->setEnabled(true);
    if (port.empty()) {
        searchResultLabel_->setText(QStringLiteral("Nie znaleziono modemu GSM"));
        foundPortEdit_->clear();
        return;
    }
    foundPortEdit_->setText(ToQt(port));
    foundPortEdit_->setStyleSheet(QStringLiteral("color: green; font-weight: bold;"));
    searchResultLabel_->setText(ToQt(model));
    usePortButton_->setEnabled(true);
}

void MainWindow::usePortFor(int device) {
    const std::string port = FromQt(foundPortEdit_->text());
    if (!gateway_->UsePortFor(device, port)) return;
    say(QStringLiteral("Port %1 ustawiony dla Cello%2 - działa od następnego startu urządzenia")
            .arg(foundPortEdit_->text())
            .arg(device));
    refreshFrameOf(device);
}

// --- Check boxes and buttons ---

void MainWindow::onModuleBoxClicked(QCheckBox* box, int tabIndex, BoolSettingKey key) {
    tabs_->setTabVisible(tabIndex, box->isChecked());
    WriteSettingBool(key, box->isChecked());
}

void MainWindow::onAutostartClicked() {
    const QString name = QString::fromLatin1(kAutostartName);
    if (autostartBox_->isChecked()) {
        QString error;
        if (!AddAutostartEntry(name, QCoreApplication::applicationFilePath(), &error))
            ShowMessageBox(FromQt(error), kCaptionWarning, QMessageBox::Warning);
    } else if (AutostartEntryExists(name)) {
        RemoveAutostartEntry(name);
    }
}

void MainWindow::onHideOnStartClicked() {
    WriteSettingBool(settings_keys::kHideOnStart, hideOnStartBox_->isChecked());
}

namespace {

QString SavedNews(bool saved, const QString& what) {
    return saved ? QStringLiteral("Zapisano: %1").arg(what)
                 : QStringLiteral("Nie zapisano: %1 - pole jest puste").arg(what);
}

} // namespace

void MainWindow::onSaveBlipUrlClicked() {
    say(SavedNews(gateway_->SaveBlipScriptUrl(FromQt(blipUrlEdit_->text().trimmed())),
                  QStringLiteral("adres skryptu blip")));
}

void MainWindow::onSaveForwardUrlClicked() {
    say(SavedNews(gateway_->SaveForwardScriptUrl(FromQt(forwardUrlEdit_->text().trimmed())),
                  QStringLiteral("adres skryptu (SMS)CELLO ---> PHP")));
}

void MainWindow::onSaveListUrlClicked() {
    say(SavedNews(gateway_->SaveListScriptUrl(FromQt(listUrlEdit_->text().trimmed())),
                  QStringLiteral("adres skryptu PHP ---> CELLO(SMS)")));
}

void MainWindow::onSendSmsClicked() {
    const ManualSmsResult result =
        gateway_->SendManualSms(smsDeviceBox_->currentIndex() + 1, FromQt(smsNumberEdit_->text()),
                                FromQt(smsTextEdit_->toPlainText().trimmed()),
                                polishLettersBox_->isChecked(), flashBox_->isChecked());
    if (!result.connected) {
        ShowMessageBox(Cp("Wybrany modem modem nie podłączony   "), kCaptionWarning,
                       QMessageBox::Warning);
        return;
    }
    // What was typed stays until the SMS is really queued, so nothing typed
    // is lost to a refused send.
    if (result.queuedParts <= 0) {
        say(QStringLiteral("SMS nie został przyjęty - sprawdź numer i tekst"));
        return;
    }
    say(QStringLiteral("SMS w kolejce (%1 części)").arg(result.queuedParts));
    smsNumberEdit_->clear();
    smsTextEdit_->clear();
}

QWidget* MainWindow::CreateDeviceFrame(QWidget* tab, TOxGSM* component, int device) {
    auto* frame = new DeviceSettingsFrame(tab, device,
                                          {*component, *gateway_->Device(1), *phoneInfo_,
                                           [this, device] { gateway_->StartDevice(device); },
                                           [this] { gateway_->ApplySettings(); }});
    frame->ShowDeviceStatus(ToQt(gateway_->DeviceStatus(device)),
                            gateway_->DeviceInTrouble(device));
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
    frame_ = frameFactory_(tabs_->widget(index), gateway_->Device(device), device);
}

// Reports given up after "outbox_keep_days" stay counted beside the waiting
// ones: never gone without a trace.
void MainWindow::ShowWaitingForwards(int count) {
    QStringList parts;
    if (count > 0) parts << QStringLiteral("czeka na wysłanie: %1").arg(count);
    if (const int dead = gateway_->DeadLetters(); dead > 0)
        parts << QStringLiteral("martwe: %1").arg(dead);
    waitingForwardsLabel_->setText(parts.join(QStringLiteral("; ")));
}

// --- Tray, visibility and ending ---

void MainWindow::onTrayIconClicked() {
    if (windowShown_) {
        hide();
        windowShown_ = false;
        tabs_->setCurrentIndex(tabInfo);
        return;
    }
    showNormal();
    // Brought to the very front once, without staying on top.
    raise();
    activateWindow();
    tabs_->setCurrentIndex(tabInfo);
    windowShown_ = true;
}

void MainWindow::onShowAction() {
    showNormal();
    raise();
    activateWindow();
    windowShown_ = true;
}

void MainWindow::onSecondInstanceStarted(QObject*) {
    onShowAction();
}

void MainWindow::onHideAction() {
    hide();
    windowShown_ = false;
}

void MainWindow::onQuitAction() {
    canQuit_ = true;
    close();
}

void MainWindow::hideEvent(QHideEvent* event) {
    windowShown_ = false;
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
                windowShown_ = false;
            },
            Qt::QueuedConnection);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!canQuit_) {
        event->ignore();
        // Without a tray the taskbar is the only way back to the window.
        if (InTray())
            hide();
        else
            showMinimized();
        return;
    }
    windowShown_ = false;
    event->accept();
    CloseForGood();
}

void MainWindow::CloseForGood() {
    if (closed_) return;
    closed_ = true;
    hide();
    statusServer_.reset();
    gateway_->Stop();
    if (trayIcon_) trayIcon_->hide();
    if (OnProgramEnd) OnProgramEnd();
}

// The watchdog stopped the devices: the operator learns why, then the
// program ends.
void MainWindow::WatchdogStopped() {
    if (ending_) return;
    ending_ = true;
    ShowMessageBox(Cp("Brak połączenia z internetem, nastąpi zakończenie pracy programu!    "),
                   kCaptionError, QMessageBox::Critical, QMessageBox::Ok);
    canQuit_ = true;
    PostWindowMessage(this, WM_APP_CLOSE);
}

void MainWindow::EndSession() {
    if (closed_ || ending_) return;
    ending_ = true;
    gateway_->StopWatchdog();
    canQuit_ = true;
    // Changing the image and back refreshes a tray entry the desktop lost.
    trayIcon_->setIcon(TrayImage(2));
    trayIcon_->setIcon(TrayImage(0));
    if (trayIcon_->isVisible()) {
        trayIcon_->showMessage(QStringLiteral("CelloBlip"),
                               QStringLiteral("Koniec pracy systemu Windows   "),
                               QSystemTrayIcon::Information, options_.endSessionBalloonMs);
        WaitProcessingMessages(options_.endSessionBalloonMs);
    }
    close();
    // A window that refused (none does once CanQuit is set) still ends here.
    CloseForGood();
}

} // namespace celloblip
