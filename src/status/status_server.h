#pragma once

#include "http_connection.h"
#include "listen_address.h"
#include "request_rate_limit.h"

#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The local HTTP endpoint of the gateway: health checks, Prometheus metrics,
// a status page and the send API (POST /sms). Every request is answered on
// the main thread, from the gateway's state at that moment.
namespace celloblip {

class Gateway;

/// The largest body POST /sms takes.
inline constexpr qsizetype kApiMaxBodyBytes = 64 * 1024;
/// Requests answered per second and client; more get 429 (never /health/...).
inline constexpr std::size_t kStatusRequestsPerSecond = 100;
/// Connections held at once: far below the descriptors a process gets
/// (1,024 at the least), so the devices and the scripts always find theirs.
inline constexpr std::size_t kStatusMaxConnections = 64;
/// Call-log lines on the status page.
inline constexpr std::size_t kStatusPageLogLines = 20;

class StatusServer : public QObject {
public:
    /// The clock the request rate is measured by (a test stops it).
    using Clock = std::function<RequestRateLimit::Clock::time_point()>;

    /// `apiToken` (UTF-8) empty: POST /sms answers 403. `gateway` must
    /// outlive it.
    StatusServer(Gateway& gateway, std::string apiToken, QObject* parent = nullptr,
                 Clock clock = RequestRateLimit::Clock::now, HttpLimits limits = {});
    ~StatusServer() override;

    /// Listens on `address`; false when the port cannot be had. Off the
    /// loopback every path but /health/... asks for the token.
    bool Listen(const ListenAddress& address);
    /// The port it listens on (0 before Listen).
    quint16 Port() const;
    /// Connections open now.
    std::size_t Connections() const { return connections_.size(); }

private:
    void Accept();
    void MakeRoom();
    std::optional<HttpReply> Screen(const HttpRequestHead& head, const std::string& client);
    HttpReply Answer(const HttpRequestHead& head, const QByteArray& body);
    HttpReply SendSms(const QByteArray& body);
    HttpReply PullStatus(const HttpRequestHead& head);
    bool Authorized(const HttpRequestHead& head) const;
    bool Admit(const std::string& client);

    Gateway& gateway_;
    std::string apiToken_;
    Clock clock_;
    HttpLimits limits_;
    QTcpServer listener_;
    QTimer acceptAgain_;
    std::vector<HttpConnection*> connections_;
    std::map<std::string, RequestRateLimit> rates_; // per client address
    bool tokenForAll_ = false;
};

/// Starts the endpoint the settings ask for ("status_listen", "api_token"):
/// nullptr when "status_listen" is empty, and when the address is bad, not
/// this machine's loopback while "api_token" is empty, or taken (a
/// call-log line of the gateway says which and what to do).
std::unique_ptr<StatusServer> StartStatusEndpoint(Gateway& gateway);

} // namespace celloblip
