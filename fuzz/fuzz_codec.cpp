// Everything that reads text from the radio network or the modem, fed with
// arbitrary bytes. Only the documented errors may come out; anything else
// (another exception, a sanitizer report, a hang) is a finding.
#include "charsets.h"
#include "codec_errors.h"
#include "cp1250.h"
#include "reply_fields.h"
#include "sms_pdu.h"
#include "sms_splitter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

using namespace celloblip;

namespace {

template <typename Error, typename Call> void Tolerate(Call call) {
    try {
        call();
    } catch (const Error&) {
    }
}

void DecodePdu(const std::string& pdu) {
    // The one decode never throws, and where it read everything it agrees
    // with the readers it replaces.
    const ReceivedPdu received = DecodeReceivedPdu(pdu);
    TSMS sms;
    sms.ParsePdu(pdu);
    const std::string sender = sms.GetSender();
    const std::u16string text = sms.GetText();
    Tolerate<ConvertError>([&] { sms.GetTimeStamp(); });
    const ConcatInfo concat = GetConcatInfo(pdu);
    if (received.kind == ReceivedPduKind::Deliver && !received.damaged &&
        (received.address != sender || received.text != Utf16ToCp1250(text) ||
         received.concat.reference != concat.reference || received.concat.total != concat.total ||
         received.concat.sequence != concat.sequence))
        std::abort();
    // The code page 1250 text is the 16-bit one as that code page holds it,
    // and ReceivedText16 reads the same 16-bit text.
    std::string narrow;
    ReceivedTextToCp1250(received.text16, narrow);
    if (narrow != received.text) std::abort();
    if (received.kind == ReceivedPduKind::Deliver && !received.damaged) {
        const std::optional<std::u16string> wide = ReceivedText16(pdu);
        if (wide && *wide != received.text16) std::abort();
    }
    TSmsPdu record;
    Tolerate<ConvertError>([&] { DecodeSmsPdu(true, pdu, record); });
    Tolerate<ConvertError>([&] { DecodeSmsPdu(false, pdu, record); });
    Tolerate<ConvertError>([&] { DecodePduTime(pdu); });
    DecodeAddress(pdu);
    GsmHexDecode(pdu);
    Tolerate<ConvertError>([&] { Latin1HexDecode(pdu); });
    Tolerate<ConvertError>([&] { Ucs2HexDecode(pdu); });
}

void ReadReply(const std::string& reply) {
    const std::u16string text = Cp1250ToUtf16(reply);
    for (int n = 0; n < 8; ++n)
        Tolerate<AbortError>([&] { ReplyField(text, n); });
    Tolerate<AbortError>([&] { SignalPercent(reply); });
    Tolerate<AbortError>([&] { BatteryReply(reply); });
    Tolerate<AbortError>([&] { ParseSendQueueLine(reply); });
    UnescapePartText(reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        SetPduMessageHook([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    DecodePdu(input);
    ReadReply(input);
    return 0;
}
