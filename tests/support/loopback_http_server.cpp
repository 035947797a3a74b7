/*
 * Answers HTTP requests on a loopback port from a thread of its own. The worker gathers the bytes
 * of each connection until a request is complete, then checks its signature, records it and takes
 * a reply from the handler, in that order. The owner's other methods run on the test's threads;
 * they share the handler, the secret and the recorded requests with the worker, under mutex_.
 * Construction blocks until the port is known, and destruction until the worker has been deleted
 * on its own thread.
 */
#include "loopback_http_server.h"

#include "wait_until.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <future>
#include <memory>
#include <optional>

namespace celloblip::test {

namespace {

// Header and body count together: a connection whose buffer grows beyond 1,048,576 bytes is
// aborted and that request is not recorded.
constexpr qsizetype kMaxRequestBytes = 1 << 20;

// One lock for all servers of the process, so it outlives the server whose destructor holds it.
std::mutex& StopPostMutex() {
    static std::mutex mutex;
    return mutex;
}

// An unlisted code gets the word "Status"; the number itself is still sent as given.
const char* ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// A complete request at the front of `buffer`, removed from it; nothing while
// it is still incomplete.
std::optional<LoopbackHttpServer::Request> TakeRequest(QByteArray& buffer) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    LoopbackHttpServer::Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0).toStdString();
    request.target = first.value(1).toStdString();
    // Without a Content-Length header the request counts as having no body.
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or with no name before it.
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A repeated header keeps its last value.
        request.headers[name.toStdString()] = value.toStdString();
        if (name == "content-length") length = value.toLongLong();
    }
    // For "POST /a HTTP/1.1", "Content-Length: 2" and the body "hi", headerEnd is 35, so 35 + 4 +
    // 2 = 41 bytes are needed. Until they are there the buffer stays untouched, and the next call
    // parses it again from the start.
    if (buffer.size() < headerEnd + 4 + length) return std::nullopt;
    request.body = buffer.mid(headerEnd + 4, length).toStdString();
    buffer.remove(0, headerEnd + 4 + length);
    return request;
}

} // namespace

// Lives in the server's thread and owns the listening socket.
class LoopbackHttpWorker : public QObject {
public:
    explicit LoopbackHttpWorker(LoopbackHttpServer* owner) : owner_(owner) {
        // Keeps an application-wide proxy from being applied to the listening socket.
        server_.setProxy(QNetworkProxy::NoProxy);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                Serve(socket);
        });
    }

    // Port 0 lets the system choose a free one; a result of 0 means that listening failed.
    std::uint16_t Listen() {
        return server_.listen(QHostAddress::LocalHost, 0) ? server_.serverPort() : 0;
    }

private:
    void Serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Held by the readyRead lambda, so the bytes received so far last as long as the
        // connection's socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > kMaxRequestBytes) {
                socket->abort();
                return;
            }
            while (auto request = TakeRequest(*buffer)) {
                // Comes before Record(), which stores a copy: signatureValid must be set by then.
                // Refused requests are recorded too, but never reach the handler.
                const bool refused = owner_->SignatureRefused(*request);
                owner_->Record(*request);
                const LoopbackHttpServer::Reply reply =
                    refused ? LoopbackHttpServer::Reply::Text("bad signature", 403)
                            : owner_->Answer(*request);
                // Hang wins over close, and both over delayMs. The request is already recorded, so
                // WaitForRequests() counts it although no answer follows.
                if (reply.hang) return;
                if (reply.close) {
                    socket->abort();
                    return;
                }
                QPointer<QTcpSocket> guarded(socket);
                const auto send = [guarded, reply] {
                    if (!guarded) return;
                    QByteArray head =
                        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                        ReasonPhrase(reply.status) +
                        "\r\nContent-Type: " + QByteArray::fromStdString(reply.contentType) +
                        "\r\nContent-Length: " +
                        QByteArray::number(static_cast<qsizetype>(reply.body.size())) +
                        "\r\nConnection: close\r\n";
                    // These follow the fixed headers and do not replace them: a Content-Type given
                    // here would be sent twice.
                    for (const auto& [name, value] : reply.headers)
                        head += QByteArray::fromStdString(name + ": " + value + "\r\n");
                    head += "\r\n";
                    guarded->write(head + QByteArray::fromStdString(reply.body));
                    // Closes only after the pending bytes are written, where abort() would drop
                    // them.
                    guarded->disconnectFromHost();
                };
                // A timer leaves the thread free to serve other connections meanwhile. With the
                // socket as context, it is cancelled if the client disconnects and the socket is
                // deleted.
                if (reply.delayMs > 0)
                    QTimer::singleShot(reply.delayMs, socket, send);
                else
                    send();
                return; // one request per connection
            }
        });
    }

    LoopbackHttpServer* owner_;
    QTcpServer server_;
};

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Reply{}) {}

