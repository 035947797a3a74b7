/*
 * Shows a Gateway to the operator as a tabbed window with a tray icon: the gateway's signals
 * update labels, gauges and images, and clicks go back to it as calls. The constructor builds the
 * gateway, the controls, the connections, the tray and the saved state in that order, then the
 * posted WM_APP_STARTED starts the gateway from the event loop. onTabChanged keeps one current
 * device frame and replaces it at each tab change. Closing merely hides or minimises the window
 * until canQuit_ is set; the real end goes through CloseForGood, which closed_ lets run once.
 */
#include "main_window.h"

#include "cp1250.h"
#include "device_settings_frame.h"
#include "phone_info_dialog.h"
#include "qt_text.h"
#include "script_probe.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "settings_values.h"
#include "sms_counter.h"
#include "tray_state.h"
#include "window_images.h"
#include "window_messages.h"
#include "window_tools.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace celloblip {

namespace {

// Polish texts of the sources (UTF-8) as the engine and the log take them.
std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

// The autostart entry is looked up, added and removed under this one name. With a changed name the
// check box would no longer find an entry made before.
const char* const kAutostartName = "CelloBlip";

// Tab indexes of pgc1 (hidden tabs keep theirs).
enum TTab { tabInfo, tabCello1, tabCello2, tabCello3, tabBlip, tabSms, tabMail, tabNet };

// Device tab images by state: disconnected, connecting, connected.
constexpr int kStateImage[] = {0, 5, 1};

// An empty colour leaves the label without a style sheet of its own, so it keeps the window's text
// colour.
QLabel* AddLabel(QWidget* parent, const QString& text, const QString& colour = {}) {
    auto* label = new QLabel(text, parent);
    if (!colour.isEmpty()) label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

// The group boxes of the design sit close: small margins inside them.
template <typename Layout> Layout* Tight(Layout* layout) {
    layout->setContentsMargins(8, 2, 8, 4);
    layout->setSpacing(2);
    return layout;
}

// The design's width where the caption fits in it; wider where it does not.
template <typename Widget> Widget* AtLeastWide(Widget* widget, int width) {
    // The hint is read once, here, so the caption has to be set before the call. A caption needing
    // 95 pixels with a width of 72 gives 95; one needing 50 gives 72.
    widget->setMinimumWidth(std::max(width, widget->minimumSizeHint().width()));
    return widget;
}

template <typename Widget> Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Made without a parent; BuildStatusBar adds it to the status bar, which then owns it.
QProgressBar* MakeGauge(const char* name, const char* colour) {
    auto* gauge = new QProgressBar;
    gauge->setObjectName(QString::fromLatin1(name));
    // QProgressBar ignores a value outside its range, so with 0..100 a reading of -1 would leave
    // the last value standing.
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

// A plain bevel switches the frame off altogether; other bevels draw a panel with that shadow.
// Like the gauges, the panel gets its owner when it is added to the status bar.
QLabel* MakePanel(const char* name, int width, QFrame::Shadow bevel) {
    auto* panel = new QLabel;
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFixedWidth(width);
    panel->setFrameShape(bevel == QFrame::Plain ? QFrame::NoFrame : QFrame::Panel);
    panel->setFrameShadow(bevel);
    return panel;
}

} // namespace

// The order of the steps matters. The message hook is set before the gateway is built, so warnings
// during its construction already become boxes. BuildWindow comes before ConnectGateway, which
// connects the URL fields and writes into the log view. The phone dialog and the frame factory
// exist before LoadSavedState, because a device frame needs both.
MainWindow::MainWindow(const WindowOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options) {
    // The caller may supply its own check. Otherwise Qt is asked anew at each call, since a tray
    // can appear after the program has started.
    if (!options_.trayAvailable)
        options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Property messages of the engine become warning boxes (one hook for all
    // boxes, so tests can answer them).
    celloblip::SetMessageBoxHook(MessageBoxHook(
        [](const std::string& text) { ShowMessageBox(text, "CelloBlip", QMessageBox::Warning); }));
    // The gateway calls back through this interface: WatchdogStopped and PortSearchEnded below are
    // its answers in the window.
    GatewayHost& host = *this;
    // Owned by the pointer although it also has a Qt parent. The destructor resets it before the
    // QObject base deletes its children, and a deleted child leaves that list, so it is not
    // deleted twice.
    gateway_ = std::make_unique<Gateway>(host, options_, this);
    BuildWindow();
    ConnectGateway();
    BuildTray();
    phoneInfo_ = new PhoneInfoDialog(this);
    phoneInfo_->setObjectName(QStringLiteral("Form6"));
    // Kept as a function object so that another one can take its place; onTabChanged creates no
    // frame while it is empty.
    frameFactory_ = [this](QWidget* tab, TOxGSM* component, int device) {
        return CreateDeviceFrame(tab, component, device);
    };
    LoadSavedState();
    statusServer_ = StartStatusEndpoint(*gateway_);
}

// CloseForGood has already stopped the gateway when closed_ is set. A window destroyed without
// having been closed stops its devices here.
MainWindow::~MainWindow() {
    if (!closed_) gateway_->StopDevices();
    // The frame and the dialog work on the gateway's devices: they go first.
    delete frame_.data();
    delete phoneInfo_;
    // The status server was started on the gateway, so it has to go before the gateway does.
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
    // Connected directly after the loop, so entries already in the log are drawn by the loop and
    // later ones by the signal, without a gap or a double line.
    connect(core, &Gateway::CallLogAdded, this, &MainWindow::onCallLogEntry);
    // The tab image follows the state (DeviceStatusChanged), not the link's
    // news, which comes before the state it leads to.
    connect(core, &Gateway::DeviceStatusChanged, this, &MainWindow::showDeviceStatus);
    connect(core, &Gateway::DeviceGaugeChanged, this, &MainWindow::onDeviceGaugeChanged);
    connect(core, &Gateway::DevicePortChanged, this, &MainWindow::refreshFrameOf);
    connect(core, &Gateway::PortSearchProgress, this, &MainWindow::onSearchProgress);
    connect(core, &Gateway::WaitingForwardsChanged, this, &MainWindow::ShowWaitingForwards);
    // The label shows waiting and given-up reports together, so a change of the second number
    // redraws it with the current first one.
    connect(core, &Gateway::DeadLettersChanged, this,
            [this] { ShowWaitingForwards(gateway_->WaitingForwards()); });
    connect(core, &Gateway::ListFailingChanged, this, &MainWindow::onListFailingChanged);
    connect(core, &Gateway::ListScriptAnswered, this, [this] {
        listAnsweredPanel_->setText(QStringLiteral("get SMS"));
        // Starting a running timer begins its interval again, so answers closer together than 500
        // ms keep the text lit without a break.
        listBadgeTimer_.start();
    });
    // The URLs as typed are the ones used, as before they are saved.
    connect(forwardUrlEdit_, &QLineEdit::textChanged, this,
            [core](const QString& text) { core->SetForwardScriptUrl(FromQt(text)); });
    connect(listUrlEdit_, &QLineEdit::textChanged, this,
            [core](const QString& text) { core->SetListScriptUrl(FromQt(text)); });

    // The timers are members and also become children of the window. Members are destroyed before
    // the QObject base clears its children, so they have left the list by then and are not deleted
    // a second time.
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
    // Names follow the order of the rows: Timer1 starts the devices, Timer2 refreshes the queues,
    // Timer3 ends the badge. A row put in between would rename those after it.
    int number = 1;
    for (const TimerRow& row : timers) {
        // A child of the window, so tests find it by its name.
        row.timer->setParent(this);
        row.timer->setObjectName(QStringLiteral("Timer%1").arg(number++));
        row.timer->setInterval(row.interval);
        connect(row.timer, &QTimer::timeout, this, row.tick);
        // Just the refresh runs from here on. onAppStarted starts the first timer, and an answer
        // of the list script starts the third.
        if (row.enabled) row.timer->start();
    }
}

void MainWindow::BuildWindow() {
    setObjectName(QStringLiteral("Form1"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    // Written out as a list, the flags leave out the maximise button, while minimise and close
    // stay.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // A small screen or a large font scrolls the window's body instead of
    // cutting it or pushing the status bar off the screen.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollForm1"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body fills the visible area and shrinks with it down to its minimum size; below that the
    // scroll bars appear.
    scroll->setWidgetResizable(true);
    setCentralWidget(scroll);
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* banner = new Banner(central);
    banner->setFixedHeight(58);
    column->addWidget(banner);

    tabs_ = Named(new QTabWidget(central), "pgc1");
    tabs_->setIconSize(QSize(16, 16));
    // Minimums, not sizes: a larger font widens the tabs instead of cutting
    // their captions.
    tabs_->setStyleSheet(
        QStringLiteral("QTabBar::tab { min-height: 30px; min-width: 69px; padding: 0px; }"));
    // The rows must keep the order of TTab, because those constants are used as tab indexes
    // throughout. The last number is the image given to TabImage.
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
        // Pages with fixed contents are picked by name. The remaining ones start empty: the three
        // device pages get their frame in onTabChanged, while e-mail and NET have no contents.
        if (name == QLatin1String("TabSheet1"))
            page = BuildInfoTab();
        else if (name == QLatin1String("TabSheet5"))
            page = BuildBlipTab();
        else if (name == QLatin1String("TabSheet6"))
            page = BuildSmsTab();
        else
            page = BuildFramePage();
        page->setObjectName(name);
        tabs_->addTab(page, TabImage(tab.image), QString::fromLatin1(tab.caption));
    }
    // Connected after the pages are in, because the first addTab already changes the current tab
    // and would call onTabChanged in the middle of the building.
    connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::onTabChanged);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(8, 0, 8, 0);
    tabRow->addWidget(tabs_);
    column->addLayout(tabRow, 1);
    // The scroll area takes ownership of the body. It goes in with its layout complete, so its
    // size hints are already known.
    scroll->setWidget(central);

    // Comes before FitToScreen, which adds the status bar's height to its sums.
    BuildStatusBar();
    FitToScreen();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The frame's size is known once the window is on the screen.
    if (!fitted_) {
        // Sizes and centres the window on its first showing only. Coming back from the tray later,
        // it keeps the size and place the user gave it.
        fitted_ = true;
        FitToScreen();
    }
}

// The design's size where the screen has room, never more than the screen.
void MainWindow::FitToScreen() {
    // The status bar's own height hint enters the design height: with a hint of 23 it is 381 + 23
    // - 19 = 385, so a larger font makes the window taller.
    const QSize design(577, 381 + statusBar()->sizeHint().height() - 19);
    // The scroll area's own hint is capped; its body tells what it needs.
    const QSize body = static_cast<QScrollArea*>(centralWidget())->widget()->minimumSizeHint();
    // The larger value wins for width and height separately. With a design of 577 x 385, a body of
    // 600 x 350 and a bar of 23, the result is 600 x 385, because 350 + 23 = 373 is below 385.
    const QSize wanted =
        design.expandedTo(QSize(body.width(), body.height() + statusBar()->sizeHint().height()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen there is no limit to apply and no centre to move to, so the wanted size is
    // taken as it is.
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect room = screen->availableGeometry();
    // resize() sets the inner size, so the window's borders and title bar are taken off the room
    // first. In a room of 1024 x 768 with a frame of 16 x 39, the inner size may reach 1008 x 729.
    const QSize frame = frameGeometry().size() - size();
    resize(wanted.boundedTo(room.size() - frame));
    const QRect outer = frameGeometry();
    move(room.center() - QPoint(outer.width() / 2, outer.height() / 2));
}

// The page is empty but has a layout. CreateDeviceFrame adds its frame to that layout, which makes
// the frame fill the page and follow its size.
QWidget* MainWindow::BuildFramePage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    return page;
}

QWidget* MainWindow::BuildInfoTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(4, 6, 4, 4);
    column->setSpacing(4);
    // Each row holds the address of a member pointer, so the loop below creates the box and stores
    // it in the window in one step.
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
    auto* moduleRow = new QHBoxLayout;
    moduleRow->setContentsMargins(4, 0, 0, 0);
    moduleRow->setSpacing(4);
    for (const auto& module : modules) {
        *module.box = Named(new QCheckBox(QString::fromLatin1(module.caption), page), module.name);
        AtLeastWide(*module.box, 72);
        moduleRow->addWidget(*module.box);
    }
    moduleRow->addStretch(1);
    column->addLayout(moduleRow);
    // The first device's page cannot be hidden: its box stays ticked and disabled, and
    // LoadSavedState has no row for it.
    cello1Box_->setChecked(true);
    cello1Box_->setEnabled(false);
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);

    auto* start = new QGroupBox(QStringLiteral(" Opcje startu "), page);
    auto* startColumn = Tight(new QVBoxLayout(start));
    autostartBox_ = Named(new QCheckBox(QStringLiteral("Start z Windows"), start), "cbxWinStart");
    hideOnStartBox_ =
        Named(new QCheckBox(QStringLiteral("Ukryj przy starcie"), start), "cbxHideOnStart");
    startColumn->addWidget(autostartBox_);
    startColumn->addWidget(hideOnStartBox_);

    auto* search = new QGroupBox(QStringLiteral(" Wyszukiwanie modemów "), page);
    auto* searchGrid = Tight(new QGridLayout(search));
    searchGrid->setVerticalSpacing(2);
    searchButton_ = Named(new QPushButton(QStringLiteral("Szukaj"), search), "BitBtn3");
    searchResultLabel_ = Named(new QLabel(QStringLiteral("..."), search), "Label14");
    searchResultLabel_->setAlignment(Qt::AlignCenter);
    searchResultLabel_->setStyleSheet(QStringLiteral("color: blue;"));
    searchProgress_ = Named(new QProgressBar(search), "pBar1");
    searchProgress_->setRange(0, 100);
    searchProgress_->setValue(0);
    searchProgress_->setTextVisible(false);
    searchProgress_->setMaximumHeight(12);
    foundPortEdit_ = Named(new QLineEdit(search), "edSPort");
    foundPortEdit_->setReadOnly(true);
    foundPortEdit_->setFrame(false);
    foundPortEdit_->setAlignment(Qt::AlignCenter);
    foundPortEdit_->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));

