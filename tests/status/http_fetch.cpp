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
        reply->abort();
        return answer;
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        answer.headers[name.toLower().toStdString()] = value.toStdString();
    return answer;
}

} // namespace celloblip::test
