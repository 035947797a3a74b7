#pragma once

#include "listen_address.h"
#include "request_rate_limit.h"

#include <QAbstractHttpServer>

#include <functional>
#include <memory>
#include <string>

class QHttpServerResponder;

// The local HTTP endpoint of the gateway: health checks, Prometheus metrics,
// a status page and the send API (POST /sms). Every request is answered on
// the main thread, from the gateway's state at that moment.
namespace celloblip {

class Gateway;

/// The largest body POST /sms takes.
inline constexpr qsizetype kApiMaxBodyBytes = 64 * 1024;
/// Requests answered per second; more get 429.
inline constexpr std::size_t kStatusRequestsPerSecond = 100;
/// Call-log lines on the status page.
inline constexpr std::size_t kStatusPageLogLines = 20;

class StatusServer : public QAbstractHttpServer {
public:
    /// The clock the request rate is measured by (a test stops it).
    using Clock = std::function<RequestRateLimit::Clock::time_point()>;

    /// `apiToken` empty: POST /sms answers 403. `gateway` must outlive it.
    StatusServer(Gateway& gateway, std::string apiToken, QObject* parent = nullptr,
                 Clock clock = RequestRateLimit::Clock::now);

    /// Listens on `address`; false when the port cannot be had. Off the
    /// loopback every path but /health/... asks for the token.
    bool Listen(const ListenAddress& address);
    /// The port it listens on (0 before Listen).
    quint16 Port();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void SendSms(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void PullStatus(const QHttpServerRequest& request, QHttpServerResponder& responder);
    bool Authorized(const QHttpServerRequest& request) const;

    Gateway& gateway_;
    std::string apiToken_;
    Clock clock_;
    RequestRateLimit rateLimit_{kStatusRequestsPerSecond};
    bool tokenForAll_ = false;
};

/// Starts the endpoint the settings ask for ("status_listen", "api_token"):
/// nullptr when "status_listen" is empty, and when the address is bad, not
/// this machine's loopback while "api_token" is empty, or taken (a
/// call-log line of the gateway says which and what to do).
std::unique_ptr<StatusServer> StartStatusEndpoint(Gateway& gateway);

} // namespace celloblip
