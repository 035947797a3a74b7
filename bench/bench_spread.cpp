// Device-0 SMS over three devices, the gateway core on three simulated
// modems whose network takes 1.0 s a part:
//   spread: 60 one-part SMS for any device, "device0_policy" spread, from the
//           list's answer to the last part on the air (aim 1.1 x 20 s = 22 s)
//   first:  the same with "first", for comparison (every SMS on one device)
#include "bench_support.h"
#include "core_test_helpers.h"
#include "gateway.h"
#include "modem_simulator.h"
#include "settings_store.h"
#include "window_messages.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace celloblip;
using namespace celloblip::bench;
using namespace std::chrono_literals;

namespace {

constexpr int kSms = 60;

struct QuietHost : GatewayHost {
    void WatchdogStopped() override {}
    void PortSearchEnded(const std::string&, const std::string&) override {}
};

// Seconds from the list's answer to the last part sent; -1 when they did
// not all go within the limit. The parts each device sent in `perDevice`.
double Run(const char* policy, std::vector<std::size_t>& perDevice) {
    QTemporaryDir dir;
    WriteSetting(settings_keys::kDevice0Policy, policy);
    std::vector<std::unique_ptr<modemsim::ModemSimulator>> modems;
    modemsim::ModemConfig config;
    config.sendDelay = 1000ms;
    for (int device = 1; device <= Gateway::kDeviceCount; ++device) {
        const std::string link = dir.filePath(QStringLiteral("cello%1").arg(device)).toStdString();
        modems.push_back(std::make_unique<modemsim::ModemSimulator>(link, config));
        WriteSetting(settings_keys::Device(device).comPort, link);
    }
    QuietHost host;
    Gateway gateway(host, test::QuietCoreOptions(dir));
    gateway.Start();
    for (int device = 1; device <= Gateway::kDeviceCount; ++device) {
        gateway.StartDevice(device);
        if (!WaitFor(
                [&] {
                    return gateway.Device(device)->Connected() &&
                           gateway.Device(device)->CommandQueueCount() == 0;
                },
                30s))
            return -1;
    }
    std::string answer;
    for (int i = 0; i < kSms; ++i)
        answer += std::to_string(1000 + i) + ";0;0;0;6001002" + std::to_string(10 + i) + ";Bench\n";
    const auto sent = [&] {
        std::size_t total = 0;
        for (const auto& modem : modems)
            total += modem->sentPdus().size();
        return total;
    };
    const auto start = Clock::now();
    PostWindowMessage(&gateway, WM_SMS_LIST, answer);
    const bool all = WaitFor([&] { return sent() == kSms; }, 200s);
    const double seconds = Ms(Clock::now() - start) / 1000.0;
    perDevice.clear();
    for (const auto& modem : modems)
        perDevice.push_back(modem->sentPdus().size());
    gateway.Stop();
    ClearSetting(settings_keys::kDevice0Policy);
    for (int device = 1; device <= Gateway::kDeviceCount; ++device)
        ClearSetting(settings_keys::Device(device).comPort);
    return all ? seconds : -1;
}

void Report(const char* policy, const char* line) {
    std::vector<std::size_t> perDevice;
    const double seconds = Run(policy, perDevice);
    std::printf("%s %.1f s (devices %zu/%zu/%zu)\n", line, seconds, perDevice.at(0),
                perDevice.at(1), perDevice.at(2));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Settings and data of its own, so the run leaves the user's alone.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    Report("spread", "spread: 60 device-0 SMS over three devices, 1.0 s a part (aim 22 s):");
    Report("first", "first: 60 device-0 SMS, device0_policy first, 1.0 s a part:");
    return 0;
}
