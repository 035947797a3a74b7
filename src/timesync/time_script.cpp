#include "time_script.h"

#include "cp1250.h"
#include "qt_datetime.h"

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

namespace celloblip {

namespace {

constexpr int kCancelPollMs = 50;
// A time answer is one short line; anything far longer is not one.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;

std::atomic<TimeScriptUrlHook> gUrlHook{nullptr};

QUrl ScriptUrl(const std::string& entry) {
    QString text = QString::fromStdU16String(Cp1250ToUtf16(entry)).trimmed();
    if (!text.contains(QStringLiteral("://"))) text.prepend(QStringLiteral("http://"));
    const QUrl url(text, QUrl::StrictMode);
    // Only the web: a file: or other scheme would read something else.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

} // namespace

bool IsTimeScriptEntry(std::string_view entry) {
    static constexpr std::string_view kSuffix = ".php";
    const auto it =
        std::search(entry.begin(), entry.end(), kSuffix.begin(), kSuffix.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    return it != entry.end();
}

std::optional<TDateTime> ParseScriptTime(const QString& body, const QLocale& locale) {
    static const QString kMarker = QStringLiteral("sync_time:");
    const QString text = body.trimmed();
    const qsizetype at = text.indexOf(kMarker);
    if (at < 0) return std::nullopt;
    const QString stamp = text.mid(at + kMarker.size()).trimmed();
    if (stamp.isEmpty()) return std::nullopt;
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    // The long time format may end in a time-zone name, which no script sends.
    const QString longTime =
        locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
    const QString formats[] = {
        date + QLatin1Char(' ') + longTime,
        date + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat),
        QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("yyyy-MM-dd HH:mm"),
    };
    for (const QString& format : formats) {
        QDateTime value = locale.toDateTime(stamp, format);
        if (!value.isValid()) value = QDateTime::fromString(stamp, format);
        if (!value.isValid()) continue;
        // Qt reads a two-digit year (the short date of many locales) as 19yy;
        // a clock set from a script is never in the last century.
        if (!format.contains(QLatin1String("yyyy")) && value.date().year() < 2000)
            value = value.addYears(100);
        return FromQDateTime(value);
    }
    return std::nullopt;
}

std::optional<TDateTime> ParseScriptAnswer(const QByteArray& body, const QLocale& locale) {
    return ParseScriptTime(QString::fromUtf8(body), locale);
}

void SetTimeScriptUrlHook(TimeScriptUrlHook hook) {
    gUrlHook.store(hook);
}

std::optional<TDateTime> QueryTimeScript(const std::string& url, int timeoutMs,
                                         const std::function<bool()>& cancelled) {
    const TimeScriptUrlHook hook = gUrlHook.load();
    const QUrl target = hook ? hook(ScriptUrl(url)) : ScriptUrl(url);
    if (target.isEmpty()) return std::nullopt;

    QNetworkAccessManager manager;
    // Straight to the script, as the system's proxy settings are not ours to
    // follow (and looking them up runs helper processes).
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request(target);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QByteArray body;
    bool tooLong = false;
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        if (body.size() > kMaxAnswerBytes) {
            tooLong = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline.start(timeoutMs);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, reply.get(), [&] {
        if (cancelled && cancelled()) reply->abort();
    });
    poll.start(kCancelPollMs);
    if (!reply->isFinished()) loop.exec();
    if (!tooLong && reply->isOpen()) body += reply->readAll();
    if (tooLong || reply->error() == QNetworkReply::OperationCanceledError) return std::nullopt;
    return ParseScriptAnswer(body);
}

} // namespace celloblip