    usePortButton_ = Named(new QPushButton(QStringLiteral("Użyj dla..."), search), "btnUsePort");
    // A found port goes to the device the operator picks.
    auto* useMenu = new QMenu(usePortButton_);
    // The number is captured by value, because the loop variable is gone by the time a menu entry
    // is chosen.
    for (int device = 1; device <= 3; ++device) {
        QAction* use = useMenu->addAction(QStringLiteral("Użyj dla Cello%1").arg(device));
        use->setObjectName(QStringLiteral("actUsePortCello%1").arg(device));
        connect(use, &QAction::triggered, this, [this, device] { usePortFor(device); });
    }
    usePortButton_->setMenu(useMenu);
    // There is no port to use yet. PortSearchEnded enables the button when a modem was found, and
    // a new search disables it again.
    usePortButton_->setEnabled(false);
    auto* found = new QVBoxLayout;
    found->setSpacing(2);
    found->addWidget(searchResultLabel_);
    found->addWidget(searchProgress_);
    searchGrid->addWidget(searchButton_, 0, 0);
    searchGrid->addLayout(found, 0, 1);
    searchGrid->addWidget(usePortButton_, 1, 0);
    searchGrid->addWidget(foundPortEdit_, 1, 1);
    searchGrid->setColumnStretch(1, 1);

