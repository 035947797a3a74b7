#include "status_server.h"

#include "api_sms_request.h"
#include "cp1250.h"
#include "gateway.h"
#include "health_json.h"
#include "metrics_text.h"
#include "settings_store.h"
#include "sms_status_pull.h"
#include "status_page.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <functional>

namespace celloblip {

namespace {

using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponder::StatusCode;

const QByteArray kJson = QByteArrayLiteral("application/json");

void Reply(QHttpServerResponder& responder, Status status, const QByteArray& body,
           const QByteArray& type = kJson) {
    responder.write(body,
                    {{QByteArrayLiteral("Content-Type"), type},
                     {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")}},
                    status);
}

void ReplyJson(QHttpServerResponder& responder, Status status, const QJsonObject& object) {
    Reply(responder, status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void ReplyError(QHttpServerResponder& responder, Status status, const std::string& reason) {
    ReplyJson(responder, status,
              {{QStringLiteral("status"), QStringLiteral("error")},
               {QStringLiteral("reason"), QString::fromStdString(reason)}});
}

// Compares without stopping at the first difference, so the time taken
// tells nothing about the token.
bool SameToken(const QByteArray& given, const std::string& token) {
    if (static_cast<std::size_t>(given.size()) != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[static_cast<qsizetype>(i)] ^ token[i]);
    return difference == 0;
}

std::vector<std::string> LastLogLines(const CallLog& log) {
    const auto& entries = log.Entries();
    const std::size_t first =
        entries.size() > kStatusPageLogLines ? entries.size() - kStatusPageLogLines : 0;
    std::vector<std::string> lines;
    for (std::size_t i = first; i < entries.size(); ++i)
        lines.push_back(Cp1250ToUtf8(entries[i].text));
    return lines;
}

void ReplyUnauthorized(QHttpServerResponder& responder) {
    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                                              {QStringLiteral("reason"),
                                               QStringLiteral("no or a wrong bearer token")}})
                        .toJson(QJsonDocument::Compact),
                    {{QByteArrayLiteral("Content-Type"), kJson},
                     {QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")}},
                    Status::Unauthorized);
}

} // namespace

StatusServer::StatusServer(Gateway& gateway, std::string apiToken, QObject* parent, Clock clock)
    : QAbstractHttpServer(parent), gateway_(gateway), apiToken_(std::move(apiToken)),
      clock_(std::move(clock)) {}

bool StatusServer::Listen(const ListenAddress& address) {
    // Off this machine the metrics and the page tell who calls whom: there
    // only the health checks go without the token.
    tokenForAll_ = !address.host.isLoopback();
    return listen(address.host, address.port) != 0;
}

bool StatusServer::Authorized(const QHttpServerRequest& request) const {
    const QByteArray authorization = request.value(QByteArrayLiteral("Authorization"));
    // The scheme's name is case-insensitive (RFC 9110 11.1).
    const QByteArray bearer = QByteArrayLiteral("bearer ");
    return !apiToken_.empty() && authorization.left(bearer.size()).toLower() == bearer &&
           SameToken(authorization.mid(bearer.size()).trimmed(), apiToken_);
}

quint16 StatusServer::Port() {
    const QList<quint16> ports = serverPorts();
    return ports.isEmpty() ? 0 : ports.front();
}

bool StatusServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    if (!rateLimit_.Admit(clock_())) {
        ReplyError(responder, Status::TooManyRequests,
                   "more than " + std::to_string(kStatusRequestsPerSecond) +
                       " requests a second; slow down");
        return true;
    }
    const QString path = request.url().path();
    const Method method = request.method();
    if (tokenForAll_ && !path.startsWith(QLatin1String("/health/")) && !Authorized(request)) {
        ReplyUnauthorized(responder);
        return true;
    }
    // Each path with its one method.
    struct Route {
        const char* path;
        Method method;
        std::function<void()> answer;
    };
    const Route routes[] = {
        {"/health/live", Method::Get,
         [&] {
             ReplyJson(responder, Status::Ok, {{QStringLiteral("status"), QStringLiteral("pass")}});
         }},
        {"/health/ready", Method::Get,
         [&] {
             const GatewayStatus status = gateway_.Status();
             Reply(responder, status.Ready() ? Status::Ok : Status::ServiceUnavailable,
                   HealthJson(status));
         }},
        {"/metrics", Method::Get,
         [&] {
             Reply(responder, Status::Ok,
                   QByteArray::fromStdString(MetricsText(gateway_.Status(), gateway_.Counters())),
                   kMetricsContentType);
         }},
        {"/", Method::Get,
         [&] {
             Reply(responder, Status::Ok,
                   QByteArray::fromStdString(
                       StatusPageHtml(gateway_.Status(), LastLogLines(gateway_.Log()))),
                   QByteArrayLiteral("text/html; charset=utf-8"));
         }},
        {"/sms", Method::Post, [&] { SendSms(request, responder); }},
    };
    // The status pull: an SMS by its id, the API's SMS page by page.
    if (method == Method::Get &&
        (path == QLatin1String("/sms") || path.startsWith(QLatin1String("/sms/")) ||
         path.startsWith(QLatin1String("/list/")))) {
        PullStatus(request, responder);
        return true;
    }
    for (const Route& route : routes) {
        if (path != QLatin1String(route.path)) continue;
        if (method == route.method) {
            route.answer();
        } else {
            const QByteArray allow = path == QLatin1String("/sms") ? QByteArrayLiteral("GET, POST")
                                     : route.method == Method::Get ? QByteArrayLiteral("GET")
                                                                   : QByteArrayLiteral("POST");
            responder.write({{QByteArrayLiteral("Allow"), allow}}, Status::MethodNotAllowed);
        }
        return true;
    }
    if (path.startsWith(QLatin1String("/sms/")) || path.startsWith(QLatin1String("/list/"))) {
        responder.write({{QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")}},
                        Status::MethodNotAllowed);
        return true;
    }
    ReplyError(responder, Status::NotFound,
               "no such path; try /, /health/live, /health/ready, "
               "/metrics, POST /sms, GET /sms, GET /sms/{id} or GET /list/{id}");
    return true;
}

// Numbers and their SMS are the API's: asked for with its token alone.
void StatusServer::PullStatus(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    if (apiToken_.empty()) {
        ReplyError(responder, Status::Forbidden,
                   "the API is off: set api_token in the gateway's settings");
        return;
    }
    if (!Authorized(request)) {
        ReplyUnauthorized(responder);
        return;
    }
    StateStore* store = gateway_.Store();
    if (!store) {
        ReplyError(responder, Status::ServiceUnavailable, "the state store is not open");
        return;
    }
    const QString path = request.url().path();
    if (path == QLatin1String("/sms")) {
        std::string error;
        const auto page =
            ParseSmsPageRequest(request.url().query(QUrl::FullyEncoded).toUtf8(), &error);
        if (!page) {
            ReplyError(responder, Status::BadRequest, error);
            return;
        }
        ReplyJson(responder, Status::Ok, SmsPageJson(*store, *page));
        return;
    }
    const bool api = path.startsWith(QLatin1String("/sms/"));
    const QString id = path.mid(api ? 5 : 6);
    const std::string key = (api ? "api:" : "list:") + id.toStdString();
    const auto answer = id.isEmpty() ? std::nullopt : SmsStatusJson(gateway_.StatusBook(), key);
    if (!answer) {
        ReplyError(responder, Status::NotFound,
                   std::string("no SMS of this id (or kept no longer): ") + id.toStdString());
        return;
    }
    ReplyJson(responder, Status::Ok, *answer);
}

void StatusServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    ReplyError(responder, Status::NotFound, "no such path");
}

void StatusServer::SendSms(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    if (apiToken_.empty()) {
        ReplyError(responder, Status::Forbidden,
                   "the send API is off: set api_token in the gateway's settings");
        return;
    }
    if (!Authorized(request)) {
        ReplyUnauthorized(responder);
        return;
    }
    const QByteArray body = request.body();
    if (body.size() > kApiMaxBodyBytes) {
        ReplyError(responder, Status::PayloadTooLarge, "the body is larger than 64 KB");
        return;
    }
    const ApiSmsRequest parsed = ParseApiSmsRequest(body);
    if (!parsed.sms) {
        ReplyError(responder, Status::BadRequest, parsed.error);
        return;
    }
    const ApiSmsResult result = gateway_.SendApiSms(*parsed.sms);
    const QString id = QString::fromStdString(parsed.sms->id);
    switch (result.outcome) {
    case ApiSmsResult::Outcome::Queued:
        ReplyJson(responder, Status::Accepted,
                  {{QStringLiteral("id"), id},
                   {QStringLiteral("status"), QStringLiteral("queued")},
                   {QStringLiteral("parts"), result.parts}});
        return;
    case ApiSmsResult::Outcome::Duplicate:
        ReplyJson(
            responder, Status::Ok,
            {{QStringLiteral("id"), id}, {QStringLiteral("status"), QStringLiteral("duplicate")}});
        return;
    case ApiSmsResult::Outcome::Refused:
        // The id is spent, as a listed SMS's: its failure went to the report
        // script.
        ReplyError(responder, Status::UnprocessableEntity, result.reason);
        return;
    case ApiSmsResult::Outcome::NoDevice:
    case ApiSmsResult::Outcome::NotKept:
        ReplyError(responder, Status::ServiceUnavailable, result.reason);
        return;
    }
}

std::unique_ptr<StatusServer> StartStatusEndpoint(Gateway& gateway) {
    const std::string listen = ReadSetting(settings_keys::kStatusListen);
    if (listen.find_first_not_of(" \t") == std::string::npos) return nullptr;
    const std::string token = ReadSetting(settings_keys::kApiToken);
    std::string error;
    const std::optional<ListenAddress> address = ParseListenAddress(listen, &error);
    if (!address) {
        gateway.Note(Utf8ToCp1250("Punkt stanu wyłączony: status_listen \"") + listen +
                     "\": " + error + Utf8ToCp1250("; popraw ustawienie, np. 127.0.0.1:8089"));
        return nullptr;
    }
    // Off this machine only behind a token.
    if (!address->host.isLoopback() && token.empty()) {
        gateway.Note(Utf8ToCp1250("Punkt stanu wyłączony: adres ") + listen +
                     Utf8ToCp1250(" (status_listen) nie jest adresem lokalnym, a api_token jest "
                                  "pusty; ustaw api_token albo podaj 127.0.0.1"));
        return nullptr;
    }
    auto server = std::make_unique<StatusServer>(gateway, token);
    if (!server->Listen(*address)) {
        gateway.Note(Utf8ToCp1250("Punkt stanu wyłączony: nie można nasłuchiwać na ") + listen +
                     Utf8ToCp1250(" (status_listen); port zajęty przez inny program albo adres "
                                  "nie należy do tego komputera, podaj inny"));
        return nullptr;
    }
    gateway.Note(Utf8ToCp1250("Punkt stanu: http://") + listen + "/");
    return server;
}

} // namespace celloblip
