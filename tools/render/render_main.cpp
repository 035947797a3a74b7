// celloblip-render <outdir>: draws the phone information dialog (both tabs,
// filled from a sample record), a device settings frame, the settings dialog
// and, when built with it, the main window on each of its tabs, and saves
// each as a PNG file in <outdir>. Runs on the
// offscreen platform unless another one is asked for, with a settings store
// of its own, so the pictures show the defaults and nothing stored changes.
#include "cp1250.h"
#include "device_problem_reporter.h"
#include "device_settings_frame.h"
#include "oxgsm.h"
#include "phone_info_dialog.h"
#include "settings_dialog.h"

#ifdef CELLOBLIP_RENDER_MAIN_WINDOW
#include "main_window.h"
#endif

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace celloblip;

// A phone as a typical device describes itself.
TPhone SamplePhone() {
    TPhone phone;
    phone.Manufacturer = "CelloSim";
    phone.Model = "CS-900";
    phone.Revision = "CS900_11.05.2\r\nbuild 2024-05-12";
    phone.IMEI = "356938035643809";
    phone.AddOnInfo = "ATI0 -> CelloSim CS-900 GSM 900/1800\r\nATI1 -> CS900_11.05.2\r\n"
                      "ATI2 -> CelloSim firmware 2\r\nATI4 -> CelloSim\r\nCGMM -> CS-900\r\n";
    phone.SIMSmsUsed = 3;
    phone.SIMSmsTotal = 20;
    phone.SIMBookUsed = 12;
    phone.SIMBookTotal = 250;
    phone.SIMNumberLength = 40;
    phone.SIMTextLength = 14;
    phone.PhoneSmsUsed = 47;
    phone.PhoneSmsTotal = 40; // more used than total: a negative free count
    phone.PhoneBookUsed = 0;
    phone.PhoneBookTotal = 500;
    phone.PhoneNumberLength = -44; // the marker of a figure the device did not give
    phone.PhoneTextLength = -44;
    return phone;
}

bool Save(QWidget& widget, const QDir& outDir, const QString& name) {
    widget.show();
    // A new tab's frame asks for room through posted layout requests.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    const QString path = outDir.filePath(name);
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "celloblip-render: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool RenderPhoneInfo(const QDir& outDir) {
    PhoneInfoDialog dialog;
    dialog.FillPhoneInfo(SamplePhone());
    auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("pgcPhoneInfo"));
    bool ok = Save(dialog, outDir, QStringLiteral("phone_info_main.png"));
    if (tabs) tabs->setCurrentIndex(1);
    return Save(dialog, outDir, QStringLiteral("phone_info_memory.png")) && ok;
}

bool RenderFrame(const QDir& outDir) {
    TOxGSM device;
    device.SetListSystemPorts(false);
    device.SetExtraPorts({"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/rfcomm0"});
    device.RefreshPortList();
    PhoneInfoDialog phoneInfo;
    DeviceSettingsFrame frame(nullptr, 1,
                              DeviceSettingsFrame::THost{device, device, phoneInfo, nullptr});
    // As an operator sees a device that cannot work: its cause in the frame.
    TConnectFailure failure;
    failure.Problem = TConnectProblem::NoPermission;
    failure.Port = "/dev/ttyUSB0";
    frame.ShowDeviceStatus(
        QString::fromStdString(Cp1250ToUtf8(DescribeConnectFailure("Cello1", failure))));
    return Save(frame, outDir, QStringLiteral("frame_cello1.png"));
}

bool RenderSettings(const QDir& outDir) {
    SettingsDialog dialog;
    // The picture shows every field: as tall as the fields are, whatever
    // the screen the render runs on.
    const auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("scrollSettings"));
    dialog.show();
    QApplication::processEvents();
    dialog.resize(dialog.width(),
                  dialog.height() + scroll->widget()->sizeHint().height() - scroll->height());
    return Save(dialog, outDir, QStringLiteral("settings.png"));
}

#ifdef CELLOBLIP_RENDER_MAIN_WINDOW
bool RenderMainWindow(const QDir& outDir) {
    QTemporaryDir work;
    WindowOptions options;
    options.startTimeSync = false;
    options.listSystemPorts = false;
    options.outboxPath = work.filePath(QStringLiteral("outbox.txt"));
    MainWindow window(options);
    QCoreApplication::sendPostedEvents(&window);
    // Each visible tab: "info" is the README's picture.
    const struct {
        int tab;
        const char* file;
    } tabs[] = {{0, "main_window.png"},
                {1, "main_window_cello1.png"},
                {4, "main_window_blip.png"},
                {5, "main_window_sms.png"}};
    bool ok = true;
    for (const auto& tab : tabs) {
        window.findChild<QTabWidget*>(QStringLiteral("pgc1"))->setCurrentIndex(tab.tab);
        ok = Save(window, outDir, QString::fromLatin1(tab.file)) && ok;
    }
    return ok;
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: celloblip-render <outdir>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome;
    if (!settingsHome.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    QApplication application(argc, argv);

    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(outDir.path())) {
        std::fprintf(stderr, "celloblip-render: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = RenderPhoneInfo(outDir);
    ok = RenderFrame(outDir) && ok;
    ok = RenderSettings(outDir) && ok;
#ifdef CELLOBLIP_RENDER_MAIN_WINDOW
    ok = RenderMainWindow(outDir) && ok;
#endif
    return ok ? 0 : 1;
}