    auto* groups = new QHBoxLayout;
    groups->setSpacing(8);
    // The numbers are stretch factors, not widths: extra room is shared between the two groups in
    // the ratio 170 to 365.
    groups->addWidget(start, 170);
    groups->addWidget(search, 365);
    column->addLayout(groups);

    callLog_ = Named(new QTextEdit(page), "reRingLog");
    callLog_->setMinimumHeight(60);
    column->addWidget(callLog_, 1);
    settingsButton_ = Named(new QPushButton(QStringLiteral("Ustawienia..."), page), "btnSettings");
    AtLeastWide(settingsButton_, 110);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addLayout(BuildLogTools(page), 1);
    buttonRow->addSpacing(8);
    buttonRow->addWidget(settingsButton_);
    column->addLayout(buttonRow);
    connect(settingsButton_, &QPushButton::clicked, this, [this] { ShowSettings(); });
    callLog_->setReadOnly(true);
    callLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    callLog_->setFont(QFont(QStringLiteral("Consolas"), 8));

    // clicked comes from the user and not from setChecked, so showing a stored value in these
    // boxes does not write it back or touch the autostart entry.
    connect(autostartBox_, &QCheckBox::clicked, this, &MainWindow::onAutostartClicked);
    connect(hideOnStartBox_, &QCheckBox::clicked, this, &MainWindow::onHideOnStartClicked);
    connect(searchButton_, &QPushButton::clicked, this, &MainWindow::onSearchClicked);
    return page;
}

// Beside "Ustawienia...", so the log keeps its height: the lines of one
// device or one topic, find (Enter: the next one), copy and CSV.
QLayout* MainWindow::BuildLogTools(QWidget* page) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    logDeviceBox_ = Named(new QComboBox(page), "cbLogDevice");
    logDeviceBox_->addItems({QStringLiteral("wszystkie"), QStringLiteral("Cello1"),
                             QStringLiteral("Cello2"), QStringLiteral("Cello3")});
    logTopicBox_ = Named(new QComboBox(page), "cbLogTopic");
    // Each topic's value is kept as item data and read back by onLogFilterChanged. The device box
    // needs none, since its index is the device number: 0 for the whole log, 1 to 3 for Cello1 to
    // Cello3.
    const struct {
        const char* caption;
        unsigned topics;
    } topics[] = {{"wszystko", 0},
                  {"połączenia", kLogCalls},
                  {"odebrane SMS", kLogReceivedSms},
                  {"wysłane SMS", kLogSentSms},
                  {"problemy", kLogProblems}};
    for (const auto& topic : topics)
        logTopicBox_->addItem(QString::fromUtf8(topic.caption), topic.topics);
    logFindEdit_ = Named(new QLineEdit(page), "edLogFind");
    logFindEdit_->setPlaceholderText(QStringLiteral("szukaj w logu"));
    logFindEdit_->setClearButtonEnabled(true);
    // Tool buttons: small enough to leave the find field its room.
    auto* copy = Named(new QToolButton(page), "btnLogCopy");
    copy->setText(QStringLiteral("Kopiuj"));
    auto* csv = Named(new QToolButton(page), "btnLogCsv");
    csv->setText(QStringLiteral("CSV..."));
    csv->setToolTip(QStringLiteral("Zapisz pokazane wiersze logu jako CSV"));
    copy->setToolTip(QStringLiteral("Kopiuj zaznaczenie albo pokazane wiersze logu"));
    for (QWidget* tool : std::initializer_list<QWidget*>{logDeviceBox_, logTopicBox_})
        row->addWidget(tool);
    row->addWidget(logFindEdit_, 1);
    row->addWidget(copy);
    row->addWidget(csv);
    // Both boxes are connected after they have been filled: the first item added changes the
    // index, and the handler reads both boxes and the gateway's log.
    connect(logDeviceBox_, &QComboBox::currentIndexChanged, this, &MainWindow::onLogFilterChanged);
    connect(logTopicBox_, &QComboBox::currentIndexChanged, this, &MainWindow::onLogFilterChanged);
    connect(logFindEdit_, &QLineEdit::returnPressed, this, &MainWindow::onLogFind);
    connect(copy, &QToolButton::clicked, this, &MainWindow::onLogCopy);
    connect(csv, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Zapisz log jako CSV"), QStringLiteral("celloblip-log.csv"),
            QStringLiteral("CSV (*.csv)"));
        // A cancelled dialog returns an empty path and saves nothing. A failed save is reported
        // with its path; a successful one gives no message.
        if (!path.isEmpty() && !SaveLogCsv(path)) say(QStringLiteral("Nie zapisano: %1").arg(path));
    });
    return row;
}

// The log shows the lines of the filter, drawn again from the core's entries.
void MainWindow::onLogFilterChanged() {
    // The filter is kept in a member because onCallLogEntry applies it to new lines and SaveLogCsv
    // to the exported ones.
    logFilter_ = {logDeviceBox_->currentIndex(), logTopicBox_->currentData().toUInt()};
    callLog_->clear();
    for (const CallLogEntry& entry : gateway_->Log().Entries())
        if (LogLineShown(logFilter_, entry.text))
            AppendLogLine(callLog_, entry.text, 0, Qt::black, 0, "Verdana", 8);
    callLog_->moveCursor(QTextCursor::End);
    callLog_->ensureCursorVisible();
}

