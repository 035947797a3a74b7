#pragma once

#include "forward_outbox.h"

#include <string>

// A row of the store's outbox as the line an old outbox file had for it, so
// tests compare rows with what they wrote.
namespace celloblip::test {

inline std::string LineOf(const OutboxRow& row) {
    using Kind = ForwardOutbox::Kind;
    switch (static_cast<Kind>(row.kind)) {
    case Kind::Forward:
        return FormatOutboxLine(ForwardOf(row.report));
    case Kind::Blip:
        return FormatBlipLine({row.report.caller, row.report.ownNumber});
    case Kind::Outcome:
        return FormatOutcomeLine(row.report.query);
    case Kind::Ussd:
        return FormatUssdLine(row.report.query);
    case Kind::Event: // no old file had events
    case Kind::Unreadable:
        break;
    }
    return row.report.line;
}

} // namespace celloblip::test