LoopbackHttpServer::LoopbackHttpServer(Reply reply)
    : LoopbackHttpServer(Handler([reply](const Request&) { return reply; })) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    std::promise<std::uint16_t> listening;
    auto port = listening.get_future();
    QObject::connect(&thread_, &QThread::started, [this, &listening] {
        // Created on the new thread, so that the worker, its listener and the accepted sockets
        // belong to that thread's event loop.
        worker_ = new LoopbackHttpWorker(this);
        listening.set_value(worker_->Listen());
    });
    thread_.start();
    port_ = port.get();
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The worker and its connections go on the server's thread, and the
    // promise orders that before what is freed here: thread checkers do not
    // see the locks behind QThread::wait(), nor those of Qt's event queue,
    // hence also a lock held around the post and taken by the call before it
    // reads its captures.
    // The promise lives on the heap: the server's thread touches nothing on
    // this thread's stack, whose shadow state a child process started with
    // vfork semantics may have written.
    const auto ended = std::make_shared<std::promise<void>>();
    {
        const std::lock_guard post(StopPostMutex());
        QMetaObject::invokeMethod(
            worker_,
            [this, ended] {
                { const std::lock_guard take(StopPostMutex()); }
                // Also closes the listener and the connections still open, such as hanging ones,
                // while their thread still runs.
                delete worker_;
                thread_.quit();
                ended->set_value();
            },
            Qt::QueuedConnection);
    }
    ended->get_future().wait();
    thread_.wait();
}

std::string LoopbackHttpServer::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void LoopbackHttpServer::SetReply(Reply reply) {
    SetHandler([reply](const Request&) { return reply; });
}

void LoopbackHttpServer::SetHandler(Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// A later WaitForRequests() counts from zero again.
void LoopbackHttpServer::ForgetRequests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
    requests_.shrink_to_fit();
}

bool LoopbackHttpServer::WaitForRequests(std::size_t count, int timeoutMs) const {
    // The caller's own message loop keeps running: its timers may be what
    // sends the requests.
    return WaitUntil(
        [&] {
            // Locked for each check only, so the worker can record requests between checks.
            const std::lock_guard lock(mutex_);
            return requests_.size() >= count;
        },
        timeoutMs);
}

LoopbackHttpServer::Reply LoopbackHttpServer::Answer(const Request& request) {
    // The handler is copied under the lock but called without it, so it may itself call SetReply()
    // or Requests(); mutex_ is not recursive. A call under way keeps the old handler when a new
    // one is set.
    Handler handler;
    {
        const std::lock_guard lock(mutex_);
        handler = handler_;
    }
    return handler ? handler(request) : Reply{};
}

// An empty secret turns the check off.
void LoopbackHttpServer::RequireSignature(std::string secret) {
    const std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
}

bool LoopbackHttpServer::SignatureValid(std::string_view target, std::string_view secret,
                                        std::int64_t nowSeconds) {
    const std::size_t query = target.find('?');
    const std::size_t sig = target.rfind("&sig=");
    if (query == std::string_view::npos || sig == std::string_view::npos || sig < query)
        return false;
    // For "/r?id=7&ts=1000&sig=ab" the signed part is "id=7&ts=1000" and the given signature "ab".
    // The bytes are taken as sent, with no percent-decoding.
    const std::string_view signedPart = target.substr(query + 1, sig - query - 1);
    const std::string_view given = target.substr(sig + 5);
    // ts is the last value before sig.
    const std::size_t ts = signedPart.rfind("ts=");
    // The "&" test rejects a name that merely ends in "ts", such as "starts=5".
    if (ts == std::string_view::npos || (ts > 0 && signedPart[ts - 1] != '&')) return false;
    bool ok = false;
    const qint64 stamp =
        QByteArray(signedPart.data() + ts + 3, static_cast<qsizetype>(signedPart.size() - ts - 3))
            .toLongLong(&ok);
    // A ts of 1000 passes while nowSeconds is 700 to 1300. Another parameter after ts makes the
    // number unreadable and fails here too.
    if (!ok || stamp < nowSeconds - 300 || stamp > nowSeconds + 300) return false;
    const QByteArray expected =
        QMessageAuthenticationCode::hash(
            QByteArray(signedPart.data(), static_cast<qsizetype>(signedPart.size())),
            QByteArray(secret.data(), static_cast<qsizetype>(secret.size())),
            QCryptographicHash::Sha256)
            .toHex();
    // toHex() gives lower-case digits, so a signature in upper case does not match.
    return expected == QByteArray(given.data(), static_cast<qsizetype>(given.size()));
}

bool LoopbackHttpServer::SignatureRefused(Request& request) const {
    std::string secret;
    {
        const std::lock_guard lock(mutex_);
        secret = secret_;
    }
    // With no secret set the request passes, yet its signatureValid stays false.
    if (secret.empty()) return false;
    request.signatureValid =
        SignatureValid(request.target, secret, QDateTime::currentSecsSinceEpoch());
    return !request.signatureValid;
}

void LoopbackHttpServer::Record(Request request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

} // namespace celloblip::test
