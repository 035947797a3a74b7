#include "cp1250.h"
#include "device_relocator.h"
#include "loopback_http_server.h"
#include "url_encoding.h"
#include "window_fixture.h"

#include <map>
#include <optional>

// A device whose port changed (a USB modem renumbered after a hub reset) is
// found again by its IMEI on another port and goes on working there.
namespace celloblip::test {
namespace {

constexpr const char* kImei = "356938035643809"; // the simulator's own
constexpr const char* kOtherImei = "490154203237518";

modemsim::ModemConfig WithImei(const std::string& imei) {
    modemsim::ModemConfig config;
    config.imei = imei;
    // As the fixture's devices: a bare "OK" to ATI2 would shift the set-up's
    // replies by one, the IMEI included.
    config.identification[2] = "CelloSim firmware 2";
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

// The modem comes back on a new port only after the look-up of its loss has
// asked every port there was, and a modem with another IMEI answers on a port
// that sorts before the new one: the port list, read again every few
// seconds, shows the new port, the stranger is asked and skipped, and the
// device works on the new port well before the minute's retry.
TEST_F(DeviceRelocation, DeviceBackOnANewPortBehindAnotherModemWorksAgainWithin15s) {
    auto& stranger = AddModemWithImei("a-stranger", kOtherImei);
    const std::string moved = Path("ttyMoved");
    WriteSetting("extra_ports", stranger.linkPath() + ";" + moved);
    Open();
    auto& modem = ConnectDevice(1);
    modem.unplug();
    // The loss is looked up at once, while the new port is not there yet.
    ASSERT_TRUE(WaitUntil(
        [&] { return stranger.commandCount("AT+CGSN") >= 1 && !stranger.terminalAttached(); },
        20000))
        << Log();
    const std::size_t askedBefore = stranger.commandCount("AT+CGSN");
    modem.replug(moved);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return window->gateway().Device(1)->Connected() &&
                   window->gateway().Device(1)->ComPort() == moved;
        },
        15000))
        << Log();
    EXPECT_EQ(ReadSetting("cello1_comport"), moved);
    EXPECT_GT(stranger.commandCount("AT+CGSN"), askedBefore) << "asked again, and skipped";
    EXPECT_EQ(stranger.commandCount("ATE0"), 0u) << "never taken for the device";
}

// Two modems whose ports were swapped (neither port fails): the first device
// to connect finds the other's modem by its IMEI, the call log says so once,
// and each device ends up on its own modem's port and works there.
TEST_F(DeviceRelocation, TwoModemsThatSwappedPortsAreSwappedBackAndEachHandlesACall) {
    LoopbackHttpServer server(LoopbackHttpServer::Reply::Text("OK"));
    WriteSetting("server_ip", server.Url("/blip.php"));
    WriteSetting("cello1_tel", "600100201");
    WriteSetting("cello2_tel", "600100202");
    auto& modem1 = AddModemWithImei("modem-1", kImei);
    auto& modem2 = AddModemWithImei("modem-2", kOtherImei);
    WriteSetting("cello1_imei", kImei);
    WriteSetting("cello2_imei", kOtherImei);
    WriteSetting("cello1_comport", modem2.linkPath());
    WriteSetting("cello2_comport", modem1.linkPath());
    Open();
    window->gateway().StartDevice(1);
    window->gateway().StartDevice(2);

    const auto onOwnModems = [&] {
        return ReadSetting("cello1_comport") == modem1.linkPath() &&
               ReadSetting("cello2_comport") == modem2.linkPath() &&
               window->gateway().Device(1)->Connected() &&
               window->gateway().Device(2)->Connected() &&
               window->gateway().Device(1)->ComPort() == modem1.linkPath() &&
               window->gateway().Device(2)->ComPort() == modem2.linkPath();
    };
    ASSERT_TRUE(WaitUntil(onOwnModems, 40000)) << Log();
    for (int device : {1, 2})
        ASSERT_TRUE(WaitUntil(
            [&] { return window->gateway().Device(device)->CommandQueueCount() == 0; }, 10000));
    // Neither device took the other's IMEI for its own.
    EXPECT_EQ(ReadSetting("cello1_imei"), kImei);
    EXPECT_EQ(ReadSetting("cello2_imei"), kOtherImei);
    const std::string log = Log();
    const std::size_t said = log.find(": na porcie ");
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find(": na porcie ", said + 1), std::string::npos) << "said once\n" << log;
    EXPECT_NE(log.find("jest modem urządzenia Cello", said), std::string::npos) << log;
    EXPECT_NE(log.find("zamieniam porty", said), std::string::npos) << log;

    const struct {
        modemsim::ModemSimulator& modem;
        const char* caller;
        const char* target;
    } calls[] = {{modem1, "+48601000001", "/blip.php?par1=601000001&par2=600100201"},
                 {modem2, "+48601000002", "/blip.php?par1=601000002&par2=600100202"}};
    for (const auto& c : calls) {
        SCOPED_TRACE(c.target);
        ASSERT_TRUE(c.modem.incomingCall(c.caller));
        ASSERT_TRUE(WaitUntil([&] { return c.modem.commandCount("ATH") > 0; }, 15000));
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const auto& request : server.Requests())
                    if (request.target == c.target) return true;
                return false;
            },
            10000));
    }
}

