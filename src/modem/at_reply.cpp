/*
 * Picks text lines out of the events of one AT exchange; blanks are trimmed for comparing and for
 * the first line's value, while the events themselves stay as they came.
 */
#include "at_reply.h"

#include "text_lines.h"

namespace celloblip {

std::string AtReply::FirstLine() const {
    for (const AtEvent& event : events)
        if (const std::string line = Trim(event.line); !line.empty()) return line;
    return {};
}

AtEvents EventsStartingWith(const AtEvents& events, std::string_view prefix) {
    AtEvents found;
    for (const AtEvent& event : events)
        if (StartsWith(Trim(event.line), std::string(prefix))) found.push_back(event);
    return found;
}

std::vector<std::string> LinesOf(const AtEvents& events) {
    std::vector<std::string> lines;
    for (const AtEvent& event : events) {
        lines.push_back(event.line);
        // An event marked withPdu whose PDU is empty gives its header alone.
        if (event.withPdu && !event.pdu.empty()) lines.push_back(event.pdu);
    }
    return lines;
}

} // namespace celloblip
