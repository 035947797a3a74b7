/*
 * Times three pieces of work on in-memory data with Google Benchmark: filtering a full call log,
 * turning it into CSV and checking a settings text. Each benchmark builds its input before the
 * state loop, so only the call under test is measured. The two log benchmarks share one generated
 * log, the same on every run.
 */
#include "call_log_view.h"
#include "cp1250.h"
#include "settings_file.h"
#include "settings_store.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <string>

using namespace celloblip;

namespace {

// A full log (400 lines) of a busy day: calls, SMS, outcomes and problems
// over three devices.
std::deque<CallLogEntry> BusyLog() {
    const char* const kinds[] = {"  Dzwoni: 601234567 ---> pod nr: 600100200",
                                 "  SMS od: 601234567 ---> Zażółć gęślą jaźń (Cello%)",
                                 "  SMS niewysłany: 601234567 ---> część 1/2 (Cello%)",
                                 "  Cello%: nie ma portu /dev/ttyUSB0",
                                 "  Lista SMS: skrypt listy znów odpowiada"};
    std::deque<CallLogEntry> entries;
    for (std::size_t i = 0; i < kCallLogMaxLines; ++i) {
        std::string line = std::string("18.12.2026 06:30:00") + kinds[i % std::size(kinds)];
        if (const auto at = line.find('%'); at != std::string::npos)
            line[at] = static_cast<char>('1' + i % 3);
        entries.push_back({Utf8ToCp1250(line)});
    }
    return entries;
}

void BM_LogFilterFullLog(benchmark::State& state) {
    const auto entries = BusyLog();
    const LogFilter filter{2, kLogProblems};
    for (auto _ : state) {
        int shown = 0;
        for (const CallLogEntry& entry : entries)
            shown += LogLineShown(filter, entry.text) ? 1 : 0;
        // Without this use of the count, the optimizer could drop the filtering loop.
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_LogFilterFullLog);

void BM_LogCsvFullLog(benchmark::State& state) {
    const auto entries = BusyLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(CallLogCsv(entries, {}));
}
BENCHMARK(BM_LogCsvFullLog);

// A settings file as the window writes it, every key set, one unquoted list.
void BM_CheckSettingsFile(benchmark::State& state) {
    std::string text = "[General]\n";
    for (const SettingDef& def : kSettings)
        text += std::string(def.name) + "=" + def.defaultValue + "\n";
    text += "extra_ports=/dev/ttyUSB3;/dev/ttyUSB4\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckSettingsFile(text));
}
BENCHMARK(BM_CheckSettingsFile);

} // namespace