// The next line with the text after the selection, from the top again at
// the end.
void MainWindow::onLogFind() {
    const QString text = logFindEdit_->text();
    if (text.isEmpty()) return;
    // A hit becomes the selection, and the next search goes on from there, so pressing Enter again
    // moves to the following hit.
    if (callLog_->find(text)) return;
    // The search wraps once. With a single hit that is already selected, the first find fails and
    // the one from the top selects it again; the message appears when the top-down search fails as
    // well.
    callLog_->moveCursor(QTextCursor::Start);
    if (!callLog_->find(text)) say(QStringLiteral("Nie znaleziono: %1").arg(text));
}

// A selection has priority over the whole text. Without one, the lines the filter shows are
// copied.
void MainWindow::onLogCopy() {
    const QString selected = callLog_->textCursor().selectedText();
    // A selection's line ends are paragraph separators.
    QApplication::clipboard()->setText(
        selected.isEmpty()
            ? callLog_->toPlainText()
            : QString(selected).replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
}

// Exports the gateway's entries through the current filter instead of the text in the view.
// QSaveFile writes beside the target and replaces it at commit(), so after a failure an older file
// at that path is still whole.
bool MainWindow::SaveLogCsv(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const std::string csv = CallLogCsv(gateway_->Log().Entries(), logFilter_);
    file.write(csv.data(), static_cast<qint64>(csv.size()));
    return file.commit();
}

// "Testuj": one request to the URL as typed; its status and first line go
// to the status bar.
QToolButton* MainWindow::TestButton(QLineEdit* url, const char* name, QWidget* parent) {
    // The field itself is captured, and its text is read at the click, so an address can be tried
    // before it is saved.
    auto* test = Named(new QToolButton(parent), name);
    test->setText(QStringLiteral("Testuj"));
    connect(test, &QToolButton::clicked, this, [this, url] {
        say(QStringLiteral("Test skryptu: wysyłam..."));
        ScriptProbe::Start(FromQt(url->text().trimmed()),
                           std::chrono::seconds(ReadSettingNumber(settings_keys::kHttpTimeout)),
                           [window = QPointer<MainWindow>(this)](bool, const std::string& said) {
                               // The answer may arrive after the window is gone. QPointer is null
                               // by then and the answer is dropped; the success flag is ignored,
                               // since the text is shown either way.
                               if (window)
                                   window->say(QStringLiteral("Test skryptu: ") +
                                               QString::fromStdString(said));
                           });
    });
    return test;
}

QWidget* MainWindow::BuildBlipTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 16, 12, 8);
    auto* hint = AddLabel(page,
                          QStringLiteral("Podaj adres IP serwera oraz skrypt PHP (np: "
                                         "http://www.example.com/blip.php)"),
                          QStringLiteral("gray"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    blipUrlEdit_ = Named(new QLineEdit(page), "edServerIp");
    blipUrlEdit_->setFont(QFont(QStringLiteral("Verdana"), 9));
    blipUrlEdit_->setStyleSheet(QStringLiteral("color: blue;"));
    saveBlipUrlButton_ = Named(new QPushButton(QStringLiteral("Zapisz"), page), "BitBtn2");
    AtLeastWide(saveBlipUrlButton_, 80);
    auto* row = new QHBoxLayout;
    row->addWidget(blipUrlEdit_, 1);
    row->addWidget(TestButton(blipUrlEdit_, "btnTestServerIp", page));
    row->addWidget(saveBlipUrlButton_);
    column->addLayout(row);
    column->addStretch(1);
    // This address is handed over by its button, while the two on the SMS page also reach the
    // gateway with every change of their text.
    connect(saveBlipUrlButton_, &QPushButton::clicked, this, &MainWindow::onSaveBlipUrlClicked);
    return page;
}

QWidget* MainWindow::BuildSmsTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(6, 4, 4, 4);
    column->setSpacing(2);
    auto* scripts = new QGroupBox(QStringLiteral(" serwery/skrypty php "), page);
    auto* scriptGrid = Tight(new QGridLayout(scripts));
    scriptGrid->setVerticalSpacing(2);
    scriptGrid->addWidget(AddLabel(scripts,
                                   QStringLiteral("serwer/skrypt           (SMS)CELLO ---> PHP"),
                                   QStringLiteral("gray")),
                          0, 0);
    // Filled by ShowWaitingForwards, and empty when nothing waits and nothing was given up.
    waitingForwardsLabel_ = Named(new QLabel(scripts), "lblWaitingForwards");
    waitingForwardsLabel_->setAlignment(Qt::AlignRight);
    waitingForwardsLabel_->setStyleSheet(QStringLiteral("color: #b00000;"));
    scriptGrid->addWidget(waitingForwardsLabel_, 0, 1, 1, 3);
    forwardUrlEdit_ = Named(new QLineEdit(scripts), "edCello2Php");
    saveForwardUrlButton_ = Named(new QPushButton(QStringLiteral("Zapisz"), scripts), "BitBtn4");
    scriptGrid->addWidget(forwardUrlEdit_, 1, 0, 1, 2);
    scriptGrid->addWidget(TestButton(forwardUrlEdit_, "btnTestCello2Php", scripts), 1, 2);
    scriptGrid->addWidget(saveForwardUrlButton_, 1, 3);
    scriptGrid->addWidget(AddLabel(scripts,
                                   QStringLiteral("serwer/skrypt           PHP --->  CELLO(SMS)"),
                                   QStringLiteral("gray")),
                          2, 0, 1, 4);
    listUrlEdit_ = Named(new QLineEdit(scripts), "edPhp2Cello");
    listUrlEdit_->setStyleSheet(QStringLiteral("background: white;"));
    saveListUrlButton_ = Named(new QPushButton(QStringLiteral("Zapisz"), scripts), "BitBtn5");
    scriptGrid->addWidget(listUrlEdit_, 3, 0, 1, 2);
    scriptGrid->addWidget(TestButton(listUrlEdit_, "btnTestPhp2Cello", scripts), 3, 2);
    scriptGrid->addWidget(saveListUrlButton_, 3, 3);
    scriptGrid->setColumnStretch(1, 1);
    for (QPushButton* save : {saveForwardUrlButton_, saveListUrlButton_})
        AtLeastWide(save, 80);
    column->addWidget(scripts);

    auto* send = new QGroupBox(QStringLiteral(" Nadaj SMS "), page);
    auto* sendGrid = Tight(new QGridLayout(send));
    sendGrid->setVerticalSpacing(2);
    sendGrid->setHorizontalSpacing(8);
    sendGrid->addWidget(AddLabel(send, QStringLiteral("Wybierz telefon")), 0, 0);
    smsDeviceBox_ = Named(new QComboBox(send), "cbxTel");
    // The order is the device order: onSendSmsClicked adds 1 to the index to get the device
    // number.
    smsDeviceBox_->addItems(
        {QStringLiteral("Cello1"), QStringLiteral("Cello2"), QStringLiteral("Cello3")});
    smsDeviceBox_->setCurrentIndex(0);
    sendGrid->addWidget(smsDeviceBox_, 1, 0);
    sendGrid->addWidget(AddLabel(send, QStringLiteral("Wprowadź nr tel:")), 0, 1);
    smsNumberEdit_ = Named(new QLineEdit(send), "edTel");
    sendGrid->addWidget(smsNumberEdit_, 1, 1);
    // Filled by ShowWaitingParts. Spanning both rows, it has room for its heading line and the
    // counts below.
    waitingPartsLabel_ = Named(new QLabel(send), "lblWaitingParts");
    waitingPartsLabel_->setWordWrap(true);
    waitingPartsLabel_->setStyleSheet(QStringLiteral("color: #b00000;"));
    sendGrid->addWidget(waitingPartsLabel_, 0, 2, 2, 1);
    sendGrid->addWidget(AddLabel(send, QStringLiteral("Wpisz tekst SMS:")), 2, 0);
    smsCountLabel_ = Named(new QLabel(send), "lblSmsCount");
    smsCountLabel_->setStyleSheet(QStringLiteral("color: gray;"));
    sendGrid->addWidget(smsCountLabel_, 2, 1, 1, 2);
    smsTextEdit_ = Named(new QPlainTextEdit(send), "Memo1");
    smsTextEdit_->setMinimumHeight(40);
    sendGrid->addWidget(smsTextEdit_, 3, 0, 1, 3);
    sendGrid->setRowStretch(3, 1);
    sendGrid->setColumnStretch(2, 1);

    auto* opts = new QGroupBox(QStringLiteral(" opcje "), send);
    auto* optsColumn = Tight(new QVBoxLayout(opts));
    flashBox_ = Named(new QCheckBox(QStringLiteral("FLASH"), opts), "cbxFlash");
    polishLettersBox_ = Named(new QCheckBox(QStringLiteral("Polskie znaki"), opts), "cbxPLchar");
    optsColumn->addWidget(flashBox_);
    optsColumn->addWidget(polishLettersBox_);
    sendSmsButton_ = Named(new QPushButton(QStringLiteral("Wyślij"), send), "BitBtn1");
    AtLeastWide(sendSmsButton_, 110);
    sendGrid->addWidget(opts, 0, 3, 3, 1);
    sendGrid->addWidget(sendSmsButton_, 3, 3, Qt::AlignBottom);
    column->addWidget(send, 1);

    connect(saveForwardUrlButton_, &QPushButton::clicked, this,
            &MainWindow::onSaveForwardUrlClicked);
    connect(saveListUrlButton_, &QPushButton::clicked, this, &MainWindow::onSaveListUrlClicked);
    connect(sendSmsButton_, &QPushButton::clicked, this, &MainWindow::onSendSmsClicked);
    // CountSms depends on both options as well as on the text, so a change of one of the three
    // draws the count again.
    for (QCheckBox* option : {flashBox_, polishLettersBox_})
        connect(option, &QCheckBox::toggled, this, &MainWindow::ShowSmsCount);
    connect(smsTextEdit_, &QPlainTextEdit::textChanged, this, &MainWindow::ShowSmsCount);
    return page;
}

