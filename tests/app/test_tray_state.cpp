/*
 * Checks how device states become the tray's level and tooltip, and when a change of state is
 * worth a notification. The summary is computed from the three conditions alone, whereas the
 * notifier remembers earlier ones, so its steps form one sequence whose order matters.
 */
#include "cp1250.h"
#include "tray_state.h"

#include <gtest/gtest.h>

namespace celloblip {
namespace {

// Causes are handed over in CP1250, while the expected texts below are UTF-8 literals.
DeviceCondition Is(DeviceState state, const char* cause = "") {
    return {state, Utf8ToCp1250(cause)};
}

TEST(TraySummary, SaysAllReadyOrWhichDeviceIsNotAndWhy) {
    using S = DeviceState;
    // Devices that are off do not enter the count: Ready, Degraded and Off give "1 z 2". The worst
    // state sets the level, so Down wins over Degraded, and the tooltip still names both.
    const struct {
        std::array<DeviceCondition, 3> devices;
        TrayLevel level;
        const char* tooltip;
    } rows[] = {
        {{Is(S::Off), Is(S::Off), Is(S::Off)},
         TrayLevel::Usual,
         "CelloBlip: żaden modem nie jest uruchomiony"},
        {{Is(S::Ready), Is(S::Off), Is(S::Ready)},
         TrayLevel::Usual,
         "CelloBlip: wszystkie modemy gotowe (2)"},
        {{Is(S::Ready), Is(S::Degraded, "SIM wymaga PIN"), Is(S::Off)},
         TrayLevel::Degraded,
         "CelloBlip: gotowe 1 z 2\nCello2: ograniczony - SIM wymaga PIN"},
        {{Is(S::Degraded, "brak sieci"), Is(S::Down, "nie ma portu /dev/ttyUSB1"), Is(S::Ready)},
         TrayLevel::Down,
         "CelloBlip: gotowe 1 z 3\nCello1: ograniczony - brak sieci\nCello2: niedostępny - nie "
         "ma portu /dev/ttyUSB1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tooltip);
        const TraySummary summary = TraySummaryOf(row.devices);
        EXPECT_EQ(summary.level, row.level);
        EXPECT_EQ(summary.tooltip, row.tooltip);
    }
}

// One notification when a ready device goes down or degraded and one when it
// is back; a start, a stop and a change between troubles are no news.
TEST(DeviceNotifier, TellsTroubleAndItsEndOnce) {
    using S = DeviceState;
    // The first Down is silent because the device had not been ready yet. After Degraded, Down
    // adds nothing, and Ready then ends that trouble. Off clears the memory, so the last Down and
    // Ready count as a new start.
    DeviceNotifier notifier("Cello2");
    const struct {
        DeviceCondition now;
        const char* told; // "" for nothing
    } steps[] = {
        {Is(S::Down, "łączenie"), ""},
        {Is(S::Ready), ""},
        {Is(S::Degraded, "SIM wymaga PIN"), "Cello2: ograniczony - SIM wymaga PIN"},
        {Is(S::Down, "nie ma portu"), ""},
        {Is(S::Ready), "Cello2: gotowy (znów działa)"},
        {Is(S::Ready), ""},
        {Is(S::Down, "nie odpowiada"), "Cello2: niedostępny - nie odpowiada"},
        {Is(S::Off), ""},
        {Is(S::Down), ""},
        {Is(S::Ready), ""},
    };
    for (const auto& step : steps) {
        const auto told = notifier.Next(step.now);
        EXPECT_EQ(told.value_or(""), step.told) << DeviceStateText(step.now.state);
    }
}

} // namespace
} // namespace celloblip
