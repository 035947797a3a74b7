#include "script_request.h"

#include "cp1250.h"
#include "http_response_reader.h"
#include "request_signing.h"
#include "script_url.h"
#include "text_trim.h"
#include "tls_failure.h"
#include "window_messages.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

namespace celloblip {

namespace {

// Scripts answer with a list of SMS at most; an answer far beyond any list
// is a fault of the script, not something to keep in memory.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
// Redirects followed for one request (a script moved to https, say).
constexpr int kMaxRedirects = 5;

QPointer<QObject> gMainThreadOwner;

// Runs inside the application's destructor while the application is still
// whole: requests still running end with it, their connections closed.
void DeleteMainThreadOwner() {
    delete gMainThreadOwner.data();
}

// The parent of every request made on a thread, so none outlives the
// application (or its thread) when it ends with requests under way.
QObject& RequestOwner() {
    thread_local QPointer<QObject> owner;
    if (!owner) {
        owner = new QObject;
        QCoreApplication* application = QCoreApplication::instance();
        if (application != nullptr && application->thread() == QThread::currentThread()) {
            gMainThreadOwner = owner;
            qAddPostRoutine(DeleteMainThreadOwner);
        } else {
            QObject::connect(QThread::currentThread(), &QThread::finished, owner.data(),
                             &QObject::deleteLater);
        }
    }
    return *owner;
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "GET /path?query HTTP/1.1" (or a POST of a body) and the fields a script
// may look at. The connection ends with the answer.
QByteArray RequestBytes(const QUrl& url, const ScriptRequest::PostBody* post) {
    QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) target.prepend('/');
    QUrl authority = url;
    authority.setUserInfo({});
    QByteArray bytes =
        (post ? "POST " : "GET ") + target +
        " HTTP/1.1\r\nHost: " + authority.authority(QUrl::FullyEncoded).toLatin1() +
        "\r\nContent-Type: " +
        (post ? post->contentType : QByteArrayLiteral("application/x-www-form-urlencoded")) +
        "\r\nUser-Agent: CelloBlip\r\nConnection: close\r\n";
    if (post) {
        bytes += "Content-Length: " + QByteArray::number(post->body.size()) + "\r\n";
        for (const auto& [name, value] : post->headers)
            bytes += name + ": " + value + "\r\n";
    }
    if (!url.userName().isEmpty())
        bytes += "Authorization: Basic " +
                 (url.userName(QUrl::FullyDecoded) + ':' + url.password(QUrl::FullyDecoded))
                     .toUtf8()
                     .toBase64() +
                 "\r\n";
    return bytes + "\r\n" + (post ? post->body : QByteArray());
}

} // namespace

ScriptResult SplitScriptResult(std::string_view text) {
    text = TrimControls(text);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {std::string(TrimBlanks(text)), {}};
    return {std::string(TrimBlanks(text.substr(0, colon))),
            std::string(TrimBlanks(text.substr(colon + 1)))};
}

bool IsScriptConfigured(std::string_view url) {
    return url != "127.0.0.1" && !TrimControls(url).empty();
}

QUrl RequestUrl(std::string_view fullUrl) {
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QString text = QString::fromStdU16String(Cp1250ToUtf16(fullUrl));
    // Users write the server and script without a scheme ("host/blip.php").
    if (!kScheme.match(text).hasMatch()) text.prepend(QStringLiteral("http://"));
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

ScriptRequest::ScriptRequest(QObject* replyWindow, std::string_view scriptUrl,
                             std::string_view query, std::chrono::milliseconds timeout)
    : QObject(&RequestOwner()), replyWindow_(replyWindow),
      fullUrl_(JoinScriptQuery(scriptUrl, query)), loggedUrl_(LoggedScriptUrl(scriptUrl, query)),
      timeout_(timeout > std::chrono::milliseconds::zero() ? timeout : kDefaultScriptTimeout),
      maxAnswerBytes_(kMaxAnswerBytes) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { Complete(false); });
}

ScriptRequest::~ScriptRequest() = default;

void ScriptRequest::SendPost(const PostBody& post) {
    post_ = post;
    posting_ = true;
    Send();
}

