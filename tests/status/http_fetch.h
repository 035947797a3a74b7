#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

#include <map>
#include <string>
#include <vector>

// One HTTP request of a test to a server on loopback, waited for with a
// deadline while the calling thread's message loop runs.
namespace celloblip::test {

struct HttpAnswer {
    int status = 0; // 0: no answer
    QByteArray body;
    std::map<std::string, std::string> headers; // names in lower case
    /// A header's value; empty when it is missing.
    std::string Header(const std::string& lowerCaseName) const {
        const auto it = headers.find(lowerCaseName);
        return it == headers.end() ? std::string() : it->second;
    }
};

HttpAnswer Fetch(const QString& method, const QString& url,
                 const std::map<std::string, std::string>& headers = {},
                 const QByteArray& body = {}, int timeoutMs = 15000);

/// A client speaking raw bytes to a server on loopback, for what a library
/// client never sends: a head alone, a body that never ends, a byte at a
/// time, nothing at all. The calling thread's message loop runs while it
/// waits.
class RawClient {
public:
    /// Connects to 127.0.0.1:`port`, from `from` when given (another
    /// loopback address is another client); false when it did not connect.
    bool Connect(quint16 port, const QHostAddress& from = {}, int timeoutMs = 5000);
    /// Writes `bytes`; false when the connection is gone.
    bool Send(const QByteArray& bytes);
    /// Until `count` answers (status lines) have come or the time passed.
    bool WaitForAnswers(int count, int timeoutMs);
    /// Until the server closed the connection or the time passed.
    bool WaitForClose(int timeoutMs);
    /// Bytes written but not yet sent.
    qint64 Pending() const { return socket_.bytesToWrite(); }
    /// Everything received so far.
    QByteArray Received();
    /// The status codes of the answers received so far, in order.
    std::vector<int> Statuses();
    bool Closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }

private:
    QTcpSocket socket_;
    QByteArray received_;
};

} // namespace celloblip::test