// Characters, parts and coding as the send will make them.
void MainWindow::ShowSmsCount() {
    // Takes the text and options from the controls at each call and keeps no count of its own, so
    // it can be called from any of their change signals.
    smsCountLabel_->setText(QString::fromStdString(
        SmsCountText(CountSms(FromQt(smsTextEdit_->toPlainText()), polishLettersBox_->isChecked(),
                              flashBox_->isChecked()))));
}

void MainWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    // Panels 0..9: per device signal, battery and queue; then the list flag.
    const QFrame::Shadow queueBevel[] = {QFrame::Plain, QFrame::Raised, QFrame::Plain};
    // queueBevel has three entries and is indexed with the same i, so a longer gauges_ would need
    // more of them.
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        DeviceGauges& slot = gauges_[i];
        // Names count from 1 like the devices: the slot at index 0 holds gant1, gbat1 and
        // panelQueue1.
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
    // The action takes ownership of the header widget, so no pointer to it is kept.
    header->setDefaultWidget(new MenuHeader);
    trayMenu_->addAction(header);
    trayMenu_->addSeparator()->setObjectName(QStringLiteral("N2"));
    // As with the module boxes, a row holds the address of the member that receives the new
    // action, next to the handler it triggers.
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
        // Recognised by the member's address, not by its caption, so the separator stays in front
        // of the closing entry even if the texts change.
        if (item.action == &quitAction_)
            trayMenu_->addSeparator()->setObjectName(QStringLiteral("N3"));
        *item.action = trayMenu_->addAction(MenuImage(item.image), item.caption);
        (*item.action)->setObjectName(QString::fromLatin1(item.name));
        connect(*item.action, &QAction::triggered, this, item.handler);
    }

    trayIcon_ = new QSystemTrayIcon(TrayImage(0), this);
    trayIcon_->setObjectName(QStringLiteral("TrayIcon1"));
    trayIcon_->setToolTip(QStringLiteral("CelloBlip"));
    ShowTrayState();
    trayIcon_->setContextMenu(trayMenu_);
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Trigger is the plain click. The menu set above opens without help from here, and
                // other reasons, such as a double click, are ignored.
                if (reason == QSystemTrayIcon::Trigger) onTrayIconClicked();
            });
    trayWatchTimer_.setObjectName(QStringLiteral("trayWatchTimer"));
    trayWatchTimer_.setInterval(options_.trayWatchInterval);
    connect(&trayWatchTimer_, &QTimer::timeout, this, &MainWindow::watchForTray);
    watchForTray();
    // watchForTray has just made its first attempt, so the timer runs only while no tray has been
    // found.
    if (!trayIcon_->isVisible()) trayWatchTimer_.start();
    // Only the real end of the session (log-out, shutdown) or a stop request
    // of the system ends the program: the application is then told to quit.
    // A save request (commitDataRequest) may come at any time and must not
    // end anything, so it is not handled at all.
    qApp->installEventFilter(this);
    // A second way to the same end, for a loop that stops without the filter below having seen a
    // quit event. EndSession returns at once if it has run already.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::EndSession);
}

// The application's quit first asks every window to close, which this one
// refuses unless it may end: the devices are stopped and the window closed
// before that.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees the events of its other objects too, so the receiver
    // is compared as well as the type. The event is not swallowed: it goes on to the base class
    // and quitting continues.
    if (watched == qApp && event->type() == QEvent::Quit) EndSession();
    return QMainWindow::eventFilter(watched, event);
}

