/*
 * Answers HTTP requests on loopback with plain-text bodies: a bare OK, the queued SMS lines or the
 * current time. A connection gathers its request head over as many readyRead signals as it takes;
 * serve() then lets answer() choose status and body, writes one response and disconnects. offer()
 * queues encoded lines in listed_, and the next list request drains them through takeListAnswer().
 * Each GET that reaches answer(), a 404 included, is also told through requestServed; other
 * methods and malformed heads are not.
 */
#include "script_server.h"

#include "cp1250.h"
#include "url_encoding.h"

#include <QDateTime>
#include <QTcpSocket>

namespace celloblip::demo {

namespace {

// A request head larger than this is no script request.
constexpr qsizetype kMaxHead = 16 * 1024;

QString FromCp1250(std::string_view text) {
    return QString::fromStdU16String(Cp1250ToUtf16(std::string(text)));
}

std::string ToCp1250(const QString& text) {
    return Utf16ToCp1250(text.toStdU16String());
}

QByteArray Path(const QByteArray& target) {
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

const char* ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Bad Request";
    }
}

} // namespace

QString DescribeRequest(const QByteArray& target) {
    const qsizetype mark = target.indexOf('?');
    QString text = QString::fromLatin1(Path(target).mid(1));
    if (mark < 0) return text;
    QStringList fields;
    // Everything after the first "?" is the query, a second "?" included.
    for (const QByteArray& pair : target.mid(mark + 1).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray name = equals < 0 ? pair : pair.left(equals);
        const QByteArray raw = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // A value that DecodeUrlValue gives no result for is shown as it arrived instead of being
        // dropped.
        const auto value = DecodeUrlValue(std::string_view(raw.constData(), raw.size()));
        fields << QString::fromLatin1(name) + QLatin1Char('=') +
                      (value ? FromCp1250(*value) : QString::fromLatin1(raw));
    }
    return text + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
}

ScriptServer::ScriptServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // deleteLater, not delete: the signal comes from the socket itself, which must outlive
            // the handlers still running.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

bool ScriptServer::listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

QString ScriptServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

QString ScriptServer::offer(const OfferedSms& sms) {
    // Number and text go into one arg() call, so a "%1" inside the SMS text is not taken for a
    // placeholder. A first offer of "Hi" to 600 with the defaults gives "1;0;0;1;600;Hi".
    const QString line = QStringLiteral("%1;%2;%3;%4;%5;%6")
                             .arg(nextId_++)
                             .arg(sms.device)
                             .arg(sms.flash ? 1 : 0)
                             .arg(sms.polishLetters ? 1 : 0)
                             .arg(QString::fromStdString(sms.number), sms.text);
    listed_.push_back(ToCp1250(line));
    return line;
}

QByteArray ScriptServer::takeListAnswer() {
    QByteArray body;
    for (const std::string& line : listed_)
        body += QByteArray::fromStdString(line) + "\r\n";
    listed_.clear();
    return body;
}

// One request per connection: read the head, answer, close.
void ScriptServer::serve(QTcpSocket* socket) {
    // readyRead can fire again after the response is written and before the socket is gone;
    // without this mark the request would be answered twice.
    if (socket->property("answered").toBool()) return;
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    // An unfinished head is parked on the socket until more arrives. At 16384 bytes without a
    // blank line the wait ends, and the request falls through to status 400.
    if (end < 0 && head.size() < kMaxHead) {
        socket->setProperty("head", head);
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    int status = 400;
    QByteArray body;
    // A request line must split into exactly three parts, method, target and version; otherwise
    // answer() is not called and status stays 400.
    if (end >= 0 && requestLine.size() == 3) body = answer(requestLine[0], requestLine[1], status);
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) +
                  "\r\nContent-Type: text/plain; charset=windows-1250\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Qt sends the data still waiting to be written before it closes the connection, so the
    // response is not cut off.
    socket->disconnectFromHost();
}

QByteArray ScriptServer::answer(const QByteArray& method, const QByteArray& target, int& status) {
    if (method != "GET") {
        status = 405;
        return {};
    }
    const QByteArray path = Path(target);
    status = 200;
    QByteArray body;
    QString note;
    if (path == kBlipPath || path == kForwardPath) {
        body = "OK";
    } else if (path == kListPath) {
        // Taking the list empties it, so the note below is built from body; a second call would
        // return nothing.
        body = takeListAnswer();
        const qsizetype count = body.count('\n');
        note = count == 0 ? QStringLiteral(" -> nothing new")
                          : QStringLiteral(" -> %1 SMS to send: ").arg(count) +
                                FromCp1250(body.trimmed().replace("\r\n", " | ").toStdString());
    } else if (path == kTimePath) {
        body =
            "sync_time:" +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        note = QStringLiteral(" -> ") + QString::fromLatin1(body);
    } else {
        status = 404;
        note = QStringLiteral(" -> 404");
    }
    emit requestServed(DescribeRequest(target) + note);
    return body;
}

} // namespace celloblip::demo
