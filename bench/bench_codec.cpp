/*
 * Times the SMS code on hex PDUs: reading DELIVERs and a status report, building a SUBMIT, and
 * splitting long texts into parts. The helpers at the top repeat a sample sentence to an exact
 * length and put a fixed head, a length octet and encoded user data together. Each benchmark
 * prepares its input before the timed loop, so only the codec calls inside the loop are measured.
 * An item in the reported rate is one message, or one whole text for the split benchmarks. The
 * reception benchmarks share ReceivedPduHex, so the decoders they compare read identical PDUs.
 */
#include "charsets.h"
#include "cp1250.h"
#include "hex_text.h"
#include "sms_pdu.h"
#include "sms_splitter.h"

#include <benchmark/benchmark.h>

#ifdef CELLOBLIP_HAVE_GAMMU
#include <gammu.h>
#endif

#include <memory>
#include <string>
#include <vector>

using namespace celloblip;

namespace {

// SMSC +48601000310, sender +48601234567, 2024-01-01 12:00:00 +01:00.
const std::string kDeliverHead = "07918406010013F0040B918406214365F70000"
                                 "42101021000040";
// Differs from kDeliverHead only in the data coding octet before the time stamp: 04 for 8-bit data
// where the 7-bit head has 00.
const std::string kDeliverHead8Bit = "07918406010013F0040B918406214365F70004"
                                     "42101021000040";
// Data coding 08 marks the user data as UCS-2, two octets per UTF-16 unit.
const std::string kDeliverHeadUcs2 = "07918406010013F0040B918406214365F70008"
                                     "42101021000040";

// The sample has 57 characters, so for 160 three copies make 171 and the end is cut off. Each
// character takes one septet in the GSM alphabet, so the length asked for is also the septet count
// given as the user data length.
std::u16string GsmText(size_t length) {
    const std::u16string sample = u"The quick brown fox jumps over the lazy dog, 0123456789! ";
    std::u16string text;
    while (text.size() < length)
        text += sample;
    return text.substr(0, length);
}

// The text is CP1250, one byte per letter, so cutting at a byte count cannot split a Polish
// letter. For 70, two copies of the 42-byte sample are cut to 70 bytes, which become 70 UTF-16
// units.
std::string PolishText(size_t length) {
    const std::string sample = Utf16ToCp1250(u"Zażółć gęślą jaźń, pchnąć w tę łódź jeża. ");
    std::string text;
    while (text.size() < length)
        text += sample;
    return text.substr(0, length);
}

// `udl` goes in as given and is not checked against `ud`. Its unit depends on the coding in the
// head: septets for 7-bit text, octets for 8-bit and UCS-2. A full message is therefore 160 (A0)
// in the first case and 140 (8C) in the others.
std::string DeliverPdu(const std::string& head, unsigned udl, const std::string& ud) {
    return head + Hex2(udl) + ud;
}

// One TSMS is reused for all passes, so its construction is not timed. The getters stand inside
// the loop so that whatever work they do is counted with the parse.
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
    // 160 septets of 7 bits pack into 1120 bits, or 140 octets, the most one SMS can carry.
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
        // Record and reader are both reused here, and the text stays in UTF-16.
        // BM_ReceptionOldPath builds a new TSMS on each pass and also converts the text to CP1250,
        // so the two figures differ by more than the decoding.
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
    // 70 UTF-16 units take 140 octets, and the length octet counts octets for UCS-2.
    ReadDeliver(state, DeliverPdu(kDeliverHeadUcs2, 140, Ucs2HexEncode(text)));
}
BENCHMARK(BM_DecodeDeliverUcs2_70);

