// The gateway's decisions about calls and received SMS before they reach the
// call log and the scripts: one report per call, one readable line per SMS.
#include "received_sms_line.h"
#include "ring_debouncer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace celloblip {
namespace {

using namespace std::chrono_literals;

TEST(RingDebouncer, RingsOfOneCallAreOneCall) {
    RingDebouncer rings;
    const auto t0 = RingDebouncer::Clock::time_point{} + 1h;
    struct Ring {
        std::chrono::milliseconds at;
        int device;
        const char* number;
        bool newCall;
    };
    const Ring cases[] = {
        {0s, 1, "+48601000001", true},      {3s, 1, "+48601000001", false}, // rings on
        {12s, 1, "+48601000001", false},    // 9 s after the last ring: still the same call
        {12s, 2, "+48601000001", true},     // the same caller on another device
        {12500ms, 1, "+48601000002", true}, // another caller on the same device
        {22s, 1, "+48601000001", true},     // 10 s of quiet: a new call
        {22s, 1, "unknown", true},
    };
    for (const Ring& ring : cases) {
        SCOPED_TRACE(testing::Message()
                     << ring.at.count() << " ms " << ring.device << " " << ring.number);
        EXPECT_EQ(rings.IsNewCall(ring.device, ring.number, t0 + ring.at), ring.newCall);
    }
}

TEST(ReceivedSmsLogText, OneLineWithTheTextsStart) {
    EXPECT_EQ(ReceivedSmsLogText("+48601234567", "Ala ma\r\nkota", "Cello2"),
              "  SMS od: +48601234567 ---> Ala ma  kota (Cello2)");
    const std::string longText(170, 'x');
    EXPECT_EQ(ReceivedSmsLogText("600", longText, "Cello1"),
              "  SMS od: 600 ---> " + std::string(160, 'x') + "... (Cello1)");
}

} // namespace
} // namespace celloblip
