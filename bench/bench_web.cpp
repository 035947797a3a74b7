#include "sms_list_protocol.h"
#include "url_encoding.h"

#include <benchmark/benchmark.h>

#include <string>

namespace celloblip {
namespace {

// 160 characters of Polish text in code page 1250, letters and blanks mixed
// as in a real SMS.
std::string PolishSms() {
    const std::string phrase = "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1; ";
    std::string text;
    while (text.size() < 160)
        text += phrase;
    text.resize(160);
    return text;
}

void BM_EncodeUrlValue(benchmark::State& state) {
    const std::string text = PolishSms();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeUrlValue(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EncodeUrlValue);

// Only counts: the parsing, not a device.
class NullHost : public SmsListHost {
public:
    int sent = 0;
    int logged = 0;
    bool DeviceConnected(int) const override { return true; }
    bool DeviceActive(int) const override { return true; }
    void SendThroughDevice(int, const ListedSms&) override { ++sent; }
    void AppendListLog(const std::string&) override { ++logged; }
};

void BM_HandleSmsList100Lines(benchmark::State& state) {
    std::string answer;
    for (int id = 1; id <= 100; ++id)
        answer += std::to_string(id) + ";" + std::to_string(id % 4) + ";0;1;+48600100" +
                  std::to_string(100 + id) + ";" + PolishSms() + "\r\n";
    NullHost host;
    for (auto _ : state) {
        SeenSmsIdSet seen; // every id new: each line is logged and sent
        ListPollErrorCount errors;
        HandleSmsList(answer, seen, errors, host);
    }
    benchmark::DoNotOptimize(host.sent);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_HandleSmsList100Lines);

// Lines taken from a 100,000-line answer (3 MB) in 5 ms slices, as the
// gateway takes them: every id new, the seen ids at their bound of 20,000.
void BM_ListAnswerTake100kLines(benchmark::State& state) {
    std::string answer;
    for (int id = 1; id <= 100000; ++id)
        answer += std::to_string(id) + ";1;0;0;+48600100200;Lista " + std::to_string(id) + "\n";
    NullHost host;
    for (auto _ : state) {
        SeenSmsIdSet seen;
        ListAnswerTake take{answer, false};
        while (take.TakeSlice(seen, host,
                              ListAnswerTake::Clock::now() + std::chrono::milliseconds(5))) {
        }
        benchmark::DoNotOptimize(take.LinesRead());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ListAnswerTake100kLines)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace celloblip

BENCHMARK_MAIN();
