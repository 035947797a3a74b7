#include "device_relocator.h"
#include "loopback_http_server.h"
#include "url_encoding.h"
#include "window_fixture.h"

#include <map>

// A device whose port changed (a USB modem renumbered after a hub reset) is
// found again by its IMEI on another port and goes on working there.
namespace celloblip::test {
namespace {

constexpr const char* kImei = "356938035643809"; // the simulator's own
constexpr const char* kOtherImei = "490154203237518";

modemsim::ModemConfig WithImei(const std::string& imei) {
    modemsim::ModemConfig config;
    config.imei = imei;
    return config;
}

class DeviceRelocation : public WindowTest {
public:
    modemsim::ModemSimulator& AddModemWithImei(const std::string& name, const std::string& imei) {
        modems.push_back(std::make_unique<modemsim::ModemSimulator>(Path(name), WithImei(imei)));
        return *modems.back();
    }
};

TEST_F(DeviceRelocation, DeviceRepluggedOnAnotherPortIsFoundThereAndHandlesACall) {
    LoopbackHttpServer server(LoopbackHttpServer::Reply::Text("OK"));
    WriteSetting("server_ip", server.Url("/blip.php"));
    WriteSetting("cello1_tel", "600100200");
    // Asked and left alone: another device's IMEI.
    auto& stranger = AddModemWithImei("imei-other", kOtherImei);
    // Device 2's port is never asked, even though it would answer right.
    auto& device2Port = AddModemWithImei("cello2-port", kImei);
    WriteSetting("cello2_comport", device2Port.linkPath());
    const std::string moved = Path("ttyMoved");
    WriteSetting("extra_ports", stranger.linkPath() + ";" + device2Port.linkPath() + ";" + moved);
    Open();
    auto& modem = ConnectDevice(1);
    EXPECT_EQ(ReadSetting("cello1_imei"), kImei) << "remembered when it connected";
    const std::string oldPort = modem.linkPath();

    modem.replug(moved);
    const std::string found = "Cello1: urządzenie znalezione na " + moved;
    ASSERT_TRUE(WaitUntil([&] { return Log().find(found) != std::string::npos; }, 30000)) << Log();
    EXPECT_EQ(ReadSetting("cello1_comport"), moved);
    ASSERT_TRUE(WaitUntil([&] { return window->gateway().Device(1)->Connected(); }, 20000))
        << Log();
    EXPECT_EQ(window->gateway().Device(1)->ComPort(), moved);
    EXPECT_GE(stranger.commandCount("AT+CGSN"), 1u);
    EXPECT_EQ(device2Port.commandCount("AT"), 0u) << device2Port.transcript();
    const std::string back = "Cello1: znów działa, port " + moved;
    ASSERT_TRUE(WaitUntil([&] { return Log().find(back) != std::string::npos; }, 10000)) << Log();
    const std::string log = Log();
    EXPECT_LT(log.find("Cello1: nie ma portu " + oldPort), log.find(found)) << log;
    EXPECT_LT(log.find(found), log.find(back)) << log;

    ASSERT_TRUE(
        WaitUntil([&] { return window->gateway().Device(1)->CommandQueueCount() == 0; }, 10000));
    ASSERT_TRUE(modem.incomingCall("+48601234567"));
    ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("ATH") > 0; }, 15000));
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 10000));
    EXPECT_EQ(server.Requests().back().target, "/blip.php?par1=601234567&par2=600100200");
}

// The relocator with the real port finder and simulated devices; the window
// is played by the test.
class Relocator : public DeviceRelocation {
protected:
    DeviceRelocator::Host MakeHost() {
        DeviceRelocator::Host host;
        host.allPorts = [this] { return ports; };
        host.portsInUse = [this](int) { return inUse; };
        host.imei = [this](int device) { return imei[device]; };
        host.baud = [](int) { return 115200; };
        host.stillLost = [this](int device) { return lost[device]; };
        host.moveTo = [this](int device, const std::string& port) { moves[device] = port; };
        return host;
    }
    static TConnectFailure Failure(TConnectProblem problem, const std::string& port) {
        TConnectFailure failure;
        failure.Problem = problem;
        failure.Port = port;
        return failure;
    }

