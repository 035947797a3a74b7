/*
 * Serves the gateway's HTTP endpoint: StartStatusEndpoint checks the settings and opens the port,
 * and Accept wraps each socket it keeps in an HttpConnection with two callbacks. Screen judges a
 * request by its head and may answer at once; Answer comes after it with the body and leads to the
 * health checks, metrics, page, status pull or SMS sending. Answer relies on Screen for the token
 * and the size and repeats neither check. connections_ lists the open connections so that their
 * number can be bounded, and rates_ holds one rate limit per client.
 */
#include "status_server.h"

#include "api_sms_request.h"
#include "cp1250.h"
#include "gateway.h"
#include "health_json.h"
#include "metrics_text.h"
#include "settings_store.h"
#include "sms_status_pull.h"
#include "status_page.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <algorithm>
#include <functional>

namespace celloblip {

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json");

// no-store keeps a browser or proxy from showing an old state as the present one.
HttpReply Reply(int status, const QByteArray& body, const QByteArray& type = kJson) {
    return {
        status, body, type, {{QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")}}};
}

HttpReply ReplyJson(int status, const QJsonObject& object) {
    return Reply(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

HttpReply ReplyError(int status, const std::string& reason) {
    return ReplyJson(status, {{QStringLiteral("status"), QStringLiteral("error")},
                              {QStringLiteral("reason"), QString::fromStdString(reason)}});
}

// Written out in full because Reply sets only Cache-Control, and a 401 must name its scheme in
// WWW-Authenticate.
HttpReply ReplyUnauthorized() {
    return {401,
            QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                                      {QStringLiteral("reason"),
                                       QStringLiteral("no or a wrong bearer token")}})
                .toJson(QJsonDocument::Compact),
            kJson,
            {{QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")}}};
}

// Compares without stopping at the first difference, so the time taken
// tells nothing about the token.
bool SameToken(std::string_view given, const std::string& token) {
    if (given.size() != token.size()) return false;
    // Gathers the differing bits of all byte pairs; it stays 0 only when every pair is equal.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::vector<std::string> LastLogLines(const CallLog& log) {
    const auto& entries = log.Entries();
    // The sizes are unsigned, so subtracting without this check would wrap round when the log is
    // short. Were the bound 200, 250 entries would start at 50 and 30 entries at 0.
    const std::size_t first =
        entries.size() > kStatusPageLogLines ? entries.size() - kStatusPageLogLines : 0;
    std::vector<std::string> lines;
    for (std::size_t i = first; i < entries.size(); ++i)
        lines.push_back(Cp1250ToUtf8(entries[i].text));
    return lines;
}

// The closing slash matters: "/health" alone is not a health path and gets no exemption.
bool IsHealthPath(std::string_view path) {
    return path.starts_with("/health/");
}

// A listener out of descriptors (the process's, not ours) is tried again
// after this long instead of at every turn of the event loop.
constexpr int kAcceptAgainMs = 1000;
// Clients whose second is over are forgotten past this many.
constexpr std::size_t kRatesKept = 256;

} // namespace

StatusServer::StatusServer(Gateway& gateway, std::string apiToken, QObject* parent, Clock clock,
                           HttpLimits limits)
    : QObject(parent), gateway_(gateway), apiToken_(std::move(apiToken)), clock_(std::move(clock)),
      limits_(limits) {
    connect(&listener_, &QTcpServer::newConnection, this, &StatusServer::Accept);
    acceptAgain_.setSingleShot(true);
    acceptAgain_.setInterval(kAcceptAgainMs);
    connect(&acceptAgain_, &QTimer::timeout, &listener_, &QTcpServer::resumeAccepting);
    // Pausing goes with the timer that ends it: the single shot resumes the listener, and a new
    // failure starts the wait again.
    connect(&listener_, &QTcpServer::acceptError, this, [this] {
        listener_.pauseAccepting();
        acceptAgain_.start();
    });
}

StatusServer::~StatusServer() {
    // The connections go with this object; none may tell it so afterwards.
    for (HttpConnection* connection : connections_)
        connection->disconnect(this);
}

bool StatusServer::Listen(const ListenAddress& address) {
    // Off this machine the metrics and the page tell who calls whom: there
    // only the health checks go without the token.
    tokenForAll_ = !address.host.isLoopback();
    return listener_.listen(address.host, address.port);
}

quint16 StatusServer::Port() const {
    return listener_.isListening() ? listener_.serverPort() : 0;
}

void StatusServer::Accept() {
    // One newConnection signal can stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket* socket = listener_.nextPendingConnection()) {
        MakeRoom();
        // Still full means MakeRoom found no idle connection to drop, so the newcomer is the one
        // to go.
        if (connections_.size() >= kStatusMaxConnections) {
            socket->abort();
            // The socket is a child of the listener and would otherwise stay until the listener
            // goes.
            socket->deleteLater();
            continue;
        }
        auto* connection = new HttpConnection(
            socket, limits_,
            [this](const HttpRequestHead& head, const std::string& client) {
                return Screen(head, client);
            },
            [this](const HttpRequestHead& head, const QByteArray& body, const std::string&) {
                return Answer(head, body);
            },
            this);
        connections_.push_back(connection);
        // By the time destroyed comes only the QObject part is left, so the pointer is compared
        // and never followed.
        connect(connection, &QObject::destroyed, this, [this, connection] {
            connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                               connections_.end());
        });
    }
}

// At the bound the connection that has waited longest for a request goes:
// a crowd of idle or slow clients never keeps a new one (a health check)
// out.
void StatusServer::MakeRoom() {
    if (connections_.size() < kStatusMaxConnections) return;
    HttpConnection* oldest = nullptr;
    std::chrono::steady_clock::time_point oldestSince =
        std::chrono::steady_clock::time_point::max();
    for (HttpConnection* connection : connections_) {
        const auto since = connection->IdleSince();
        if (since && *since < oldestSince) {
            oldest = connection;
            oldestSince = *since;
        }
    }
    if (!oldest) return;
    // Taken off the list now rather than on destroyed, so that Accept finds the place free at
    // once; the disconnect then keeps the later signal from touching the list.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), oldest),
                       connections_.end());
    oldest->disconnect(this);
    oldest->Drop();
}

bool StatusServer::Authorized(const HttpRequestHead& head) const {
    const std::string_view authorization = head.Field("authorization");
    // The scheme's name is case-insensitive (RFC 9110 11.1).
    constexpr std::string_view kBearer = "bearer ";
    // With no token set nobody is authorized, whatever the header holds.
    if (apiToken_.empty() || authorization.size() < kBearer.size()) return false;
    // The blank is part of the comparison, so "BearerX" fails at its seventh character; "BEARER
    // abc" passes and leaves "abc" once the extra blank is removed. The cast matters because
    // tolower is undefined for a negative char.
    for (std::size_t i = 0; i < kBearer.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != kBearer[i]) return false;
    std::string_view given = authorization.substr(kBearer.size());
    while (!given.empty() && (given.front() == ' ' || given.front() == '\t'))
        given.remove_prefix(1);
    return SameToken(given, apiToken_);
}

// Each client has its own bound, so one in a loop slows down only itself;
// the bound forgets clients whose second is over.
bool StatusServer::Admit(const std::string& client) {
    const auto now = clock_();
    // Forgetting a client that is not busy loses nothing: its newest admission is at least a
    // second old, so its next Admit would start from zero anyway. Busy clients stay, so the map
    // can grow past the bound.
    if (rates_.size() > kRatesKept)
        std::erase_if(rates_, [&](const auto& entry) { return !entry.second.Busy(now); });
    // try_emplace leaves a known client's window alone and makes a new one only for a client not
    // in the map.
    return rates_.try_emplace(client, kStatusRequestsPerSecond).first->second.Admit(now);
}

// Everything decided from the head alone, before the body is read: its size,
// the token, the client's rate.
std::optional<HttpReply> StatusServer::Screen(const HttpRequestHead& head,
                                              const std::string& client) {
    const std::string_view path = head.Path();
    const bool health = IsHealthPath(path);
    // Numbers and their SMS are the API's: the status pull asks with its
    // token alone, as a send does.
    const bool pull = head.method == "GET" &&
                      (path == "/sms" || path.starts_with("/sms/") || path.starts_with("/list/"));
    const bool sms = (path == "/sms" && head.method == "POST") || pull;
    // Comes before the token check, since with no token set every SMS request would get a 401 and
    // never learn why.
    if (sms && apiToken_.empty())
        return ReplyError(403, "the send API is off: set api_token in the gateway's settings");
    // A request refused here or by the two checks below never reaches Admit, so it does not count
    // against the client's rate.
    if ((sms || (tokenForAll_ && !health)) && !Authorized(head)) return ReplyUnauthorized();
    // A transfer-coded body states no length beforehand, so the size check below could not judge
    // it.
    if (head.transferCoded) return ReplyError(411, "a body needs a Content-Length");
    if (head.contentLength > static_cast<std::uint64_t>(kApiMaxBodyBytes))
        return ReplyError(413, "the body is larger than 64 KB");
    // The health checks are what a supervisor acts on: never refused.
    if (!health && !Admit(client))
        return ReplyError(429, "more than " + std::to_string(kStatusRequestsPerSecond) +
                                   " requests a second; slow down");
    return std::nullopt;
}

HttpReply StatusServer::Answer(const HttpRequestHead& head, const QByteArray& body) {
    const std::string_view path = head.Path();
    // Each path with its one method.
    struct Route {
        std::string_view path;
        std::string_view method;
        std::function<HttpReply()> answer;
    };
    // Taken before the table, which compares whole paths and could not match an id.
    if (head.method == "GET" &&
        (path == "/sms" || path.starts_with("/sms/") || path.starts_with("/list/")))
        return PullStatus(head);
    // Built anew for each request; the lambdas hold a reference to `body` and use this object, so
    // they must run within this call.
    const Route routes[] = {
        {"/health/live", "GET",
         [] {
             return ReplyJson(200, {{QStringLiteral("status"), QStringLiteral("pass")}});
         }},
        {"/health/ready", "GET",
         [&] {
             // Taken once, so the status code and the body tell of the same moment.
             const GatewayStatus status = gateway_.Status();
             return Reply(status.Ready() ? 200 : 503, HealthJson(status));
         }},
        {"/metrics", "GET",
         [&] {
             const std::optional<ProcessSample> process = ReadProcessSample();
             return Reply(200,
                          QByteArray::fromStdString(
                              MetricsText(gateway_.Status(), gateway_.Counters(),
                                          process ? &*process : nullptr, CELLOBLIP_STATUS_VERSION)),
                          kMetricsContentType);
         }},
        {"/", "GET",
         [&] {
             return Reply(200,
                          QByteArray::fromStdString(
                              StatusPageHtml(gateway_.Status(), LastLogLines(gateway_.Log()))),
                          QByteArrayLiteral("text/html; charset=utf-8"));
         }},
        {"/sms", "POST", [&] { return SendSms(body); }},
    };
    for (const Route& route : routes) {
        if (path != route.path) continue;
        if (head.method == route.method) return route.answer();
        // GET /sms was answered above and the table knows only POST, so both are named here:
        // DELETE /sms gets 405 with "GET, POST".
        const QByteArray allow =
            path == "/sms"
                ? QByteArrayLiteral("GET, POST")
                : QByteArray(route.method.data(), static_cast<qsizetype>(route.method.size()));
        return {405, {}, {}, {{QByteArrayLiteral("Allow"), allow}}};
    }
    if (path.starts_with("/sms/") || path.starts_with("/list/"))
        return {405, {}, {}, {{QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")}}};
    return ReplyError(404, "no such path; try /, /health/live, /health/ready, "
                           "/metrics, POST /sms, GET /sms, GET /sms/{id} or GET /list/{id}");
}

// The token was checked with the head.
HttpReply StatusServer::PullStatus(const HttpRequestHead& head) {
    StateStore* store = gateway_.Store();
    // Checked even for a single id, which is looked up in the book and not in the store.
    if (!store) return ReplyError(503, "the state store is not open");
    const std::string_view path = head.Path();
    if (path == "/sms") {
        const std::size_t question = head.target.find('?');
        const QByteArray query = question == std::string::npos
                                     ? QByteArray()
                                     : QByteArray::fromStdString(head.target.substr(question + 1));
        std::string error;
        const auto page = ParseSmsPageRequest(query, &error);
        if (!page) return ReplyError(400, error);
        return ReplyJson(200, SmsPageJson(*store, *page));
    }
    const bool api = path.starts_with("/sms/");
    // Cuts the prefix off, 5 characters for "/sms/" and 6 for "/list/": "/list/42" gives the id
    // "42" and the key "list:42". An empty id is answered 404 without a lookup.
    const std::string id(path.substr(api ? 5 : 6));
    const auto answer = id.empty()
                            ? std::nullopt
                            : SmsStatusJson(gateway_.StatusBook(), (api ? "api:" : "list:") + id);
    if (!answer) return ReplyError(404, "no SMS of this id (or kept no longer): " + id);
    return ReplyJson(200, *answer);
}

// The token and the size were checked before the body came.
HttpReply StatusServer::SendSms(const QByteArray& body) {
    const ApiSmsRequest parsed = ParseApiSmsRequest(body);
    if (!parsed.sms) return ReplyError(400, parsed.error);
    const ApiSmsResult result = gateway_.SendApiSms(*parsed.sms);
    const QString id = QString::fromStdString(parsed.sms->id);
    switch (result.outcome) {
    // 202 and not 200: the SMS is only queued, and its fate is asked for later with GET /sms/{id}.
    case ApiSmsResult::Outcome::Queued:
        return ReplyJson(202, {{QStringLiteral("id"), id},
                               {QStringLiteral("status"), QStringLiteral("queued")},
                               {QStringLiteral("parts"), result.parts}});
    // A client that lost the first answer can send the same request again and gets a 200 here, not
    // an error.
    case ApiSmsResult::Outcome::Duplicate:
        return ReplyJson(200, {{QStringLiteral("id"), id},
                               {QStringLiteral("status"), QStringLiteral("duplicate")}});
    case ApiSmsResult::Outcome::Conflict: {
        QJsonObject conflict{{QStringLiteral("id"), id},
                             {QStringLiteral("status"), QStringLiteral("conflict")},
                             {QStringLiteral("reason"),
                              QStringLiteral("this id was sent before with another number or "
                                             "text; use a new id")}};
        // Shows the client what the id already stands for when the book still has it; otherwise
        // the field is left out.
        if (const auto first = SmsStatusJson(gateway_.StatusBook(), "api:" + id.toStdString()))
            conflict.insert(QStringLiteral("sms"), *first);
        return ReplyJson(409, conflict);
    }
    case ApiSmsResult::Outcome::Refused:
        // The id is spent, as a listed SMS's: its failure went to the report
        // script.
        return ReplyError(422, result.reason);
    case ApiSmsResult::Outcome::NoDevice:
    case ApiSmsResult::Outcome::NotKept:
        break;
    }
    return ReplyError(503, result.reason);
}

std::unique_ptr<StatusServer> StartStatusEndpoint(Gateway& gateway) {
    const std::string listen = ReadSetting(settings_keys::kStatusListen);
    // Blank means the endpoint is not wanted, so no note is written; each failure below writes
    // one.
    if (listen.find_first_not_of(" \t") == std::string::npos) return nullptr;
    const std::string token = ReadSettingUtf8(settings_keys::kApiToken);
    std::string error;
    const std::optional<ListenAddress> address = ParseListenAddress(listen, &error);
    if (!address) {
        // The log is in CP1250 (LastLogLines reads it so), hence the Polish literals are converted
        // before they are joined.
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