// The panel of a desktop session often starts after the programs of its
// autostart: the icon appears as soon as a tray is there.
void MainWindow::watchForTray() {
    // Called once from BuildTray and then by the timer. The icon is shown the first time a tray is
    // reported, and the timer stops with it.
    if (trayIcon_->isVisible() || !options_.trayAvailable()) return;
    trayIcon_->show();
    trayWatchTimer_.stop();
}

// Decides whether the window may hide or must stay reachable on the taskbar. It is also false
// while BuildTray has not made the icon yet.
bool MainWindow::InTray() const {
    return trayIcon_ && trayIcon_->isVisible();
}

void MainWindow::LoadSavedState() {
    setWindowTitle(QStringLiteral("CelloBlip - ") + ToQt(GetVersionString()));
    tabs_->setCurrentIndex(tabInfo);
    SetCheckBoxQuietly(hideOnStartBox_, ReadSettingBool(settings_keys::kHideOnStart));
    SetCheckBoxQuietly(autostartBox_, AutostartEntryExists(QString::fromLatin1(kAutostartName)));

    blipUrlEdit_->setText(ToQt(gateway_->BlipScriptUrl()));
    // The fields are already connected here, so setting a stored address also passes it to the
    // gateway through textChanged.
    forwardUrlEdit_->setText(ToQt(ReadSetting(settings_keys::kCello2Php)));
    listUrlEdit_->setText(ToQt(ReadSetting(settings_keys::kPhp2Cello)));

    namespace keys = settings_keys;
    // Tab, box and key belong together in a row. They restore which optional pages were visible
    // the last time.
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
        // Copied into locals for the lambda, because the table is gone when the click comes.
        const int tab = module.tab;
        const BoolSettingKey key = module.key;
        connect(box, &QCheckBox::clicked, this,
                [this, box, tab, key] { onModuleBoxClicked(box, tab, key); });
        // setChecked does not emit clicked, so the handler is called directly to show or hide the
        // page. It writes back the value that was just read.
        box->setChecked(ReadSettingBool(key));
        onModuleBoxClicked(box, tab, key);
    }
    ShowWaitingForwards(gateway_->WaitingForwards());
    // Posted, not called: onAppStarted runs from the event loop, when the constructor has finished
    // and the window can take the gateway's signals.
    PostWindowMessage(this, WM_APP_STARTED);
}

