#pragma once

#include "call_log.h"
#include "cp1250.h"

#include <string>

namespace celloblip::test {

/// The call log as UTF-8, one entry a line, for test messages and searches.
inline std::string CallLogText(const CallLog& log) {
    std::string text;
    for (const CallLogEntry& entry : log.Entries())
        text += Cp1250ToUtf8(entry.text) + "\n";
    return text;
}

} // namespace celloblip::test
