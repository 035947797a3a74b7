#pragma once

#include "call_log.h"
#include "cp1250.h"
#include "gateway.h"

#include <QTemporaryDir>

#include <chrono>
#include <string>

// What the tests of the gateway core (alone, with its endpoint or in its
// window) share.
namespace celloblip::test {

/// The call log as UTF-8, one entry a line, for test messages and searches.
inline std::string CallLogText(const CallLog& log) {
    std::string text;
    for (const CallLogEntry& entry : log.Entries())
        text += Cp1250ToUtf8(entry.text) + "\n";
    return text;
}

/// A core kept inside `dir`: no time synchronisation, no system ports asked,
/// failed reports tried again after 200 ms.
template <class Options = GatewayOptions> Options QuietCoreOptions(const QTemporaryDir& dir) {
    Options options;
    options.startTimeSync = false;
    options.outboxPath = dir.filePath(QStringLiteral("outbox.txt"));
    options.dataFolder = dir.filePath(QStringLiteral("data"));
    options.outboxRetry = std::chrono::milliseconds(200);
    options.listSystemPorts = false;
    return options;
}

} // namespace celloblip::test