void ScriptRequest::Send() {
    // A posted body carries its signature in its headers, over the body.
    const QUrl url = posting_ ? RequestUrl(fullUrl_) : SignedRequestUrl(RequestUrl(fullUrl_));
    if (url.isEmpty()) {
        // Reported like any failed request, and never from inside Start().
        QMetaObject::invokeMethod(
            this, [this] { Complete(false); }, Qt::QueuedConnection);
        return;
    }
    // The time limit is for the whole request, redirects included; the
    // connection is its own, so its clock starts with it.
    deadline_.start(timeout_);
    Connect(url);
}

void ScriptRequest::Connect(const QUrl& url) {
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    url_ = url;
    reader_ = std::make_unique<HttpResponseReader>(static_cast<std::size_t>(maxAnswerBytes_));
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QByteArray request = RequestBytes(url, posting_ ? &post_ : nullptr);
    const auto port = static_cast<quint16>(url.port(tls ? 443 : 80));
    if (tls) {
        auto* socket = new QSslSocket(this);
        socket_ = socket;
        // The certificate's faults come before the connection fails.
        connect(socket, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError>& errors) { tlsFailure_ = TlsFailureReason(errors); });
        connect(socket, &QSslSocket::encrypted, this, [this, request] { socket_->write(request); });
        socket->connectToHostEncrypted(url.host(), port);
    } else {
        socket_ = new QTcpSocket(this);
        connect(socket_, &QTcpSocket::connected, this,
                [this, request] { socket_->write(request); });
        socket_->connectToHost(url.host(), port);
    }
    connect(socket_, &QTcpSocket::readyRead, this, &ScriptRequest::Read);
    connect(socket_, &QTcpSocket::disconnected, this, &ScriptRequest::Closed);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A server that closes after its answer ends a body read to the end.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            Closed();
            return;
        }
        Complete(false);
    });
}

void ScriptRequest::Read() {
    if (!socket_ || completed_) return;
    const QByteArray bytes = socket_->readAll();
    if (reader_->Feed(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) !=
        HttpResponseReader::State::Reading)
        Answered();
}

void ScriptRequest::Closed() {
    if (!socket_ || completed_) return;
    Read();
    if (completed_ || reader_->Current() != HttpResponseReader::State::Reading) return;
    reader_->Finish();
    Answered();
}

// The answer is whole (or failed): a redirect is followed, anything else is
// the outcome.
void ScriptRequest::Answered() {
    if (completed_) return;
    const HttpResponseReader& reader = *reader_;
    if (reader.Current() != HttpResponseReader::State::Done) {
        tooLong_ = reader.TooLong();
        Complete(false);
        return;
    }
    // A posted body is not carried along a redirect: only 2xx delivers it.
    if (!posting_ && IsRedirect(reader.Status()) && !reader.Location().empty() &&
        redirects_ < kMaxRedirects) {
        const QUrl next = url_.resolved(QUrl(QString::fromStdString(reader.Location())));
        const QString scheme = next.scheme().toLower();
        // Never from https down to plain http.
        const bool downgrade =
            url_.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https");
        if (next.isValid() && !next.host().isEmpty() && !downgrade &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
            ++redirects_;
            Connect(next);
            return;
        }
    }
    Complete(reader.Status() >= 200 && reader.Status() < 300);
}

std::string ScriptRequest::FailureText() const {
    std::string text = std::string(kScriptErrorMark) + loggedUrl_;
    if (!tlsFailure_.empty())
        text += std::string(kScriptReasonMark) + tlsFailure_ +
                Utf8ToCp1250("; sprawdź certyfikat serwera skryptu");
    return text;
}

void ScriptRequest::Post(int message, std::string text) const {
    PostWindowMessage(replyWindow_, message, std::move(text));
}

void ScriptRequest::Complete(bool ok) {
    if (completed_) return;
    completed_ = true;
    deadline_.stop();
    if (reader_) httpStatus_ = reader_->Status();
    if (!ok) {
        if (socket_ && socket_->error() != QAbstractSocket::UnknownSocketError)
            errorText_ = socket_->errorString().toStdString();
        else if (tooLong_)
            errorText_ = "the answer is longer than the bound";
        else if (httpStatus_ == 0)
            errorText_ = "no answer within the time limit";
    }
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    Finished(ok, ok ? reader_->Body() : std::string());
    deleteLater();
}

} // namespace celloblip