    PortNames ports, inUse;
    std::map<int, std::string> imei, moves;
    std::map<int, bool> lost{{1, true}, {2, true}, {3, true}};
};

TEST_F(Relocator, AsksThePortsOncePerCauseOnlyForMovableCausesAndKnownImei) {
    auto& stranger = AddModemWithImei("stranger", kOtherImei);
    ports = {stranger.linkPath()};
    DeviceRelocator relocator(MakeHost());
    const std::string gone = Path("gone");

    relocator.Failed(1, Failure(TConnectProblem::NoSuchPort, gone));
    EXPECT_FALSE(relocator.Looking(1)) << "no IMEI remembered: nothing is asked";

    imei[1] = kImei;
    relocator.Failed(1, Failure(TConnectProblem::PortBusy, gone));
    EXPECT_FALSE(relocator.Looking(1)) << "a busy port has not moved";
    relocator.Failed(1, Failure(TConnectProblem::NoSuchPort, gone));
    EXPECT_TRUE(relocator.Looking(1));
    ASSERT_TRUE(WaitUntil([&] { return !relocator.Looking(1); }, 20000));
    EXPECT_EQ(stranger.commandCount("AT+CGSN"), 1u);
    for (int attempt = 0; attempt < 3; ++attempt) {
        relocator.Failed(1, Failure(TConnectProblem::NoSuchPort, gone));
        EXPECT_FALSE(relocator.Looking(1)) << "the same cause again";
    }
    relocator.Failed(1, Failure(TConnectProblem::NoAnswer, gone));
    EXPECT_TRUE(relocator.Looking(1)) << "a new cause";
    ASSERT_TRUE(WaitUntil([&] { return !relocator.Looking(1); }, 20000));
    EXPECT_TRUE(moves.empty()) << "a port with another IMEI is not taken";
    EXPECT_EQ(stranger.commandCount("AT+CGSN"), 2u);

    // Back and lost again: the same cause counts anew.
    relocator.Connected(1);
    relocator.Failed(1, Failure(TConnectProblem::NoSuchPort, gone));
    EXPECT_TRUE(relocator.Looking(1));
}

TEST_F(Relocator, DevicePluggedInAfterTheLookUpIsFoundAtTheRetry) {
    imei[1] = kImei;
    const std::string later = Path("later");
    ports = {later};
    DeviceRelocator relocator(MakeHost(), nullptr, std::chrono::milliseconds(300));
    relocator.Failed(1, Failure(TConnectProblem::NoSuchPort, Path("gone")));
    ASSERT_TRUE(WaitUntil([&] { return !relocator.Looking(1); }, 20000));
    EXPECT_TRUE(moves.empty());

    AddModemWithImei("later", kImei);
    ASSERT_TRUE(WaitUntil([&] { return moves.count(1) != 0; }, 20000));
    EXPECT_EQ(moves[1], later);
}

TEST_F(Relocator, StoppedDeviceIsNotMovedAndPortsInUseAreNeverAsked) {
    auto& wanted = AddModemWithImei("wanted", kImei);
    auto& inUsePort = AddModemWithImei("in-use", kOtherImei);
    imei = {{1, kImei}, {2, kOtherImei}};
    ports = {wanted.linkPath(), inUsePort.linkPath()};
    inUse = {inUsePort.linkPath()};
    DeviceRelocator relocator(MakeHost());

    relocator.Failed(1, Failure(TConnectProblem::NoSuchPort, Path("gone1")));
    ASSERT_TRUE(relocator.Looking(1));
    relocator.Stopped(1);
    lost[1] = false;
    EXPECT_FALSE(relocator.Looking(1));
    // Look-ups run one after another: once device 2's is done, so is 1's.
    relocator.Failed(2, Failure(TConnectProblem::NoAnswer, Path("gone2")));
    ASSERT_TRUE(WaitUntil([&] { return !relocator.Looking(2); }, 20000));
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(inUsePort.commandCount("AT"), 0u);
}

} // namespace
} // namespace celloblip::test
