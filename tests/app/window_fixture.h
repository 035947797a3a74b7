#pragma once

#include "core_test_helpers.h"
#include "cp1250.h"
#include "main_window.h"
#include "modem_simulator.h"
#include "settings_store.h"
#include "wait_until.h"
#include "window_tools.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The main window on the offscreen platform, with simulated devices on
// pseudo-terminals and every message box answered and recorded.
namespace celloblip::test {

inline std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

/// One message box the window (or an engine property) asked for.
struct TShownBox {
    std::string text;    // UTF-8
    std::string caption; // UTF-8
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetMessageBoxHook([this](const std::string& text, const std::string& caption) {
            boxes.push_back({Cp1250ToUtf8(text), Cp1250ToUtf8(caption)});
            return static_cast<int>(QMessageBox::Ok);
        });
    }

    void TearDown() override {
        window.reset();
        modems.clear();
        SetMessageBoxHook(std::function<int(const std::string&, const std::string&)>{});
    }

    WindowOptions Options() const {
        auto options = QuietCoreOptions<WindowOptions>(dir);
        options.endSessionBalloonMs = 50;
        // A desktop with a tray, unless a test takes it away.
        options.trayAvailable = [] { return true; };
        return options;
    }

    /// Creates the window (the settings are read now) and runs its start.
    MainWindow& Open(const WindowOptions& options) {
        window = std::make_unique<MainWindow>(options);
        window->OnProgramEnd = [this] { ++programEnds; };
        QCoreApplication::sendPostedEvents(window.get());
        return *window;
    }
    MainWindow& Open() { return Open(Options()); }

    std::string Path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    /// A simulated device on its own link in the test's folder.
    modemsim::ModemSimulator& AddModem(const std::string& name) {
        modemsim::ModemConfig config;
        // A device whose ATI2 answers a bare "OK" leaves a second OK behind.
        config.identification[2] = "CelloSim firmware 2";
        modems.push_back(std::make_unique<modemsim::ModemSimulator>(Path(name), config));
        return *modems.back();
    }

    /// Points device `device` at a new simulated modem and starts it.
    modemsim::ModemSimulator& ConnectDevice(int device) {
        auto& modem = AddModem("cello" + std::to_string(device));
        WriteSetting(settings_keys::Device(device).comPort, modem.linkPath());
        window->gateway().StartDevice(device);
        EXPECT_TRUE(WaitUntil([&] { return window->gateway().Device(device)->Connected(); }, 20000))
            << "device " << device << " did not connect";
        // Let the set-up's listings run out before the test's own traffic.
        EXPECT_TRUE(WaitUntil(
            [&] { return window->gateway().Device(device)->CommandQueueCount() == 0; }, 10000));
        return modem;
    }

    std::string Log() const { return Child<QTextEdit>("reRingLog")->toPlainText().toStdString(); }

    template <typename T> T* Child(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    void Click(const char* name) const {
        auto* button = Child<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    void Trigger(const char* name) const {
        auto* action = Child<QAction>(name);
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<modemsim::ModemSimulator>> modems;
    std::unique_ptr<MainWindow> window;
    std::vector<TShownBox> boxes;
    int programEnds = 0;
};

} // namespace celloblip::test
