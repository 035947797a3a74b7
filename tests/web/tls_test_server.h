#pragma once

#include <QSslCertificate>
#include <QTcpServer>

#include <string>
#include <vector>

// A small HTTPS server on 127.0.0.1 in the test's own thread, with a
// self-signed certificate for the address 127.0.0.1 (or an expired one). It
// answers every GET with 200 and a fixed body and records the request
// targets.
namespace celloblip::test {

class TlsTestServer : public QTcpServer {
public:
    /// `expired`: the server shows a certificate that ran out long ago.
    explicit TlsTestServer(std::string body, bool expired = false);

    /// "https://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string Url(const std::string& pathAndQuery) const;
    /// The server's certificate, for a client that is to trust it.
    static QSslCertificate Certificate(bool expired = false);

    std::vector<std::string> targets;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::string body_;
    bool expired_;
};

} // namespace celloblip::test
