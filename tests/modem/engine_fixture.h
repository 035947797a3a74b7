#pragma once

#include "modem_simulator.h"
#include "oxgsm.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace celloblip::testing {

using namespace std::chrono_literals;

/// Runs the main thread's events until the condition holds or time runs out.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return test::WaitUntil(condition, static_cast<int>(timeout.count()));
}

/// A component wired to a simulated device on a real pseudo-terminal, with
/// every event recorded.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetMessageBoxHook([this](const std::string& text) { messages.push_back(text); });
        gsm = std::make_unique<TOxGSM>();
        gsm->SetInstanceName("{TEST-CELLO}");
        gsm->SetAutoConnect(false);
        gsm->OnQuietError = [this](TOxGSM* s) { reports.push_back(s->LastMessage()); };
        gsm->OnConnecting = [this](TOxGSM*) { ++connecting; };
        gsm->OnConnected = [this](TOxGSM*) { ++connected; };
        gsm->OnDisconnected = [this](TOxGSM*) { ++disconnected; };
        gsm->OnAfterComRx = [this](TOxGSM*, const StringList& lines) {
            shown.insert(shown.end(), lines.begin(), lines.end());
        };
        gsm->OnRing = [this](TOxGSM*, const std::string& number) { rings.push_back(number); };
        gsm->OnGetModelGSM = [this](TOxGSM*, const std::string& model, const std::string& imei,
                                    const std::string&, int,
                                    int) { models.push_back(model + "|" + imei); };
    }

    void TearDown() override {
        if (gsm) {
            // Handlers set in a test body may capture its locals, which are
            // gone by now.
            for (auto* e : {&gsm->OnGSMActivate, &gsm->OnGSMDeActivate, &gsm->OnConnecting,
                            &gsm->OnConnected, &gsm->OnDisconnected, &gsm->OnQuietError,
                            &gsm->OnSMSMemoryFull, &gsm->OnGetPhoneBook})
                *e = nullptr;
            gsm->OnAfterComRx = nullptr;
            gsm->OnNewSMS = nullptr;
            gsm->OnNewQuestion = nullptr;
            gsm->OnSecretSMS = nullptr;
            gsm->OnRing = nullptr;
            gsm->OnCallBusy = nullptr;
            gsm->OnCheckSignalPower = nullptr;
            gsm->OnGetModelGSM = nullptr;
            gsm->OnSendProgress = nullptr;
            gsm->OnAfterSend = nullptr;
            gsm->OnSearchProgress = nullptr;
            gsm->SetActive(false);
        }
        gsm.reset();
        modem.reset();
        SetMessageBoxHook(nullptr);
    }

    std::string Link(const std::string& name = "cello1") const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    void StartModem(modemsim::ModemConfig config = {}) {
        // A device whose ATI2 answers a bare "OK" leaves a second OK behind
        // and shifts every later reply; ours answers with a text.
        config.identification[2] = "CelloSim firmware 2";
        modem = std::make_unique<modemsim::ModemSimulator>(Link(), std::move(config));
    }

    /// Activates the component on the simulated port and waits for the outcome.
    bool ConnectTo(const std::string& port, std::chrono::milliseconds timeout = 15s) {
        gsm->SetComPort(port);
        gsm->SetActive(true);
        gsm->SetConnected(true);
        return WaitFor([this] { return connected > 0 || disconnected > 0; }, timeout) &&
               connected > 0;
    }

    /// Waits for a command on the wire while serving the worker's events (the
    /// simulator's own wait would block the main thread the worker needs).
    bool WaitForCommand(const std::string& prefix, std::chrono::milliseconds timeout,
                        std::size_t count = 1) {
        return WaitFor([&] { return modem->commandCount(prefix) >= count; }, timeout);
    }

    bool Shown(const std::string& text) const {
        for (const auto& line : shown)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    bool Reported(const std::string& prefix) const {
        for (const auto& r : reports)
            if (r.rfind(prefix, 0) == 0) return true;
        return false;
    }

    QTemporaryDir dir;
    std::unique_ptr<modemsim::ModemSimulator> modem;
    std::unique_ptr<TOxGSM> gsm;
    std::vector<std::string> messages, reports, shown, rings, models;
    int connecting = 0, connected = 0, disconnected = 0;
};

} // namespace celloblip::testing
