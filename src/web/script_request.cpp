#include "script_request.h"

#include "cp1250.h"
#include "request_signing.h"
#include "script_url.h"
#include "text_trim.h"
#include "tls_failure.h"
#include "window_messages.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>

namespace celloblip {

namespace {

// Scripts answer with a list of SMS at most; an answer far beyond any list
// is a fault of the script, not something to keep in memory.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
// How many time limits a request may wait for its turn in the network layer.
constexpr int kQueuedLimits = 4;

QPointer<QNetworkAccessManager> gMainThreadManager;

// Runs inside the application's destructor while the application is still
// whole: a TLS connection closed later, in its own teardown, finds no
// application.
void DeleteMainThreadManager() {
    delete gMainThreadManager.data();
}

// One manager per thread, shared by every request made on it (connections
// and TLS sessions are reused); on the main thread it ends with the
// application.
QNetworkAccessManager& Network() {
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager;
        QCoreApplication* application = QCoreApplication::instance();
        if (application != nullptr && application->thread() == QThread::currentThread()) {
            gMainThreadManager = manager;
            qAddPostRoutine(DeleteMainThreadManager);
        } else {
            QObject::connect(QThread::currentThread(), &QThread::finished, manager.data(),
                             &QObject::deleteLater);
        }
    }
    return *manager;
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
    : QObject(&Network()), replyWindow_(replyWindow), fullUrl_(JoinScriptQuery(scriptUrl, query)),
      loggedUrl_(LoggedScriptUrl(scriptUrl, query)),
      timeout_(timeout > std::chrono::milliseconds::zero() ? timeout : kDefaultScriptTimeout) {
    deadline_.setSingleShot(true);
}

ScriptRequest::~ScriptRequest() = default;

void ScriptRequest::Send() {
    Dispatch(nullptr);
}

void ScriptRequest::SendPost(const PostBody& post) {
    Dispatch(&post);
}

void ScriptRequest::Dispatch(const PostBody* post) {
    // A posted body carries its signature in its headers, over the body.
    const QUrl url = post ? RequestUrl(fullUrl_) : SignedRequestUrl(RequestUrl(fullUrl_));
    if (url.isEmpty()) {
        // Reported like any failed request, and never from inside Start().
        QMetaObject::invokeMethod(
            this, [this] { Complete(false); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      post ? post->contentType
                           : QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (post)
        for (const auto& [name, value] : post->headers)
            request.setRawHeader(name, value);
    // Every request stands alone, as with a client of its own: the shared
    // manager neither sends nor keeps cookies.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    reply_ = post ? Network().post(request, post->body) : Network().get(request);
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        body_ += reply_->readAll();
        if (body_.size() > kMaxAnswerBytes) {
            tooLong_ = true;
            reply_->abort();
        }
    });
    // The certificate's faults come before the reply ends as failed.
    connect(reply_, &QNetworkReply::sslErrors, this,
            [this](const QList<QSslError>& errors) { tlsFailure_ = TlsFailureReason(errors); });
    connect(reply_, &QNetworkReply::finished, this,
            [this] { Complete(reply_->error() == QNetworkReply::NoError && !tooLong_); });
    connect(&deadline_, &QTimer::timeout, reply_, &QNetworkReply::abort);
    // The time limit is for the request's own exchange: a request the
    // network layer holds back (six at a time per host) has not started, and
    // giving it up would send again what the script may have handled. Its
    // clock starts when its connection starts or the request goes out on a
    // connection already open; a request that never gets there is bounded
    // by a few limits.
    auto startClock = [this] {
        if (!exchangeStarted_) deadline_.start(timeout_);
        exchangeStarted_ = true;
    };
    connect(reply_, &QNetworkReply::socketStartedConnecting, this, startClock);
    connect(reply_, &QNetworkReply::requestSent, this, startClock);
    deadline_.start(timeout_ * kQueuedLimits);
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
    if (reply_) {
        if (ok) body_ += reply_->readAll();
        reply_->disconnect(this);
        reply_->deleteLater();
    }
    Finished(ok, ok ? body_.toStdString() : std::string());
    deleteLater();
}

} // namespace celloblip
