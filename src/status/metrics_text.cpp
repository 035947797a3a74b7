#include "metrics_text.h"

#include <array>
#include <cstdint>

namespace celloblip {

namespace {

using namespace std::string_view_literals;

void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Sample(std::string& out, std::string_view name, std::string_view labels, std::uint64_t value) {
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(std::to_string(value)).append("\n");
}

std::string DeviceLabel(int device) {
    return "device=\"" + std::to_string(device) + "\"";
}

// The per-device counters: metric name, counter name, help.
struct DeviceCounter {
    std::string_view metric;
    std::string_view counter;
    std::string_view help;
};
constexpr std::array kDeviceCounters = {
    DeviceCounter{"celloblip_sms_received_total", counter_names::kSmsReceived,
                  "SMS received by the device since the start."},
    DeviceCounter{"celloblip_sms_sent_parts_total", counter_names::kSmsSentParts,
                  "SMS parts the device sent since the start."},
    DeviceCounter{"celloblip_sms_send_failures_total", counter_names::kSmsSendFailures,
                  "SMS parts the device gave up on since the start."},
    DeviceCounter{"celloblip_calls_total", counter_names::kCalls,
                  "Incoming calls since the start."},
    DeviceCounter{"celloblip_device_reconnects_total", counter_names::kDeviceReconnects,
                  "Connections of the device after its first one since the start."},
};

} // namespace

std::string MetricsText(const GatewayStatus& status, const GatewayCounters& counters) {
    std::string out;
    out.reserve(4096);
    Family(out, "celloblip_device_up", "gauge", "1 while the device is ready to send.");
    for (const DeviceView& device : status.devices)
        Sample(out, "celloblip_device_up", DeviceLabel(device.device),
               device.state == DeviceState::Ready ? 1 : 0);
    Family(out, "celloblip_device_state", "gauge", "1 for the state the device is in.");
    for (const DeviceView& device : status.devices)
        for (const DeviceState state : kDeviceStates)
            Sample(out, "celloblip_device_state",
                   DeviceLabel(device.device) + ",state=\"" + std::string(DeviceStateName(state)) +
                       "\"",
                   device.state == state ? 1 : 0);
    Family(out, "celloblip_signal_percent", "gauge", "The device's antenna signal, 0 to 100.");
    for (const DeviceView& device : status.devices)
        if (device.signal >= 0)
            Sample(out, "celloblip_signal_percent", DeviceLabel(device.device),
                   static_cast<std::uint64_t>(device.signal));
    Family(out, "celloblip_device_waiting_parts", "gauge", "SMS parts in the device's send queue.");
    for (const DeviceView& device : status.devices)
        Sample(out, "celloblip_device_waiting_parts", DeviceLabel(device.device),
               static_cast<std::uint64_t>(device.waitingParts));
    for (const DeviceCounter& counter : kDeviceCounters) {
        Family(out, counter.metric, "counter", counter.help);
        for (const DeviceView& device : status.devices)
            Sample(out, counter.metric, DeviceLabel(device.device),
                   counters.Read(counter.counter, device.device));
    }
    Family(out, "celloblip_outbox_waiting", "gauge",
           "Reports kept in the outbox until their script accepts them.");
    Sample(out, "celloblip_outbox_waiting", "kind=\"forward\"",
           static_cast<std::uint64_t>(status.outbox.forwards));
    Sample(out, "celloblip_outbox_waiting", "kind=\"blip\"",
           static_cast<std::uint64_t>(status.outbox.blips));
    Sample(out, "celloblip_outbox_waiting", "kind=\"outcome\"",
           static_cast<std::uint64_t>(status.outbox.outcomes));
    Sample(out, "celloblip_outbox_waiting", "kind=\"event\"",
           static_cast<std::uint64_t>(status.outbox.events));
    Family(out, "celloblip_outbox_oldest_age_seconds", "gauge",
           "How long the oldest report in the outbox has waited.");
    Sample(out, "celloblip_outbox_oldest_age_seconds", {},
           static_cast<std::uint64_t>(status.outbox.oldestAge.count()));
    Family(out, "celloblip_list_polls_total", "counter",
           "Polls of the SMS list script by result since the start.");
    Sample(out, "celloblip_list_polls_total", "result=\"ok\"",
           counters.Read(counter_names::kListPollsOk));
    Sample(out, "celloblip_list_polls_total", "result=\"error\"",
           counters.Read(counter_names::kListPollsError));
    Family(out, "celloblip_api_sms_accepted_total", "counter",
           "SMS the local API queued since the start.");
    Sample(out, "celloblip_api_sms_accepted_total", {},
           counters.Read(counter_names::kApiSmsAccepted));
    return out;
}

} // namespace celloblip
