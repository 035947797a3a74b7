#include "radio_reset_settings.h"

#include <gtest/gtest.h>

namespace celloblip {
namespace {

// What the file may hold: 0 switches resets off, a typing error keeps the
// default, and only "1" asks for reboots.
TEST(RadioResetSettings, ReadAsTheDevicesTakeThem) {
    const struct {
        const char* resetAfter;
        const char* withReboot;
        RadioResetSettings expected;
    } rows[] = {
        {"60", "0", {60, false}},       {"", "", {60, false}},       {"0", "1", {0, true}},
        {" 5 ", " 1 ", {5, true}},      {"-1", "yes", {60, false}},  {"9s", "2", {60, false}},
        {"86400", "0", {86400, false}}, {"86401", "0", {60, false}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ParseRadioResetSettings(row.resetAfter, row.withReboot), row.expected)
            << "'" << row.resetAfter << "', '" << row.withReboot << "'";
}

} // namespace
} // namespace celloblip
