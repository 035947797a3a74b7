/*
 * Checks how a device's serial port is found from its IMEI, first as plain functions and then on
 * simulated modems. The function tests cover the steps of a search: dropping ports already in use,
 * resolving a port name to its device file, and reading the IMEI out of a reply. The fixture's
 * tests queue look-ups on a finder, whose callback stores each result by device number, and wait
 * until that number appears. The modems count the commands they receive, which shows which ports
 * were asked and how often.
 */
#include "modem_simulator.h"
#include "port_finder.h"
#include "wait_until.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

// Finding a device by its IMEI on the ports of the computer.
namespace celloblip::testing {
namespace {

// The name-to-device mapping is passed in, so no real port is needed. Ports are compared by device
// but returned under the name given: "by-id/modem" and "ttyUSB1" both map to /dev/ttyUSB1, so the
// first one listed stays and the second is dropped.
TEST(CandidatePorts, SkipPortsInUseByAnyNameAndAskEachDeviceOnce) {
    // Names of the same device file map to one device.
    const std::map<std::string, std::string> devices = {
        {"ttyUSB0", "/dev/ttyUSB0"},     {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"by-id/modem", "/dev/ttyUSB1"}, {"ttyUSB1", "/dev/ttyUSB1"},
        {"ttyUSB2", "/dev/ttyUSB2"},     {"ttyS0", "/dev/ttyS0"},
    };
    // A name not in the table stands for itself, so the empty names reach the function unchanged.
    const auto deviceOf = [&](const std::string& port) {
        const auto it = devices.find(port);
        return it == devices.end() ? port : it->second;
    };
    const struct {
        const char* name;
        PortNames ports, inUse, expected;
    } cases[] = {
        {"nothing in use", {"ttyS0", "ttyUSB2"}, {}, {"ttyS0", "ttyUSB2"}},
        {"in use by its plain name",
         {"ttyS0", "ttyUSB0", "ttyUSB2"},
         {"ttyUSB0"},
         {"ttyS0", "ttyUSB2"}},
        {"in use by a path", {"ttyUSB0", "ttyUSB2"}, {"/dev/ttyUSB0"}, {"ttyUSB2"}},
        {"in use by a link to it", {"ttyUSB1", "ttyUSB2"}, {"by-id/modem"}, {"ttyUSB2"}},
        {"two names of one device",
         {"by-id/modem", "ttyUSB1", "ttyUSB2"},
         {},
         {"by-id/modem", "ttyUSB2"}},
        {"empty names ignored", {"", "ttyUSB2"}, {""}, {"ttyUSB2"}},
        {"everything in use", {"ttyUSB0", "ttyUSB2"}, {"ttyUSB2", "ttyUSB0"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CandidatePorts(c.ports, c.inUse, deviceOf), c.expected) << c.name;
}

TEST(PortDevice, FollowsLinksAndTakesBareNamesInDev) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The temporary directory may itself lie behind a link; without resolving it first, the
    // comparison with the followed link could fail.
    const std::string real = std::filesystem::canonical(dir.path().toStdString()).string();
    const std::string link = real + "/link";
    std::filesystem::create_directory_symlink(real, link);
    EXPECT_EQ(PortDevice(link), real);
    EXPECT_EQ(PortDevice("ttyNoSuchPort7"), "/dev/ttyNoSuchPort7");
    // A path that does not exist comes back as it was given, with no error.
    EXPECT_EQ(PortDevice(real + "/gone"), real + "/gone");
}

// A reply without an IMEI, whether a bare OK, an error or nothing, gives an empty string.
TEST(ImeiOf, ReadsTheRepliesDevicesGive) {
    const struct {
        const char* reply;
        const char* imei;
    } cases[] = {
        {"\r\n356938035643809\r\n\r\nOK\r\n", "356938035643809"},
        {"\r\n+CGSN: 356938035643809\r\nOK\r\n", "356938035643809"},
        {"\r\n+CGSN: \"356938035643809\"\r\nOK\r\n", "356938035643809"},
        {"356938035643809", "356938035643809"}, // as kept in the settings
        {"\r\nOK\r\n", ""},
        {"\r\nERROR\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImeiOf(c.reply), c.imei) << c.reply;
}

class PortFinderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    modemsim::ModemSimulator& Modem(const std::string& name, const std::string& imei) {
        modemsim::ModemConfig config;
        config.imei = imei;
        // Held by pointer, so the returned reference stays valid when a later modem makes the
        // vector grow.
        modems.push_back(std::make_unique<modemsim::ModemSimulator>(Path(name), config));
        return *modems.back();
    }
    std::string Path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    void Record(PortFinder& finder) {
        finder.OnResult = [this](int device, const std::string& port) { results[device] = port; };
    }

    // Declared before the modems so that it is destroyed after them, while their links still have
    // a directory.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<modemsim::ModemSimulator>> modems;
    // An entry means the look-up has ended; an empty string in it means no port matched. Wait with
    // count(), since operator[] would itself add an entry.
    std::map<int, std::optional<std::string>> results;
};

TEST_F(PortFinderTest, FindsThePortThatAnswersWithTheImeiAndLeavesTheOthers) {
    auto& other = Modem("a-other", "490154203237518");
    auto& wanted = Modem("b-wanted", "356938035643809");
    PortFinder finder;
    Record(finder);
    // The absent path comes first, so a port that cannot be opened must not end the search.
    finder.LookUp(
        {1, "356938035643809", 115200, {Path("absent"), other.linkPath(), wanted.linkPath()}});
    EXPECT_TRUE(finder.Busy(1));
    ASSERT_TRUE(test::WaitUntil([&] { return results.count(1) != 0; }, 20000));
    EXPECT_EQ(results[1], wanted.linkPath());
    EXPECT_FALSE(finder.Busy(1));
    EXPECT_EQ(other.commandCount("AT+CGSN"), 1u);
    // Each port was closed again: the device can open it at once.
    EXPECT_TRUE(wanted.waitForTerminal(false, std::chrono::seconds(3)));
    EXPECT_TRUE(other.waitForTerminal(false, std::chrono::seconds(3)));

    finder.LookUp({2, "111111111111111", 115200, {other.linkPath(), wanted.linkPath()}});
    ASSERT_TRUE(test::WaitUntil([&] { return results.count(2) != 0; }, 20000));
    EXPECT_EQ(results[2], "") << "no port has that IMEI";
}

TEST_F(PortFinderTest, CancelledLookUpGivesNoResultAndAFoundPortIsNotAskedForAnother) {
    auto& first = Modem("first", "356938035643809");
    auto& second = Modem("second", "490154203237518");
    PortFinder finder;
    Record(finder);
    finder.LookUp({1, "356938035643809", 115200, {first.linkPath()}});
    finder.LookUp({2, "490154203237518", 115200, {first.linkPath(), second.linkPath()}});
    finder.LookUp({3, "000000000000000", 115200, {second.linkPath()}});
    finder.Cancel(3);
    EXPECT_FALSE(finder.Busy(3));
    // Look-ups run one after the other: once the second is in, all are done.
    ASSERT_TRUE(test::WaitUntil([&] { return results.count(2) != 0; }, 20000));
    EXPECT_EQ(results[1], first.linkPath());
    EXPECT_EQ(results[2], second.linkPath());
    EXPECT_EQ(results.count(3), 0u);
    // The first device's port went to it; the second look-up left it alone.
    EXPECT_EQ(first.commandCount("AT+CGSN"), 1u);
    // That one question is the second look-up's; the cancelled one named only this port and would
    // have added another.
    EXPECT_EQ(second.commandCount("AT+CGSN"), 1u);
}

} // namespace
} // namespace celloblip::testing
