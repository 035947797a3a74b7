#pragma once

#include <QThread>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients. It runs in
// its own thread, so clients that block any thread (the test's included) are
// served; it records every request and answers as configured.
namespace celloblip::test {

class LoopbackHttpWorker;

class LoopbackHttpServer {
public:
    /// One request as received.
    struct Request {
        std::string method;
        std::string target;                         // path and query, as sent
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
        /// With RequireSignature: the query's ts and sig check out.
        bool signatureValid = false;
    };

    /// How to answer.
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "text/plain; charset=utf-8";
        int delayMs = 0;    // wait before answering
        bool hang = false;  // never answer; the connection stays open
        bool close = false; // close the connection without an answer
        std::vector<std::pair<std::string, std::string>> headers; // extra header lines

        static Reply Text(std::string body, int status = 200, int delayMs = 0) {
            Reply reply;
            reply.body = std::move(body);
            reply.status = status;
            reply.delayMs = delayMs;
            return reply;
        }
        static Reply Hang() {
            Reply reply;
            reply.hang = true;
            return reply;
        }
        static Reply Close() {
            Reply reply;
            reply.close = true;
            return reply;
        }
    };

    using Handler = std::function<Reply(const Request&)>;

    /// Listens on a free loopback port; every request gets `reply` (an empty
    /// 200 answer when none is given).
    LoopbackHttpServer();
    explicit LoopbackHttpServer(Reply reply);
    /// Answers with `handler` from the first request on: given here, before
    /// the server's thread starts, it needs no later hand-over.
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    /// "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string Url(const std::string& pathAndQuery = "/") const;

    /// Answers every later request with `reply`.
    void SetReply(Reply reply);
    /// Answers every later request with what `handler` returns (called on the
    /// server's thread).
    void SetHandler(Handler handler);

    /// From now on a request whose query does not end with a valid
    /// "&ts=...&sig=..." for `secret` (HMAC-SHA256, ts within 300 s) is
    /// answered 403, as a script checking signatures would.
    void RequireSignature(std::string secret);
    /// The check a script makes: the part of the query before "&sig=" signed
    /// with `secret`, its ts within 300 s of `nowSeconds`.
    static bool SignatureValid(std::string_view target, std::string_view secret,
                               std::int64_t nowSeconds);

    /// The requests received so far.
    std::vector<Request> Requests() const;
    /// Forgets them (a long run that would otherwise keep every one).
    void ForgetRequests();
    /// Waits until at least `count` requests arrived, running the calling
    /// thread's message loop meanwhile; false at the deadline.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;

private:
    friend class LoopbackHttpWorker;
    Reply Answer(const Request& request);
    // Marks the request; true when a signature is required and it fails.
    bool SignatureRefused(Request& request) const;
    void Record(Request request);

    QThread thread_;
    LoopbackHttpWorker* worker_ = nullptr; // lives on thread_
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    Handler handler_;
    std::string secret_;
    std::vector<Request> requests_;
};

} // namespace celloblip::test
