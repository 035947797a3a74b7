// The splitter with arbitrary texts and options: it must end, and every part
// must fit one SMS and read back as a stored SUBMIT.
#include "codec_errors.h"
#include "sms_pdu.h"
#include "sms_splitter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace celloblip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char* const kNumbers[] = {"+48601234567", "601234567", "112",
                                           "+48601234567890123456"};
    const unsigned options = data[0];
    const std::string number = kNumbers[data[1] % 4];
    const int mergeMax = 2 + static_cast<int>(options & 3);
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<std::string> lines;
    uint8_t reference = data[1];
    const int parts = SplitSmsText(number, text, "mk", mergeMax, options & 4, options & 8,
                                   options & 16, reference, lines);
    if (parts == 0) return 0;
    if (lines.size() < static_cast<size_t>(parts)) std::abort();
    for (const std::string& line : lines) {
        const SendQueueLine fields = ParseSendQueueLine(line);
        if (std::stoi(fields.tpduLength) > 154) std::abort();
        TSMS sms;
        sms.ParsePdu(fields.pdu);
        if (!sms.IsSubmit || sms.TpduLength != std::stoi(fields.tpduLength)) std::abort();
        if (sms.GetText() == u"(Decoding Error)") std::abort();
    }
    return 0;
}
