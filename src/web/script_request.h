#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTcpSocket;

// The one request mechanism behind the script request kinds: a GET of a
// script URL plus a query (or a POST of a body, for the event webhook) on a
// connection of its own, run asynchronously on
// the calling thread, with a time limit for the whole request.
namespace celloblip {

/// The time limit of a script request unless the window passes another
/// (setting "http_timeout_s").
inline constexpr std::chrono::milliseconds kDefaultScriptTimeout = std::chrono::seconds(30);

/// The mark in front of the full URL in a failed request's outcome (three
/// blanks at its end).
inline constexpr std::string_view kScriptErrorMark = "ERROR!   ";
/// Between a failed request's URL and the reason it was refused.
inline constexpr std::string_view kScriptReasonMark = " ---> ";

/// The tags in front of the outcomes the window acts on.
inline constexpr std::string_view kCello2PhpTag = "CELLO2PHP";
inline constexpr std::string_view kPhp2CelloTag = "PHP2CELLO";

/// A WM_SCRIPT_RESULT text taken apart by the window.
struct ScriptResult {
    std::string tag;  // the text before the first ":", or all of it
    std::string rest; // the text after it, or empty
};

/// Trims the outcome (controls and blanks) and splits it at its first ":"
/// into a tag and a rest, both trimmed of blanks. The blip report's outcome
/// carries no tag of the list above, so the window drops it.
ScriptResult SplitScriptResult(std::string_view text);

/// True when `url` names a script: it is not exactly "127.0.0.1", the mark
/// of a script that is not configured, and not empty after trimming.
bool IsScriptConfigured(std::string_view url);

/// The URL that goes on the wire for the full URL text (code page 1250, used
/// unchanged otherwise): "http://" in front when it starts with no scheme,
/// non-ASCII text escaped as UTF-8, the escapes already in it kept. Only
/// http and https URLs with a host are accepted; anything else gives an
/// empty URL.
QUrl RequestUrl(std::string_view fullUrl);

class HttpResponseReader;

/// One GET to a web script, on a connection of its own that ends with it:
/// a slow script or a backlog of one kind never holds up another's request,
/// and nothing is ever sent twice on a connection the script closed (a
/// failed request is its sender's to try again). It owns copies of its
/// inputs, hands its outcome to the window as posted window messages and
/// frees itself afterwards. Must
/// be created with new on a thread with a running event loop (the main
/// thread); the kinds create themselves through their Start().
class ScriptRequest : public QObject {
public:
    ScriptRequest(const ScriptRequest&) = delete;
    ScriptRequest& operator=(const ScriptRequest&) = delete;

protected:
    /// The request goes to the script URL with `query` (value-encoded, no
    /// "?") joined to it; a time limit that is not positive stands for the
    /// default one.
    ScriptRequest(QObject* replyWindow, std::string_view scriptUrl, std::string_view query,
                  std::chrono::milliseconds timeout);
    ~ScriptRequest() override;

public:
    /// A POST of a body instead of a GET (the URL's query is not signed,
    /// and no redirect is followed).
    struct PostBody {
        QByteArray body;
        QByteArray contentType;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
    };

protected:
    /// Sends the request; Finished() follows once, later, from the event loop.
    void Send();
    void SendPost(const PostBody& post);
    /// The outcome: `ok` when the script answered with a success status in
    /// time; `body` is its answer then (raw bytes, no character set applied).
    virtual void Finished(bool ok, const std::string& body) = 0;

    const std::string& FullUrl() const { return fullUrl_; }
    /// The full URL as logs show it (the script's own query values masked).
    const std::string& LoggedUrl() const { return loggedUrl_; }
    /// The failed request's outcome as the call log shows it: the error mark,
    /// the logged URL and, for a refused TLS connection, why.
    std::string FailureText() const;
    /// True when the failure was the server's certificate.
    bool TlsRefused() const { return !tlsFailure_.empty(); }
    /// An answer longer than this is given up as failed (set before Send).
    void SetMaxAnswerBytes(qint64 bytes) { maxAnswerBytes_ = bytes; }
    /// True when the failure was an answer over the bound.
    bool TooLong() const { return tooLong_; }
    /// The answer's HTTP status, 0 without an answer; and the network's
    /// words for a failure (empty when it succeeded).
    int HttpStatus() const { return httpStatus_; }
    const std::string& ErrorText() const { return errorText_; }
    /// Posts a window message to the reply window, if it still exists.
    void Post(int message, std::string text) const;

private:
    void Connect(const QUrl& url);
    void Read();
    void Closed();
    void Answered();
    void Complete(bool ok);

    QPointer<QObject> replyWindow_;
    std::string fullUrl_;
    std::string loggedUrl_;
    // Why the server's certificate was refused; empty for any other failure.
    std::string tlsFailure_;
    std::chrono::milliseconds timeout_;
    qint64 maxAnswerBytes_;
    QUrl url_;
    QPointer<QTcpSocket> socket_;
    std::unique_ptr<HttpResponseReader> reader_;
    int httpStatus_ = 0;
    std::string errorText_;
    QTimer deadline_;
    int redirects_ = 0;
    bool tooLong_ = false;
    bool completed_ = false;
    PostBody post_;
    bool posting_ = false;
};

} // namespace celloblip
