#include "gateway.h"

#include "cp1250.h"
#include "datetime_text.h"
#include "log_text.h"
#include "text_lines.h"

// What the operator does by hand and learns of in the call log.
#include <QDateTime>

namespace celloblip {

namespace {

std::string Stamped(const std::string& text) {
    return DateTimeToText(Now()) + text;
}

} // namespace

bool Gateway::TestBlipCall(int device, const std::string& number) {
    if (device < 1 || device > kDeviceCount) return false;
    DeviceSlot& slot = SlotData(device);
    const std::string name = slot.component->InstanceName();
    const std::string called = OneLogLine(Trim(number));
    if (called.empty()) {
        LogLine(Stamped(Utf8ToCp1250("  Strzałka: podaj numer (") + name + ")"));
        return false;
    }
    if (!slot.component->Connected()) {
        LogLine(Stamped(Utf8ToCp1250("  Strzałka: ") + called +
                        Utf8ToCp1250(" ---> nie wykonana, modem nie połączony (") + name + ")"));
        return false;
    }
    // The device hangs up as soon as the called phone rings: a missed call.
    slot.testCall = called;
    slot.component->SetSendOneSignal(true);
    slot.component->Dial(Trim(number));
    LogLine(Stamped(Utf8ToCp1250("  Strzałka: ") + called + Utf8ToCp1250(" ---> dzwonię (") + name +
                    ")"));
    return true;
}

// The end of the test call: the device's call indicator back at no call.
void Gateway::onDeviceCallBusy(int device, bool busy, TCallStatus status) {
    // A blip's end: its event goes now, with how long it rang.
    if (!busy)
        if (auto call = missedCalls_.Ended(device, QDateTime::currentMSecsSinceEpoch()))
            ReportMissedCall(*call);
    DeviceSlot& slot = SlotData(device);
    if (busy || status != TCallStatus::noCall || slot.testCall.empty()) return;
    LogLine(Stamped(Utf8ToCp1250("  Strzałka: ") + slot.testCall +
                    Utf8ToCp1250(" ---> zakończona (") + slot.component->InstanceName() + ")"));
    slot.testCall.clear();
}

} // namespace celloblip
