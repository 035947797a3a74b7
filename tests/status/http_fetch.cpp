/*
 * Gives tests two ways to talk to an HTTP server: Fetch makes one whole request through Qt's
 * network classes, while RawClient sends chosen bytes over a TCP socket and picks the answers
 * apart itself. RawClient needs Connect first; what it reads then gathers in received_, which
 * Statuses parses from the start each time.
 */
#include "http_fetch.h"

#include "wait_until.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace celloblip::test {

HttpAnswer Fetch(const QString& method, const QString& url,
                 const std::map<std::string, std::string>& headers, const QByteArray& body,
                 int timeoutMs) {
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    std::unique_ptr<QNetworkReply> reply(
        manager->sendCustomRequest(request, method.toLatin1(), body));
    HttpAnswer answer;
    if (!WaitUntil([&] { return reply->isFinished(); }, timeoutMs)) {
        // After a timeout the answer goes back as it was constructed, with nothing filled in.
        reply->abort();
        return answer;
    }
    // Without an HTTP response, as when the connection is refused, the attribute is empty and the
    // status becomes 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    // Names are stored in lower case, so they must be looked up that way.
    for (const auto& [name, value] : reply->rawHeaderPairs())
        answer.headers[name.toLower().toStdString()] = value.toStdString();
    return answer;
}

bool RawClient::Connect(quint16 port, const QHostAddress& from, int timeoutMs) {
    // The local address must be bound before connecting; a null one leaves the choice to the
    // system.
    if (!from.isNull() && !socket_.bind(from)) return false;
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return WaitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; },
                     timeoutMs);
}

bool RawClient::Send(const QByteArray& bytes) {
    if (socket_.state() != QAbstractSocket::ConnectedState) return false;
    // True means the socket took all the bytes into its buffer, not that they have been sent.
    return socket_.write(bytes) == bytes.size();
}

QByteArray RawClient::Received() {
    received_ += socket_.readAll();
    return received_;
}

// Answer after answer: a head, then as many bytes as its Content-Length.
std::vector<int> RawClient::Statuses() {
    std::vector<int> statuses;
    const QByteArray all = Received();
    qsizetype at = 0;
    while (all.mid(at, 7) == "HTTP/1.") {
        const qsizetype headEnd = all.indexOf("\r\n\r\n", at);
        if (headEnd < 0) break;
        const QByteArray head = all.mid(at, headEnd - at).toLower();
        const qsizetype length = head.indexOf("content-length:");
        // No Content-Length counts as no body. The value starts after the 15 characters of name
        // and colon; if this is the last header, no \r follows it, the count turns negative and
        // mid returns the rest.
        const qsizetype bodyBytes =
            length < 0 ? 0
                       : head.mid(length + 15, head.indexOf('\r', length) - length - 15)
                             .trimmed()
                             .toLongLong();
        // An answer whose body is still arriving is not counted yet.
        if (all.size() < headEnd + 4 + bodyBytes) break;
        statuses.push_back(all.mid(at + 9, 3).toInt());
        at = headEnd + 4 + bodyBytes;
    }
    return statuses;
}

bool RawClient::WaitForAnswers(int count, int timeoutMs) {
    return WaitUntil([&] { return static_cast<int>(Statuses().size()) >= count; }, timeoutMs);
}

bool RawClient::WaitForClose(int timeoutMs) {
    return WaitUntil(
        [this] {
            // Bytes that have arrived go into received_ before the state is asked, so they stay
            // available to Statuses after the close.
            Received();
            return Closed();
        },
        timeoutMs);
}

} // namespace celloblip::test
