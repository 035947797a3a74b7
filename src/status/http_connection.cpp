#include "http_connection.h"

#include <QTcpSocket>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#endif

namespace celloblip {

namespace {

// The answers the endpoint gives, with their reason phrases.
const char* ReasonPhrase(int status) {
    static const std::pair<int, const char*> kReasons[] = {
        {200, "OK"},
        {202, "Accepted"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {411, "Length Required"},
        {413, "Payload Too Large"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
    };
    for (const auto& [code, phrase] : kReasons)
        if (code == status) return phrase;
    return "Unknown";
}

// Bytes read from the socket at once: the socket's own buffer holds no more
// than this either.
constexpr qint64 kReadChunk = 16 * 1024;

} // namespace

QByteArray ReplyBytes(const HttpReply& reply, bool close) {
    QByteArray bytes =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + ReasonPhrase(reply.status) + "\r\n";
    if (!reply.type.isEmpty()) bytes += "Content-Type: " + reply.type + "\r\n";
    for (const auto& [name, value] : reply.fields)
        bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    bytes += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    return bytes + reply.body;
}

HttpConnection::HttpConnection(QTcpSocket* socket, const HttpLimits& limits, Screen screen,
                               Answer answer, QObject* parent)
    : QObject(parent), socket_(socket), limits_(limits), screen_(std::move(screen)),
      answer_(std::move(answer)), client_(socket->peerAddress().toString().toStdString()),
      idleSince_(std::chrono::steady_clock::now()) {
    socket_->setParent(this);
    // Qt reads no more than this ahead of us: a client that sends without
    // end fills its own side, not our memory.
    socket_->setReadBufferSize(kReadChunk);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &HttpConnection::OnDeadline);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::Process);
    connect(socket_, &QTcpSocket::bytesWritten, this, &HttpConnection::Process);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    Arm(limits_.requestTime);
    Process();
}

HttpConnection::~HttpConnection() = default;

std::optional<std::chrono::steady_clock::time_point> HttpConnection::IdleSince() const {
    if (phase_ != Phase::Head) return std::nullopt;
    return idleSince_;
}

void HttpConnection::Drop() {
    phase_ = Phase::Closing;
    deadline_.stop();
    socket_->abort();
    deleteLater();
}

void HttpConnection::Arm(std::chrono::milliseconds time) {
    deadline_.start(time);
}

// Too slow, idle too long, or done lingering: the connection goes.
void HttpConnection::OnDeadline() {
    Drop();
}

void HttpConnection::Process() {
    if (phase_ == Phase::Closing) {
        // What the client still sends is read for nothing, so the answer
        // reaches it before the connection ends (no reset over unread data).
        while (socket_->bytesAvailable() > 0)
            socket_->skip(socket_->bytesAvailable());
        if (!shutDown_ && socket_->bytesToWrite() == 0) {
            shutDown_ = true;
#ifndef Q_OS_WIN
            // Our side ends here; the client's end (or the linger time) ends
            // the connection.
            ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
#else
            socket_->disconnectFromHost();
#endif
        }
        return;
    }
    // Answers the client does not read hold back its next requests.
    while (static_cast<std::size_t>(socket_->bytesToWrite()) <= limits_.maxPendingOutput) {
        const bool more = phase_ == Phase::Head ? TakeHead() : TakeBody();
        if (!more || phase_ == Phase::Closing) return;
    }
}

// True when a head was taken and handled (and there may be more to do).
bool HttpConnection::TakeHead() {
    const qsizetype room = static_cast<qsizetype>(limits_.maxHeadBytes) - buffer_.size();
    if (room > 0) buffer_ += socket_->read(room);
    // A head ends with an empty line; only the bytes new since the last look
    // are searched, so a client sending a byte at a time costs no more.
    const qsizetype from = std::max<qsizetype>(0, scanned_ - 3);
    const bool ended = buffer_.indexOf("\n\r\n", from) >= 0 || buffer_.indexOf("\n\n", from) >= 0;
    scanned_ = buffer_.size();
    if (!ended && buffer_.size() < static_cast<qsizetype>(limits_.maxHeadBytes)) return false;
    const HeadReading reading = ReadRequestHead(
        std::string_view(buffer_.constData(), static_cast<std::size_t>(buffer_.size())),
        limits_.maxHeadBytes);
    switch (reading.state) {
    case HeadReading::State::Incomplete:
        return false;
    case HeadReading::State::TooLarge:
        Send({431,
              R"({"status":"error","reason":"the request head is larger than 16 KB"})",
              "application/json",
              {}},
             true);
        return false;
    case HeadReading::State::Malformed:
        Send({400,
              R"({"status":"error","reason":"not an HTTP/1.x request"})",
              "application/json",
              {}},
             true);
        return false;
    case HeadReading::State::Complete:
        break;
    }
    head_ = reading.head;
    buffer_.remove(0, static_cast<qsizetype>(reading.headBytes));
    scanned_ = 0;
    if (std::optional<HttpReply> refused = screen_(head_, client_)) {
        ++requests_;
        // A body not read leaves nothing to find the next request by.
        const bool bodyLeft = head_.contentLength > 0 || head_.transferCoded;
        Send(*refused, bodyLeft || head_.WantsClose() || requests_ >= limits_.maxRequests);
        return true;
    }
    phase_ = Phase::Body;
    Arm(limits_.requestTime);
    return true;
}

bool HttpConnection::TakeBody() {
    const auto needed = static_cast<qsizetype>(head_.contentLength);
    if (buffer_.size() < needed) buffer_ += socket_->read(needed - buffer_.size());
    if (buffer_.size() < needed) return false;
    const QByteArray body = buffer_.left(needed);
    buffer_.remove(0, needed);
    ++requests_;
    const HttpReply reply = answer_(head_, body, client_);
    Send(reply, head_.WantsClose() || requests_ >= limits_.maxRequests);
    return true;
}

void HttpConnection::Send(const HttpReply& reply, bool close) {
    socket_->write(ReplyBytes(reply, close));
    if (close) {
        StartClosing();
        return;
    }
    phase_ = Phase::Head;
    idleSince_ = std::chrono::steady_clock::now();
    Arm(limits_.requestTime);
}

void HttpConnection::StartClosing() {
    phase_ = Phase::Closing;
    buffer_.clear();
    Arm(limits_.lingerTime);
    Process();
}

} // namespace celloblip