// The swap table: a device on another's modem trades ports with it, unless
// the owner already works with its own modem or nobody owns that modem.
TEST(PlanPortSwap, TradesPortsOnlyWithAnOwnerNotOnItsOwnModem) {
    const auto at = [](std::string own, std::string port, std::string modem) {
        return DeviceModem{std::move(own), std::move(port), std::move(modem)};
    };
    const struct {
        const char* name;
        std::array<DeviceModem, 3> devices;
        std::optional<std::pair<int, std::string>> owner; // owner and its new port
    } cases[] = {
        {"two modems swapped",
         {at("A", "p1", "B"), at("B", "p2", "A"), at("", "", "")},
         std::make_pair(2, std::string("p1"))},
        {"owner lost (not connected)",
         {at("A", "p1", "C"), at("", "p2", ""), at("C", "p3", "")},
         std::make_pair(3, std::string("p1"))},
        {"own modem", {at("A", "p1", "A"), at("B", "p2", "A"), at("", "", "")}, std::nullopt},
        {"owner on its own modem",
         {at("A", "p1", "B"), at("B", "p2", "B"), at("", "", "")},
         std::nullopt},
        {"nobody owns the modem",
         {at("A", "p1", "X"), at("B", "p2", "A"), at("", "", "")},
         std::nullopt},
        {"no IMEI remembered",
         {at("", "p1", "B"), at("B", "p2", ""), at("", "", "")},
         std::nullopt},
        {"not connected", {at("A", "p1", ""), at("B", "p2", "A"), at("", "", "")}, std::nullopt},
        {"owner without a port",
         {at("A", "p1", "B"), at("B", "", ""), at("", "", "")},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PortSwap> swap = PlanPortSwap(1, c.devices);
        ASSERT_EQ(swap.has_value(), c.owner.has_value());
        if (!swap) continue;
        EXPECT_EQ(swap->device, 1);
        EXPECT_EQ(swap->owner, c.owner->first);
        EXPECT_EQ(swap->ownerPort, c.owner->second);
        EXPECT_EQ(swap->devicePort, c.devices[static_cast<std::size_t>(c.owner->first - 1)].port);
    }
    EXPECT_EQ(Cp1250ToUtf8(DescribePortSwap(PortSwap{1, "/dev/ttyUSB1", 2, "/dev/ttyUSB0"},
                                            "Cello1", "Cello2", "490154203237518")),
              "Cello1: na porcie /dev/ttyUSB0 jest modem urządzenia Cello2 (IMEI "
              "490154203237518); zamieniam porty: Cello2 przechodzi na /dev/ttyUSB0, Cello1 na "
              "/dev/ttyUSB1; nic nie trzeba robić, porty zapisano");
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
