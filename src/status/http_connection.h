#pragma once

#include "http_request_head.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;

// One client connection of the endpoint: it reads a request's head, lets the
// server refuse it before any of its body is read, reads a body of the size
// the head gave, hands the request over and writes the answer. It holds a
// bounded number of bytes, closes a connection that stays idle, sends too
// slowly or has had its share of requests, and closes after the answer what
// HTTP/1.0 or "Connection: close" asks it to.
namespace celloblip {

/// One answer of the endpoint.
struct HttpReply {
    int status = 200;
    QByteArray body;
    QByteArray type; // Content-Type; none when empty
    std::vector<std::pair<QByteArray, QByteArray>> fields;
};

/// The bytes of an answer: status line, fields, Content-Length, Connection
/// and the body.
QByteArray ReplyBytes(const HttpReply& reply, bool close);

/// What a connection may take and how long it may take it.
struct HttpLimits {
    std::size_t maxHeadBytes = 16 * 1024;
    std::chrono::milliseconds requestTime{10000}; // a head (or a body) within this
    int maxRequests = 100;                        // per connection
    std::size_t maxPendingOutput = 256 * 1024;    // unread answers before reading stops
    std::chrono::milliseconds lingerTime{2000};   // reading what a closed client still sends
};

class HttpConnection final : public QObject {
public:
    /// A reply to send at once, without the body, or nothing to read it.
    using Screen =
        std::function<std::optional<HttpReply>(const HttpRequestHead&, const std::string& client)>;
    using Answer = std::function<HttpReply(const HttpRequestHead&, const QByteArray& body,
                                           const std::string& client)>;

    /// Takes `socket` over (it becomes this object's child).
    HttpConnection(QTcpSocket* socket, const HttpLimits& limits, Screen screen, Answer answer,
                   QObject* parent);
    ~HttpConnection() override;

    /// Since when it waits for the head of its next request (idle, or a
    /// client sending it slowly); nothing while a body is read or it closes.
    std::optional<std::chrono::steady_clock::time_point> IdleSince() const;
    /// Closes it now, as for a client that is gone.
    void Drop();

private:
    enum class Phase { Head, Body, Closing };

    void Process();
    bool TakeHead();
    bool TakeBody();
    void Send(const HttpReply& reply, bool close);
    void StartClosing();
    void Arm(std::chrono::milliseconds time);
    void OnDeadline();

    QTcpSocket* socket_;
    HttpLimits limits_;
    Screen screen_;
    Answer answer_;
    std::string client_;
    Phase phase_ = Phase::Head;
    QByteArray buffer_;
    qsizetype scanned_ = 0;
    HttpRequestHead head_;
    int requests_ = 0;
    std::chrono::steady_clock::time_point idleSince_;
    QTimer deadline_;
    bool shutDown_ = false;
};

} // namespace celloblip
