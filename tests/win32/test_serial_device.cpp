// Opening a serial port the Windows way. Under wine, tools/windows/run_tests.sh
// puts a pseudo-terminal that echoes every byte behind COM42 (COM10 and
// above open only by their device path) and names it in
// CELLOBLIP_ECHO_PORT; on a Windows runner one end of a virtual null-modem
// pair with an echo on the other does the same.
#include "serial_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace celloblip::win32 {
namespace {

TEST(SerialDevice, OpenErrorsAreToldApart) {
    const struct {
        unsigned long error;
        SerialOpenFailure kind;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, SerialOpenFailure::NoSuchPort},
        {ERROR_PATH_NOT_FOUND, SerialOpenFailure::NoSuchPort},
        {ERROR_ACCESS_DENIED, SerialOpenFailure::HeldByOther},
        {ERROR_SHARING_VIOLATION, SerialOpenFailure::HeldByOther},
        {ERROR_GEN_FAILURE, SerialOpenFailure::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialOpenFailureOf(c.error), c.kind) << c.error;
}

TEST(SerialDevice, AMissingPortIsNamedSo) {
    SerialOpenFailure failure = SerialOpenFailure::None;
    std::string reason;
    EXPECT_FALSE(SerialDevice::Open("COM199", 115200, &failure, &reason));
    EXPECT_EQ(failure, SerialOpenFailure::NoSuchPort);
    EXPECT_FALSE(reason.empty());
}

TEST(SerialDevice, BytesGoOutAndComeBackAndSilenceEndsARead) {
    const char* port = std::getenv("CELLOBLIP_ECHO_PORT");
    if (!port) GTEST_SKIP() << "no echo port (CELLOBLIP_ECHO_PORT)";
    SerialOpenFailure failure = SerialOpenFailure::Other;
    std::string reason;
    const auto device = SerialDevice::Open(port, 115200, &failure, &reason);
    ASSERT_TRUE(device) << port << ": " << reason;
    EXPECT_EQ(failure, SerialOpenFailure::None);

    ASSERT_TRUE(device->Write("AT+CGSN\r"));
    std::string echoed;
    for (int i = 0; i < 20 && echoed.size() < 8; ++i)
        echoed += device->Read(64, 100).value_or("");
    EXPECT_EQ(echoed, "AT+CGSN\r");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->Read(64, 200), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

} // namespace
} // namespace celloblip::win32
