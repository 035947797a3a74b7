/*
 * Renders the gateway's state in the Prometheus text format and gathers the process figures that
 * go with it. MetricsText appends to one string, family by family: Family writes the HELP and TYPE
 * lines, then Sample or SampleDouble writes the values, which have to follow their own family with
 * no other in between. Values come from the status snapshot, the counters and an optional
 * ProcessSample. ReadProcessSample makes such a sample from /proc on Linux and leaves the
 * arithmetic to ParseProcStat, which works on text alone.
 */
#include "metrics_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace celloblip {

namespace {

using namespace std::string_view_literals;

// Call it once per metric name and before its samples: the format allows one HELP and one TYPE
// line for a name, and TYPE must come first.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The labels go in as they are, so the caller has to escape their values with LabelValue where
// needed. Negative numbers have to be skipped or raised to 0 before the cast to unsigned, since -1
// would print as 18446744073709551615.
void Sample(std::string& out, std::string_view name, std::string_view labels, std::uint64_t value) {
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(std::to_string(value)).append("\n");
}

void SampleDouble(std::string& out, std::string_view name, std::string_view labels, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", value);
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(text).append("\n");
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

std::string MetricsText(const GatewayStatus& status, const GatewayCounters& counters,
                        const ProcessSample* process, std::string_view version) {
    std::string out;
    out.reserve(4096);
    Family(out, "celloblip_device_up", "gauge", "1 while the device is ready to send.");
    for (const DeviceView& device : status.devices)
        Sample(out, "celloblip_device_up", DeviceLabel(device.device),
               device.state == DeviceState::Ready ? 1 : 0);
    Family(out, "celloblip_device_state", "gauge", "1 for the state the device is in.");
    // A sample is written for each state in kDeviceStates, 1 for the current one and 0 for the
    // rest, so a state the device has left drops to 0 instead of vanishing.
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
    // The metric is the outer loop and the device the inner one, which keeps the samples of a
    // family together under its header.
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
    Family(out, "celloblip_outbox_dead_letters", "gauge",
           "Reports given up after outbox_keep_days, kept in the dead letters.");
    Sample(out, "celloblip_outbox_dead_letters", {},
           static_cast<std::uint64_t>(std::max(status.deadLetters, 0)));
    Family(out, "celloblip_script_last_success_timestamp_seconds", "gauge",
           "When the script last took a request (unix seconds; 0: not since the start).");
    for (const ScriptSuccess& script : status.scripts)
        Sample(out, "celloblip_script_last_success_timestamp_seconds",
               "script=\"" + LabelValue(script.script) + "\"",
               static_cast<std::uint64_t>(std::max<std::int64_t>(script.at, 0)));
    Family(out, "celloblip_sim_limit_used_ratio", "gauge",
           "Parts sent against the SIM's daily or monthly limit (1: reached).");
    // A limit of 0 or less gives no sample, which also avoids a division by zero. The ratio isn't
    // capped: with a limit of 200, 50 parts give 0.25 and 250 give 1.25.
    for (const DeviceView& device : status.devices)
        for (const auto& [period, limit, used] :
             {std::tuple{"day", device.dailyLimit, device.dayParts},
              std::tuple{"month", device.monthlyLimit, device.monthParts}})
            if (limit > 0)
                SampleDouble(out, "celloblip_sim_limit_used_ratio",
                             DeviceLabel(device.device) + ",period=\"" + period + "\"",
                             static_cast<double>(used) / limit);
    Family(out, "celloblip_call_ring_seconds", "histogram",
           "Blips since the start by the seconds from their first ring to the hang-up.");
    for (const DeviceView& device : status.devices) {
        const RingHistogram& ring = device.ringSeconds;
        const std::string label = DeviceLabel(device.device);
        // The buckets are copied, not added up here. An le bucket counts all values up to its
        // bound, so atOrBelow must already be cumulative: rings of 3 and 8 seconds count 1 at a
        // bound of 5 and 2 at a bound of 10.
        for (std::size_t i = 0; i < RingHistogram::kBounds.size(); ++i) {
            char bound[32];
            std::snprintf(bound, sizeof(bound), "%g", RingHistogram::kBounds[i]);
            Sample(out, "celloblip_call_ring_seconds_bucket", label + ",le=\"" + bound + "\"",
                   ring.atOrBelow[i]);
        }
        // The format wants the +Inf bucket equal to the count, so both are written from
        // ring.count.
        Sample(out, "celloblip_call_ring_seconds_bucket", label + ",le=\"+Inf\"", ring.count);
        SampleDouble(out, "celloblip_call_ring_seconds_sum", label, ring.sum);
        Sample(out, "celloblip_call_ring_seconds_count", label, ring.count);
    }
    Family(out, "celloblip_device_info", "gauge", "The modem of each device, as it names itself.");
    for (const DeviceView& device : status.devices)
        Sample(out, "celloblip_device_info",
               DeviceLabel(device.device) + ",imei=\"" + LabelValue(device.imei) + "\",model=\"" +
                   LabelValue(device.model) + "\",operator=\"" + LabelValue(device.operatorName) +
                   "\"",
               1);
    if (!version.empty()) {
        Family(out, "celloblip_build_info", "gauge", "The program's version; always 1.");
        Sample(out, "celloblip_build_info", "version=\"" + LabelValue(version) + "\"", 1);
    }
    // A null process leaves out the whole section, header lines included.
    if (process) {
        Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        Sample(out, "process_resident_memory_bytes", {}, process->residentBytes);
        Family(out, "process_cpu_seconds_total", "counter",
               "Total user and system CPU time spent in seconds.");
        SampleDouble(out, "process_cpu_seconds_total", {}, process->cpuSeconds);
        Family(out, "process_open_fds", "gauge", "Number of open file descriptors.");
        Sample(out, "process_open_fds", {}, process->openFds);
        Family(out, "process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.");
        SampleDouble(out, "process_start_time_seconds", {}, process->startTime);
    }
    return out;
}

// Escapes the three characters that a quoted label value can't hold as they are. a"b becomes a\"b,
// and a line break becomes a backslash and an n, since a real one would end the sample line. Other
// bytes, UTF-8 included, pass unchanged.
std::string LabelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// proc(5): after "(comm)" come state (3), ... utime (14), stime (15), ...
// starttime (22) and rss (24), counted from pid as field 1.
std::optional<ProcessSample> ParseProcStat(std::string_view stat, long ticksPerSecond,
                                           long pageSize, std::int64_t bootTime) {
    // The last bracket is searched for because the command name may itself hold blanks and
    // brackets: in "7 (a) b) S 1" the fields start at S.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t at = close + 1;
    while (at < stat.size()) {
        while (at < stat.size() && stat[at] == ' ')
            ++at;
        // When no blank is left, find gives npos and min turns it into the end of the text.
        const std::size_t end = std::min(stat.find(' ', at), stat.size());
        if (end > at) fields.push_back(stat.substr(at, end - at));
        at = end;
    }
    // fields[0] is field 3 (state).
    const auto field = [&](std::size_t number) -> std::optional<std::uint64_t> {
        // Fields 1 and 2 aren't in the list; testing for them first also keeps number - 3 from
        // wrapping. Field 14 is fields[11].
        if (number < 3 || number - 3 >= fields.size()) return std::nullopt;
        std::uint64_t value = 0;
        const std::string_view text = fields[number - 3];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    const auto utime = field(14), stime = field(15), start = field(22), rss = field(24);
    // One missing or non-numeric field discards the whole sample, so half-filled figures are never
    // returned.
    if (!utime || !stime || !start || !rss) return std::nullopt;
    ProcessSample sample;
    // At 100 ticks per second, utime 150 and stime 50 make 2 seconds.
    sample.cpuSeconds = static_cast<double>(*utime + *stime) / static_cast<double>(ticksPerSecond);
    // starttime counts ticks since boot: a boot time of 1000 and 500 ticks at 100 per second give
    // 1005.
    sample.startTime = static_cast<double>(bootTime) +
                       static_cast<double>(*start) / static_cast<double>(ticksPerSecond);
    // rss is in pages, so 3 pages of 4096 make 12288 bytes. sysconf reports failure as -1, which
    // becomes 0 here instead of wrapping.
    sample.residentBytes = *rss * static_cast<std::uint64_t>(std::max(pageSize, 0L));
    return sample;
}

std::optional<ProcessSample> ReadProcessSample() {
#ifdef __linux__
    std::ifstream statFile("/proc/self/stat");
    std::stringstream stat;
    // If the file can't be read, stat stays empty, and ParseProcStat finds no bracket and returns
    // nothing.
    stat << statFile.rdbuf();
    std::ifstream boot("/proc/stat");
    std::int64_t bootTime = 0;
    // btime is the moment of boot in unix seconds, which ParseProcStat needs to turn start ticks
    // into a time. The prefix "btime " is six characters long.
    for (std::string line; std::getline(boot, line);)
        if (line.starts_with("btime ")) bootTime = std::stoll(line.substr(6));
    auto sample = ParseProcStat(stat.str(), sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE), bootTime);
    if (!sample) return std::nullopt;
    std::error_code error;
    // The error_code forms end the loop on failure instead of throwing, so a directory that can't
    // be listed doesn't cost the other figures.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++sample->openFds;
    return sample;
#else
    return std::nullopt;
#endif
}

} // namespace celloblip
