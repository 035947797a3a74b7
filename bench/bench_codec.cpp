#include "charsets.h"
#include "cp1250.h"
#include "hex_text.h"
#include "sms_pdu.h"
#include "sms_splitter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace celloblip;

namespace {

// SMSC +48601000310, sender +48601234567, 2024-01-01 12:00:00 +01:00.
const std::string kDeliverHead = "07918406010013F0040B918406214365F70000"
                                 "42101021000040";
const std::string kDeliverHeadUcs2 = "07918406010013F0040B918406214365F70008"
                                     "42101021000040";

std::u16string GsmText(size_t length) {
    const std::u16string sample = u"The quick brown fox jumps over the lazy dog, 0123456789! ";
    std::u16string text;
    while (text.size() < length)
        text += sample;
    return text.substr(0, length);
}

std::string PolishText(size_t length) {
    const std::string sample = Utf16ToCp1250(u"Zażółć gęślą jaźń, pchnąć w tę łódź jeża. ");
    std::string text;
    while (text.size() < length)
        text += sample;
    return text.substr(0, length);
}

std::string DeliverPdu(const std::string& head, unsigned udl, const std::string& ud) {
    return head + Hex2(udl) + ud;
}

void ReadDeliver(benchmark::State& state, const std::string& pdu) {
    TSMS sms;
    for (auto _ : state) {
        sms.ParsePdu(pdu);
        benchmark::DoNotOptimize(sms.GetSender());
        benchmark::DoNotOptimize(sms.GetText());
        benchmark::DoNotOptimize(sms.GetTimeStamp());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeDeliver7Bit160(benchmark::State& state) {
    const std::u16string text = GsmText(160);
    ReadDeliver(state, DeliverPdu(kDeliverHead, 160, GsmHexEncode(text)));
}
BENCHMARK(BM_DecodeDeliver7Bit160);

// Everything the reception code runs on one listed 7-bit message: the kind
// check, the reader, and the concatenation look-up.
void BM_DeliverReceptionPath7Bit160(benchmark::State& state) {
    const std::string pdu = DeliverPdu(kDeliverHead, 160, GsmHexEncode(GsmText(160)));
    TSMS sms;
    TSmsPdu record;
    for (auto _ : state) {
        DecodeSmsPdu(true, pdu, record);
        sms.ParsePdu(pdu);
        benchmark::DoNotOptimize(sms.GetSender());
        benchmark::DoNotOptimize(sms.GetText());
        benchmark::DoNotOptimize(GetConcatInfo(pdu));
        benchmark::DoNotOptimize(sms.GetTimeStamp());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliverReceptionPath7Bit160);

void BM_DecodeDeliverUcs2_70(benchmark::State& state) {
    const std::u16string text = Cp1250ToUtf16(PolishText(70));
    ReadDeliver(state, DeliverPdu(kDeliverHeadUcs2, 140, Ucs2HexEncode(text)));
}
BENCHMARK(BM_DecodeDeliverUcs2_70);

void BM_ConcatInfo7Bit(benchmark::State& state) {
    const std::u16string text = GsmText(153);
    std::u16string septetText = std::u16string(7, u'@') + text;
    std::string ud = GsmHexEncode(septetText).substr(12);
    const std::string pdu = "07918406010013F0440B918406214365F70000"
                            "42101021000040"
                            "A0"
                            "0500030A0201" +
                            ud;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetConcatInfo(pdu));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcatInfo7Bit);

void BM_DecodeSmsPduStatusReport(benchmark::State& state) {
    const std::string pdu = "07918406010013F0062A0B918406214365F7421030115012404210301150234000";
    TSmsPdu record;
    for (auto _ : state) {
        DecodeSmsPdu(true, pdu, record);
        benchmark::DoNotOptimize(record.Status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeSmsPduStatusReport);

void BM_BuildSubmit7Bit160(benchmark::State& state) {
    const std::u16string text = GsmText(160);
    for (auto _ : state) {
        TSMSD encoder;
        encoder.Number = "+48601234567";
        encoder.SetText(text);
        benchmark::DoNotOptimize(encoder.BuildSubmitPdu());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSubmit7Bit160);

void Split(benchmark::State& state, const std::string& text, bool special) {
    std::vector<std::string> lines;
    for (auto _ : state) {
        uint8_t reference = 0;
        benchmark::DoNotOptimize(SplitSmsText("+48601234567", text, "bench", 5, false, special,
                                              false, reference, lines));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SplitGsm1000(benchmark::State& state) {
    Split(state, Utf16ToCp1250(GsmText(1000)), false);
}
BENCHMARK(BM_SplitGsm1000)->Unit(benchmark::kMicrosecond);

void BM_SplitUcs2Polish1000(benchmark::State& state) {
    Split(state, PolishText(1000), true);
}
BENCHMARK(BM_SplitUcs2Polish1000)->Unit(benchmark::kMicrosecond);

} // namespace
