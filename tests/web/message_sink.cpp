/*
 * Stores the window messages that reach event(), in order of arrival, so that WaitFor() can run
 * the event loop until there are enough.
 */
#include "message_sink.h"

#include "cp1250.h"
#include "wait_until.h"

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

namespace celloblip::test {

bool MessageSink::WaitFor(std::size_t count, int timeoutMs) {
    return WaitUntil([&] { return messages.size() >= count; }, timeoutMs);
}

bool MessageSink::event(QEvent* event) {
    // 0 means some other event, which goes to QObject; this check is what makes the cast below
    // valid.
    if (WindowMessage::MessageOf(*event) == 0) return QObject::event(event);
    const auto& message = static_cast<const WindowMessage&>(*event);
    messages.push_back({message.Message(), message.Text()});
    return true;
}

std::string Cp(const char* utf8) {
    return Utf16ToCp1250(QString::fromUtf8(utf8).toStdU16String());
}

std::string RefusingUrl(const std::string& pathAndQuery) {
    // A port that was free a moment ago; nothing binds loopback ports here.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    // Closing before the return is what makes a connection to this port fail.
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port) + pathAndQuery;
}

} // namespace celloblip::test
