// The Windows layer on a real registry (wine's, or a Windows runner's): port
// names and paths, the autostart entry, the system's error texts. Every key
// written is under a key of the test's own, removed at the end.
#include "autostart.h"
#include "com_ports.h"
#include "registry.h"
#include "win32_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace celloblip::win32 {
namespace {

class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        base_ = L"Software\\CelloBlipTest\\" + std::to_wstring(GetCurrentProcessId());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

    std::wstring base_;
};

TEST(ComPorts, EveryPortOpensByItsDevicePath) {
    const struct {
        const char* name;
        const wchar_t* path;
    } cases[] = {
        {"COM1", L"\\\\.\\COM1"},          {"COM10", L"\\\\.\\COM10"}, {"COM256", L"\\\\.\\COM256"},
        {"\\\\.\\COM12", L"\\\\.\\COM12"}, {"CNCA0", L"\\\\.\\CNCA0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComPortDevicePath(c.name), c.path) << c.name;
}

TEST_F(RegistryTest, SerialPortsAreTheStringValuesOfTheirKey) {
    const std::wstring key = base_ + L"\\SERIALCOMM";
    EXPECT_FALSE(SerialPortsListedUnder(HKEY_CURRENT_USER, key)) << "no key, no list";
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, key, L"\\Device\\VCP0", L"COM10 "), "");
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, key, L"\\Device\\Serial0", L"COM1"), "");
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, key, L"\\Device\\Serial1", L"COM3"), "");
    // A value of another type is no port name.
    HKEY open = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &open),
              ERROR_SUCCESS);
    const DWORD number = 4;
    RegSetValueExW(open, L"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    RegCloseKey(open);
    auto names =
        SerialPortsListedUnder(HKEY_CURRENT_USER, key).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM10", "COM3"}));
    // A value with nothing in it names no port; a key that names none is an
    // empty list, not a failure.
    const std::wstring empty = base_ + L"\\NONE";
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, empty, L"x", L""), "");
    EXPECT_EQ(SerialPortsListedUnder(HKEY_CURRENT_USER, empty), std::vector<std::string>{});
}

TEST_F(RegistryTest, AutostartEntryIsTheQuotedProgramPath) {
    const AutostartKey key{HKEY_CURRENT_USER, base_ + L"\\Run"};
    const std::string program = "C:/Program Files/CelloBlip/Użytkownik/celloblip.exe";
    EXPECT_FALSE(AutostartEntryExists("CelloBlip", key));
    RemoveAutostartEntry("CelloBlip", key); // nothing to remove: no error
    ASSERT_EQ(AddAutostartEntry("CelloBlip", program, key), "");
    EXPECT_TRUE(AutostartEntryExists("CelloBlip", key));
    EXPECT_EQ(ReadString(key.root, key.subkey, L"CelloBlip"),
              L"\"C:\\Program Files\\CelloBlip\\U\u017Cytkownik\\celloblip.exe\"");
    RemoveAutostartEntry("CelloBlip", key);
    EXPECT_FALSE(AutostartEntryExists("CelloBlip", key));
}

TEST(Win32Text, ErrorTextsAreOneLineAndNeverEmpty) {
    const std::string known = ErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos) << known;
    EXPECT_NE(known.back(), '.') << known;
    EXPECT_EQ(ErrorText(0x20001234), "error 536875572");
    EXPECT_EQ(Utf8(Wide("zażółć")), "zażółć");
}

} // namespace
} // namespace celloblip::win32
