#pragma once

#include "window_messages.h"

#include <QObject>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Stands in for the main window: collects the window messages posted to it.
namespace celloblip::test {

struct PostedMessage {
    int message;
    std::string text;
    bool operator==(const PostedMessage&) const = default;
};

inline void PrintTo(const PostedMessage& posted, std::ostream* os) {
    *os << "0x" << std::hex << posted.message << std::dec << " \"" << posted.text << '"';
}

class MessageSink : public QObject {
public:
    std::vector<PostedMessage> messages;

    /// Runs the event loop until `count` messages arrived; false at the
    /// deadline.
    bool WaitFor(std::size_t count, int timeoutMs = 5000);

protected:
    bool event(QEvent* event) override;
};

/// Code page 1250 bytes of a UTF-8 text.
std::string Cp(const char* utf8);

/// A loopback URL where nothing listens.
std::string RefusingUrl(const std::string& pathAndQuery);

} // namespace celloblip::test
