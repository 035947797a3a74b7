// Speed of the AT reply reader: bytes of device text read into events, in the
// pieces a serial port hands over.
#include "at_reader.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

using namespace celloblip;

namespace {

const std::string kPdu = "07914806010013F0040B918406214365F70000421010210000409F"
                         "D4F29C0E6A97E7F3F0B90C0A8FD1E9F43A1D0ABB41E3771914AEBBDF"
                         "6E79990C2ACB41E27219444FD3D9A0B47C4E8FD1E9F43A1D0ABB41";

// A listing of `entries` stored messages with a notice and a ring among them.
std::string Listing(int entries) {
    std::string text = "AT+CMGL=4\r";
    for (int i = 1; i <= entries; ++i) {
        text += "\r\n+CMGL: " + std::to_string(i) + ",1,,90\r\n" + kPdu;
        if (i % 10 == 0) text += "\r\n+CMTI: \"SM\"," + std::to_string(i);
        if (i % 15 == 0) text += "\r\nRING\r\n\r\n+CLIP: \"601234567\",129";
    }
    return text + "\r\n\r\nOK\r\n";
}

void ReadInPieces(benchmark::State& state, const std::string& text, bool command) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::vector<AtEvent> events;
    for (auto _ : state) {
        AtReader reader;
        if (command) reader.Begin("AT+CMGL=4", {"+CMGL:"});
        events.clear();
        for (std::size_t at = 0; at < text.size();) {
            std::string_view rest = std::string_view(text).substr(at, piece);
            while (!rest.empty()) {
                const std::size_t used = reader.Feed(rest, events);
                rest.remove_prefix(used);
                at += used;
            }
        }
        benchmark::DoNotOptimize(events.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

// A 40-entry listing (about 7 KB) as the reply of its command.
void BM_AtReaderListing(benchmark::State& state) {
    ReadInPieces(state, Listing(40), true);
}
BENCHMARK(BM_AtReaderListing)->Arg(64)->Arg(4096);

// Rings and notices with no command in flight.
void BM_AtReaderUnsolicited(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "\r\nRING\r\n\r\n+CLIP: \"601234567\",129,,,,0\r\n\r\n+CMTI: \"ME\",12\r\n";
    ReadInPieces(state, text, false);
}
BENCHMARK(BM_AtReaderUnsolicited)->Arg(64)->Arg(4096);

} // namespace
