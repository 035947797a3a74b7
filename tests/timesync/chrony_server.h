#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

// A real NTP server for the tests: chronyd serving on a loopback port from a
// temporary folder, never touching the clock (-x).
namespace celloblip::test {

class ChronyServer {
public:
    /// Starts chronyd and waits until it answers; Error() tells why not.
    ChronyServer();
    ~ChronyServer();

    bool Running() const { return port_ != 0; }
    const QString& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }

private:
    QTemporaryDir folder_;
    QProcess process_;
    std::uint16_t port_ = 0;
    QString error_;
};

} // namespace celloblip::test