SettingsDialog* MainWindow::ShowSettings() {
    // Created on first use and kept. A later call shows the same dialog again, with the callback
    // still in place.
    if (!settingsDialog_) {
        settingsDialog_ = new SettingsDialog(this);
        settingsDialog_->OnSaved = [this] { gateway_->ApplySettings(); };
    }
    // Reads the values again at each opening, so text typed and abandoned last time does not
    // reappear.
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

// The tab image of each state: off and down as the link's own images
// (disconnected, connecting), ready as connected, degraded its orange "!".
int MainWindow::TabImageOf(DeviceState state) {
    // The Off state leaves the switch and takes the image below, as would a value outside the
    // enumeration. Without a default, a compiler that warns about unhandled enumerators can point
    // at a newly added state.
    switch (state) {
    case DeviceState::Ready:
        return kStateImage[static_cast<int>(DeviceLink::Connected)];
    case DeviceState::Degraded:
        return kDegradedTabImage;
    case DeviceState::Down:
        return kStateImage[static_cast<int>(DeviceLink::Connecting)];
    case DeviceState::Off:
        break;
    }
    return kStateImage[static_cast<int>(DeviceLink::Disconnected)];
}

void MainWindow::SetDeviceTabState(int device, int state) {
    // Keeps both numbers within their tables: three devices, three entries of kStateImage. For
    // device 2 the tab index is tabCello1 + 2 - 1, which is tabCello2.
    if (device < 1 || device > 3 || state < 0 || state > 2) return;
    tabs_->setTabIcon(tabCello1 + device - 1, TabImage(kStateImage[state]));
}

// What the status bar's gauges show; unknown while the device is not connected.
std::pair<int, int> MainWindow::GaugesOf(int device) const {
    if (!gateway_->Device(device)->Connected()) return {-1, -1};
    // Devices count from 1 and the gauges from 0, hence the subtraction: device 3 is at index 2.
    const DeviceGauges& slot = gauges_[static_cast<std::size_t>(device - 1)];
    return {slot.signal->value(), slot.battery->value()};
}

// antenna selects the signal gauge, otherwise the value belongs to the battery. A device number
// outside 1 to kDeviceCount is dropped before it can index the array.
void MainWindow::onDeviceGaugeChanged(int device, bool antenna, int value) {
    if (device < 1 || device > Gateway::kDeviceCount) return;
    const DeviceGauges& slot = gauges_[static_cast<std::size_t>(device - 1)];
    (antenna ? slot.signal : slot.battery)->setValue(value);
}

// One change of state goes to four places: the tab image, the tray, a notification and the open
// frame, if that frame belongs to this device.
void MainWindow::showDeviceStatus(int device) {
    if (device < 1 || device > Gateway::kDeviceCount) return;
    const DeviceCondition condition = gateway_->Condition(device);
    tabs_->setTabIcon(tabCello1 + device - 1, TabImage(TabImageOf(condition.state)));
    ShowTrayState();
    // Next() runs before the setting is looked at, so the notifier follows the state even with
    // notifications switched off. Switching them on later does not bring up a change that is long
    // past.
    if (const auto news = notifiers_[static_cast<std::size_t>(device - 1)].Next(condition);
        news && ReadSettingFlag(settings_keys::kNotifyDevices))
        Notify(QString::fromStdString(*news));
    // frame_ can be null, or another kind of widget if the factory was replaced. The cast gives
    // null in both cases and the update is skipped.
    if (auto* frame = qobject_cast<DeviceSettingsFrame*>(frame_.data());
        frame && frame->DeviceIndex() == device)
        frame->ShowDeviceStatus(ToQt(gateway_->DeviceStatus(device)),
                                gateway_->DeviceInTrouble(device));
}

// The tray's image and tooltip say how all devices are.
void MainWindow::ShowTrayState() {
    // Returns while the icon has not been made; BuildTray calls this once it exists.
    if (!trayIcon_) return;
    std::array<DeviceCondition, 3> devices;
    for (int device = 1; device <= Gateway::kDeviceCount; ++device)
        devices[static_cast<std::size_t>(device - 1)] = gateway_->Condition(device);
    const TraySummary summary = TraySummaryOf(devices);
    const int image = summary.level == TrayLevel::Down       ? kTrayDownImage
                      : summary.level == TrayLevel::Degraded ? kTrayDegradedImage
                                                             : 0;
    // The icon is replaced only when the image changes, whereas the tooltip is renewed on each
    // call, since its text can change while the level stays the same.
    if (image != trayImage_) {
        trayImage_ = image;
        trayIcon_->setIcon(TrayImage(image));
    }
    trayIcon_->setToolTip(QString::fromStdString(summary.tooltip));
}

void MainWindow::Notify(const QString& text) {
    // The callback gets the text whether or not a tray exists. The balloon needs the visible icon
    // and asks for ten seconds.
    if (OnNotification) OnNotification(text);
    if (InTray())
        trayIcon_->showMessage(QStringLiteral("CelloBlip"), text, QSystemTrayIcon::Warning, 10000);
}

// An open frame of that device shows its new port.
void MainWindow::refreshFrameOf(int device) {
    // Runs the tab change again for the tab already open. That drops the frame and builds a new
    // one from the stored settings, including text in it that was not saved.
    if (tabs_->currentIndex() == tabCello1 + device - 1) onTabChanged(tabs_->currentIndex());
}

void MainWindow::ShowWaitingParts() {
    // The text is built for the three devices and shown if one of them has something queued.
    // Counts of 0, 3 and 0 list all three devices; 0, 0 and 0 leave the label empty.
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
    if (LogLineShown(logFilter_, entry.text))
        AppendLogLine(callLog_, entry.text, 0, Qt::black, 0, "Verdana", 8);
    // Called for lines the filter hides as well, so a listener gets the full log whatever the view
    // shows.
    if (OnLogLine) OnLogLine(entry.text);
}

// --- Timers ---

void MainWindow::onAutoStartTimer() {
    // A QTimer repeats by default; stopping it in its first tick makes this a single start.
    autoStartTimer_.stop();
    // The box is read when the delay ends, so unticking it during the delay still prevents the
    // start. With the box off, the devices wait for the Start button of their frame.
    if (!autostartBox_->isChecked()) return;
    gateway_->StartDevices();
}

// The queue lengths are polled every 2000 ms, so a number shown can be up to about two seconds
// old.
void MainWindow::onRefreshTimer() {
    for (int device = 1; device <= Gateway::kDeviceCount; ++device)
        gauges_[static_cast<std::size_t>(device - 1)].queue->setText(
            QString::number(gateway_->Device(device)->SendQueueCount()));
    ShowWaitingParts();
}

void MainWindow::onSmsBadgeTimer() {
    // Ends what ListScriptAnswered began: the text goes and the repeating timer is stopped until
    // the next answer.
    listAnsweredPanel_->clear();
    listBadgeTimer_.stop();
}

// --- Window messages ---

bool MainWindow::event(QEvent* event) {
    switch (WindowMessage::MessageOf(*event)) {
    // Zero marks an ordinary Qt event, which goes on to the base class after the switch.
    case 0:
        break;
    case WM_APP_STARTED:
        onAppStarted();
        return true;
    case WM_APP_CLOSE:
        // Still passes through closeEvent, so whoever posts this message has to set canQuit_
        // first; otherwise the window would merely hide.
        close();
        return true;
    // Other message numbers end here as handled and are not given to the base class.
    default:
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::onAppStarted() {
    // The auto-start delay counts from here, when the event loop is already running, and not from
    // the construction of the window.
    autoStartTimer_.start();
    gateway_->Start();
    statusBar()->update();
}

// The white set on recovery is the one BuildSmsTab gave the field, so the field looks as it did
// before the failure.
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
    // From now on the field shows ports being tried, so offering its text to a device has to wait
    // for a result.
    usePortButton_->setEnabled(false);
    gateway_->StartPortSearch();
    foundPortEdit_->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    searchProgress_->setValue(0);
    searchResultLabel_->setText(QStringLiteral("poszukiwanie..."));
}

// During the search the field holds the port under test, in red; PortSearchEnded replaces it with
// the result or clears it.
void MainWindow::onSearchProgress(int progress, const QString& port) {
    foundPortEdit_->setText(port);
    searchProgress_->setValue(progress);
}

void MainWindow::PortSearchEnded(const std::string& port, const std::string& model) {
    searchProgress_->setValue(0);
    searchButton_->setEnabled(true);
    // An empty port means that nothing was found. The function returns before the last lines, so
    // the button for using a port stays disabled.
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

// The port is read from the field, which is reliable here because the menu's button is enabled
// only after a successful search.
void MainWindow::usePortFor(int device) {
    const std::string port = FromQt(foundPortEdit_->text());
    // If the gateway does not take the port, there is no message and the open frame stays as it
    // is.
    if (!gateway_->UsePortFor(device, port)) return;
    say(QStringLiteral("Port %1 ustawiony dla Cello%2 - działa od następnego startu urządzenia")
            .arg(foundPortEdit_->text())
            .arg(device));
    refreshFrameOf(device);
}

// --- Check boxes and buttons ---

void MainWindow::onModuleBoxClicked(QCheckBox* box, int tabIndex, BoolSettingKey key) {
    // Hides or shows the page and nothing more: a device whose page is hidden is not stopped here.
    // If the hidden page was the current one, Qt selects another and onTabChanged drops the frame.
    tabs_->setTabVisible(tabIndex, box->isChecked());
    WriteSettingBool(key, box->isChecked());
}

void MainWindow::onAutostartClicked() {
    const QString name = QString::fromLatin1(kAutostartName);
    if (autostartBox_->isChecked()) {
        QString error;
        // The entry gets the path of the program that is running now. A failure is shown with the
        // text returned in error.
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

// A refused save is reported with one cause, the empty field, so the gateway's false is read in
// that sense.
QString SavedNews(bool saved, const QString& what) {
    return saved ? QStringLiteral("Zapisano: %1").arg(what)
                 : QStringLiteral("Nie zapisano: %1 - pole jest puste").arg(what);
}

} // namespace

void MainWindow::onSaveBlipUrlClicked() {
    // Trimmed so that blanks or a line end pasted along with the address do not become part of it.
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
    // The box index starts at 0 and the devices at 1, so the first row sends through device 1. The
    // text is trimmed, so a message of blanks arrives as an empty one.
    const ManualSmsResult result =
        gateway_->SendManualSms(smsDeviceBox_->currentIndex() + 1, FromQt(smsNumberEdit_->text()),
                                FromQt(smsTextEdit_->toPlainText().trimmed()),
                                polishLettersBox_->isChecked(), flashBox_->isChecked());
    // A missing connection gets a box to confirm, while a refused number or text below is reported
    // in the status bar. In both cases the fields keep their contents.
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

// The braces fill THost by position: device, port source, dialog, start, settings saved, gauges,
// test call. A new or moved member there has to be matched here. The callbacks copy the device
// number and use this window, which therefore has to outlive the frame.
QWidget* MainWindow::CreateDeviceFrame(QWidget* tab, TOxGSM* component, int device) {
    auto* frame = new DeviceSettingsFrame(
        tab, device,
        {*component, *gateway_->Device(1), *phoneInfo_,
         [this, device] { gateway_->StartDevice(device); }, [this] { gateway_->ApplySettings(); },
         [this, device] { return GaugesOf(device); },
         [this, device](const std::string& number) { gateway_->TestBlipCall(device, number); }});
    // showDeviceStatus reports changes only, so a new frame is given the present status here.
    frame->ShowDeviceStatus(ToQt(gateway_->DeviceStatus(device)),
                            gateway_->DeviceInTrouble(device));
    if (QLayout* layout = tab->layout()) layout->addWidget(frame);
    frame->show();
    return frame;
}

void MainWindow::onTabChanged(int index) {
    // Later: one of the frame's handlers may be waiting for its device.
    if (frame_) {
        // Hidden at once, because the deletion waits for the event loop and the old frame would
        // otherwise share the page with the new one.
        frame_->hide();
        frame_->deleteLater();
    }
    // Cleared before the new frame is made, so status news in between does not reach a frame that
    // is on its way out.
    frame_ = nullptr;
    // Also covers index -1, which Qt reports when no tab is current. Pages other than the device
    // pages leave frame_ empty.
    if (index < tabCello1 || index > tabCello3 || !frameFactory_) return;
    const int device = index - tabCello1 + 1;
    frame_ = frameFactory_(tabs_->widget(index), gateway_->Device(device), device);
    // The frame's room is known once its layout ran.
    QMetaObject::invokeMethod(this, &MainWindow::GrowToFit, Qt::QueuedConnection);
}

// A window too small for its body grows as far as the screen lets it; the
// rest scrolls.
void MainWindow::GrowToFit() {
    // The call was queued, so the window may have been hidden since; it is then left alone.
    if (!isVisible()) return;
    const auto* scroll = static_cast<QScrollArea*>(centralWidget());
    // The layouts from the frame up to the body, at once rather than one
    // posted request per level.
    for (QWidget* level = frame_; level && level != scroll->widget(); level = level->parentWidget())
        if (QLayout* layout = level->layout()) layout->activate();
    // Activated after the inner levels, because the body's minimum size depends on theirs.
    scroll->widget()->layout()->activate();
    // Negative differences become 0, so the window grows and does not shrink. A body of 620 x 400
    // in a view of 577 x 420 gives 43 x -20, which becomes 43 x 0.
    const QSize more =
        (scroll->widget()->minimumSizeHint() - scroll->viewport()->size()).expandedTo(QSize(0, 0));
    const QScreen* screen = this->screen();
    // A null size means that the body already fits, and the window is not moved either.
    if (more.isNull() || !screen) return;
    const QRect room = screen->availableGeometry();
    resize((size() + more).boundedTo(room.size() - (frameGeometry().size() - size())));
    QRect outer = frameGeometry();
    // QRect::right() is the last pixel inside, hence the + 1: with a room ending at 1023 and a
    // window 600 wide, the left edge may be at most 1023 - 600 + 1 = 424.
    outer.moveLeft(std::min(outer.left(), room.right() - outer.width() + 1));
    outer.moveTop(std::min(outer.top(), room.bottom() - outer.height() + 1));
    // The left and top limits are applied last, so they win when the window does not fit: its
    // title bar stays on the screen and the far edge gives way.
    move(std::max(outer.left(), room.left()), std::max(outer.top(), room.top()));
}

// Reports given up after "outbox_keep_days" stay counted beside the waiting
// ones: never gone without a trace.
void MainWindow::ShowWaitingForwards(int count) {
    // Zero counts are left out. With 3 waiting and 1 given up the label reads "czeka na wysłanie:
    // 3; martwe: 1"; with neither it is empty.
    QStringList parts;
    if (count > 0) parts << QStringLiteral("czeka na wysłanie: %1").arg(count);
    if (const int dead = gateway_->DeadLetters(); dead > 0)
        parts << QStringLiteral("martwe: %1").arg(dead);
    waitingForwardsLabel_->setText(parts.join(QStringLiteral("; ")));
}

// --- Tray, visibility and ending ---

void MainWindow::onTrayIconClicked() {
    // A click alternates between hiding and showing, going by windowShown_. Both ways lead back to
    // the info page, and leaving a device page drops its frame.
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

// Unlike a click on the icon, this does not alternate and leaves the current page open. A second
// start of the program ends up here too.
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

// canQuit_ has to be set before close(), because closeEvent would otherwise refuse and hide the
// window.
void MainWindow::onQuitAction() {
    canQuit_ = true;
    close();
}

void MainWindow::hideEvent(QHideEvent* event) {
    // Several paths hide the window without touching the flag, closeEvent among them. Resetting it
    // here keeps the next click on the tray icon from hiding a window that is already gone.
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
                // The minimised state is cleared while the window is hidden, so it does not come
                // back minimised the next time it is shown.
                setWindowState(windowState() & ~Qt::WindowMinimized);
                windowShown_ = false;
            },
            Qt::QueuedConnection);
    }
}

// Refuses the close while canQuit_ is false, which turns the window's close button into a way to
// put it aside. The devices go on working meanwhile.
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
    // EndSession calls this directly after close(), which may have come here already; the second
    // call then does nothing.
    if (closed_) return;
    // Set before the work begins, so that a call arriving while the gateway is stopping returns as
    // well.
    closed_ = true;
    hide();
    // The status endpoint goes before the gateway stops, so it does not answer from a gateway that
    // is shutting down.
    statusServer_.reset();
    gateway_->Stop();
    if (trayIcon_) trayIcon_->hide();
    // Comes last, when the devices are stopped and the icon is gone, so the callback may end the
    // program.
    if (OnProgramEnd) OnProgramEnd();
}

// The watchdog stopped the devices: the operator learns why, then the
// program ends.
void MainWindow::WatchdogStopped() {
    if (ending_) return;
    // Set before the box opens: the box handles events while it waits, and neither a second call
    // nor EndSession should begin another ending in that time.
    ending_ = true;
    ShowMessageBox(Cp("Brak połączenia z internetem, nastąpi zakończenie pracy programu!    "),
                   kCaptionError, QMessageBox::Critical, QMessageBox::Ok);
    canQuit_ = true;
    // Posted so that this call returns to the gateway first. Closing at once would stop the
    // gateway inside its own callback.
    PostWindowMessage(this, WM_APP_CLOSE);
}

void MainWindow::EndSession() {
    if (closed_ || ending_) return;
    ending_ = true;
    // Stopped first, because the wait below handles events and the watchdog could otherwise bring
    // up its box during the ending.
    gateway_->StopWatchdog();
    canQuit_ = true;
    // Changing the image and back refreshes a tray entry the desktop lost.
    trayIcon_->setIcon(TrayImage(2));
    trayIcon_->setIcon(TrayImage(trayImage_));
    if (trayIcon_->isVisible()) {
        trayIcon_->showMessage(QStringLiteral("CelloBlip"),
                               QStringLiteral("Koniec pracy systemu Windows   "),
                               QSystemTrayIcon::Information, options_.endSessionBalloonMs);
        // The wait keeps handling events, so the balloon can appear and stay for its time before
        // the window and its icon go.
        WaitProcessingMessages(options_.endSessionBalloonMs);
    }
    close();
    // A window that refused (none does once CanQuit is set) still ends here.
    CloseForGood();
}

} // namespace celloblip
