/*
 * Reads the headers a modem puts before stored messages, checks whether the next line can be the
 * PDU, and orders messages by arrival. Both header readers split the line with HeaderFields, and
 * the length they return is what PduLineFault expects. Nothing is kept between calls.
 */
#include "stored_sms.h"

#include "text_lines.h"

#include <tuple>

namespace celloblip {

namespace {

// The comma-separated fields after the colon; a quoted field may hold commas.
std::vector<std::string> HeaderFields(std::string_view line, std::string_view prefix) {
    std::vector<std::string> fields;
    const std::string text = Trim(line);
    if (!StartsWith(text, prefix)) return fields;
    std::string field;
    bool quoted = false;
    for (const char c : std::string_view(text).substr(prefix.size())) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            fields.push_back(Trim(field));
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it. A line with the right prefix thus gives at least one
    // field, and an empty result means another kind of line.
    fields.push_back(Trim(field));
    return fields;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

std::optional<StoredSmsHeader> ReadListingHeader(std::string_view line) {
    const auto fields = HeaderFields(line, "+CMGL:");
    if (fields.size() < 2 || fields[0].empty()) return std::nullopt;
    // The length is taken from the end because the name before it may be left out: "3,1,,25" and
    // "3,1,25" both give 25.
    return StoredSmsHeader{fields[0], fields[1], ToIntDef(fields.back(), -1)};
}

std::optional<StoredSmsHeader> ReadReadHeader(std::string_view line) {
    const auto fields = HeaderFields(line, "+CMGR:");
    if (fields.empty() || fields[0].empty()) return std::nullopt;
    return StoredSmsHeader{{}, fields[0], ToIntDef(fields.back(), -1)};
}

bool IsReceivedStatus(const std::string& status) {
    return status == "0" || status == "1";
}

std::string PduLineFault(std::string_view pdu, int length) {
    const std::string text = Trim(pdu);
    if (text.empty()) return "no PDU line";
    for (const char c : text)
        if (!IsHexDigit(c)) return "a line that is no PDU";
    if (text.size() % 2 != 0) return "a PDU line of an odd length";
    // The header counts the TPDU alone; the line holds the service centre
    // in front of it too.
    if (length > 0 && text.size() / 2 < static_cast<std::size_t>(length))
        return "a PDU line shorter than its header says";
    return {};
}

bool ArrivedBefore(const ArrivedSms& a, const ArrivedSms& b) {
    // Whether a stamp exists is compared first. Comparing some pairs by time and others by place
    // could give a circular order, which sorting does not allow.
    const auto key = [](const ArrivedSms& s) {
        return std::make_tuple(s.timeStamp.has_value(), s.timeStamp.value_or(TDateTime{}),
                               s.memoryOrder, s.index);
    };
    return key(a) < key(b);
}

} // namespace celloblip
