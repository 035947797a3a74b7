// The splitter with arbitrary texts and options: it must end, and every part
// must fit one SMS and read back as a stored SUBMIT. With option bits 64 and
// 128 both set the bytes are 16-bit units for the 16-bit splitter, whose parts must also give
// the text back exactly when joined.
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
    if ((options & 0xC0) == 0xC0) {
        std::u16string text16;
        for (size_t i = 2; i + 1 < size; i += 2)
            text16.push_back(static_cast<char16_t>(data[i] << 8 | data[i + 1]));
        int parts16 = 0;
        try {
            parts16 = SplitSmsText16(number, text16, "", 255, options & 4, options & 16, reference,
                                     lines);
        } catch (const EncodeError&) {
            return 0;
        }
        if (parts16 == 0) return 0;
        std::u16string joined;
        for (const std::string& line : lines) {
            const SendQueueLine fields = ParseSendQueueLine(line);
            if (std::stoi(fields.tpduLength) > 154) std::abort();
            joined += fields.text16;
        }
        if (joined != text16) std::abort();
        return 0;
    }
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