void BM_ConcatInfo7Bit(benchmark::State& state) {
    const std::u16string text = GsmText(153);
    // A 6-octet header takes 48 bits, and the text must start on a septet boundary, at bit 49.
    // Seven '@', which is septet 0, fill those 49 bits with zeros. Dropping 12 hex digits removes
    // the first 48, which leaves one zero fill bit and then the text, ready to follow the real
    // header.
    std::u16string septetText = std::u16string(7, u'@') + text;
    std::string ud = GsmHexEncode(septetText).substr(12);
    // Written out in full because the first octet is 44 instead of 04: the added bit 40 says that
    // a header opens the user data. A0 counts 160 septets, 7 for header and fill plus 153 of text.
    // The header 0500030A0201 reads as reference 0A, two parts, part 1.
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
    // After the SMSC, 06 marks a status report and 2A is the message reference, 42. Then come the
    // recipient, the two time stamps 11:05:21 and 11:05:32 of 2024-01-03, and the status 00, which
    // means delivered.
    const std::string pdu = "07918406010013F0062A0B918406214365F7421030115012404210301150234000";
    TSmsPdu record;
    for (auto _ : state) {
        DecodeSmsPdu(true, pdu, record);
        benchmark::DoNotOptimize(record.Status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeSmsPduStatusReport);

// ---------------------------------------------------------------------------
// The full reception decode (hex -> sender, text, parts, time) of four
// DELIVERs: the three decoders the engine used to run, the one decode it runs
// now, and, side by side in the same run, another SMS library's frame decoder
// on the same PDUs.

enum class Received { SevenBit160, EightBit140, Ucs2_70, Concat7Bit153 };

// Every case fills the 140 octets of user data, so the timings differ by coding and not by size.
// In the concatenated one, 6 header octets and 134 octets of fill bit and text make up the 140.
std::string ReceivedPduHex(Received which) {
    switch (which) {
    case Received::SevenBit160:
        return DeliverPdu(kDeliverHead, 160, GsmHexEncode(GsmText(160)));
    case Received::EightBit140:
        return DeliverPdu(kDeliverHead8Bit, 140, Latin1HexEncode(GsmText(140)));
    case Received::Ucs2_70:
        return DeliverPdu(kDeliverHeadUcs2, 140, Ucs2HexEncode(Cp1250ToUtf16(PolishText(70))));
    case Received::Concat7Bit153: {
        // Header 050003 with one fill bit: seven septets before the text.
        const std::string ud = GsmHexEncode(std::u16string(7, u'@') + GsmText(153)).substr(12);
        return "07918406010013F0440B918406214365F70000"
               "42101021000040"
               "A0"
               "0500030A0201" +
               ud;
    }
    }
    // Each enumerator returns from the switch, so only a value outside the enum gets here.
    return {};
}

// Today's listing path: the kind from DecodeSmsPdu, then TSMS for sender,
// text and time, and GetConcatInfo for the parts.
void BM_ReceptionOldPath(benchmark::State& state, Received which) {
    const std::string pdu = ReceivedPduHex(which);
    TSmsPdu record;
    for (auto _ : state) {
        DecodeSmsPdu(true, pdu, record);
        // Built anew on each pass, so its construction and destruction are part of the figure.
        TSMS sms;
        sms.ParsePdu(pdu);
        benchmark::DoNotOptimize(sms.GetSender());
        benchmark::DoNotOptimize(Utf16ToCp1250(sms.GetText()));
        benchmark::DoNotOptimize(GetConcatInfo(pdu));
        benchmark::DoNotOptimize(sms.GetTimeStamp());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ReceptionOldPath, SevenBit160, Received::SevenBit160);
BENCHMARK_CAPTURE(BM_ReceptionOldPath, EightBit140, Received::EightBit140);
BENCHMARK_CAPTURE(BM_ReceptionOldPath, Ucs2_70, Received::Ucs2_70);
BENCHMARK_CAPTURE(BM_ReceptionOldPath, Concat7Bit153, Received::Concat7Bit153);

void BM_ReceptionDecode(benchmark::State& state, Received which) {
    const std::string pdu = ReceivedPduHex(which);
    // Reused across passes, so storage the record already holds may serve the next decode.
    ReceivedPdu record;
    for (auto _ : state) {
        DecodeReceivedPdu(pdu, record);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ReceptionDecode, SevenBit160, Received::SevenBit160);
BENCHMARK_CAPTURE(BM_ReceptionDecode, EightBit140, Received::EightBit140);
BENCHMARK_CAPTURE(BM_ReceptionDecode, Ucs2_70, Received::Ucs2_70);
BENCHMARK_CAPTURE(BM_ReceptionDecode, Concat7Bit153, Received::Concat7Bit153);

#ifdef CELLOBLIP_HAVE_GAMMU
// From the same hex: the octets, then the library's frame decoder, which
// fills sender, text (its own UTF-16), time stamp and the parts of the header.
void BM_GammuDecodePduFrame(benchmark::State& state, Received which) {
    const std::string pdu = ReceivedPduHex(which);
    // Two hex digits make one octet. The buffer is allocated once, outside the timed loop.
    std::vector<unsigned char> octets(pdu.size() / 2);
    auto sms = std::make_unique<GSM_SMSMessage>();
    GSM_Debug_Info* debug = GSM_GetGlobalDebug();
    for (auto _ : state) {
        // The hex conversion is timed too, because the decoders this is compared with also start
        // from hex text.
        DecodeHexBin(octets.data(), reinterpret_cast<const unsigned char*>(pdu.data()), pdu.size());
        size_t end = 0;
        // The last argument tells the library that the octets begin with the SMSC address, as
        // these PDUs do.
        if (GSM_DecodePDUFrame(debug, sms.get(), octets.data(), octets.size(), &end, TRUE) !=
            ERR_NONE) {
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            state.SkipWithError("the library could not read the PDU");
            break;
        }
        benchmark::DoNotOptimize(sms.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_GammuDecodePduFrame, SevenBit160, Received::SevenBit160);
BENCHMARK_CAPTURE(BM_GammuDecodePduFrame, EightBit140, Received::EightBit140);
BENCHMARK_CAPTURE(BM_GammuDecodePduFrame, Ucs2_70, Received::Ucs2_70);
BENCHMARK_CAPTURE(BM_GammuDecodePduFrame, Concat7Bit153, Received::Concat7Bit153);
#endif

void BM_BuildSubmit7Bit160(benchmark::State& state) {
    const std::u16string text = GsmText(160);
    for (auto _ : state) {
        // A new encoder on each pass, so setting the number and the text counts as well as
        // building the PDU.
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
        // Passed by reference, so it is set back to 0 on each pass to give every split the same
        // starting state. `lines` is kept between passes.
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
    // PolishText already yields CP1250, which Split passes on as it is; the GSM text above has to
    // be converted first.
    Split(state, PolishText(1000), true);
}
BENCHMARK(BM_SplitUcs2Polish1000)->Unit(benchmark::kMicrosecond);

// A UTF-8 list's text: Cyrillic with an emoji every ten characters, so part
// boundaries keep meeting surrogate pairs.
void BM_Split16CyrillicEmoji1000(benchmark::State& state) {
    std::u16string text;
    while (text.size() < 1000)
        text += u"Привіт, як \U0001F642";
    text.resize(1000);
    std::vector<std::string> lines;
    for (auto _ : state) {
        // Set back to 0 on each pass, as in Split.
        uint8_t reference = 0;
        benchmark::DoNotOptimize(
            SplitSmsText16("+48601234567", text, "bench", 255, false, false, reference, lines));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Split16CyrillicEmoji1000)->Unit(benchmark::kMicrosecond);

} // namespace
