/*
 * Runs a private chronyd for as long as the object lives. The constructor finds the program,
 * writes a configuration into the temporary folder, starts the process and asks it for the time
 * until it answers. port_ is set only after a query has succeeded, so a non-zero port means the
 * server is usable; the other exits leave their reason in error_. The destructor ends the process
 * before the folder it works in is removed with the members.
 */
#include "chrony_server.h"

#include "sntp_client.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QUdpSocket>

#include <unistd.h>

namespace celloblip::test {

namespace {

// A UDP port that was free a moment ago.
std::uint16_t FreeUdpPort() {
    QUdpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system choose. The probe closes on return, which frees the number for
    // chronyd to bind.
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

} // namespace

ChronyServer::ChronyServer() {
    QString program = QStandardPaths::findExecutable(QStringLiteral("chronyd"));
    // The sbin folders are often not in an ordinary user's PATH, so they are searched by name.
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(
            QStringLiteral("chronyd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (program.isEmpty() || !folder_.isValid()) {
        error_ = QStringLiteral("chronyd not found");
        return;
    }
    const std::uint16_t port = FreeUdpPort();
    const QString dir = folder_.path();
    QFile conf(dir + QStringLiteral("/chrony.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write chrony.conf");
        return;
    }
    // `local` lets chronyd answer from this machine's clock with no upstream server configured.
    // The second arg() fills both %2, keeping the pid and drift files in our folder.
    conf.write(QStringLiteral("port %1\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                              "cmdport 0\npidfile %2/chronyd.pid\ndriftfile %2/chrony.drift\n")
                   .arg(port)
                   .arg(dir)
                   .toUtf8());
    // Closing flushes the text to disk before chronyd reads it.
    conf.close();
    QStringList arguments{QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("-f"),
                          conf.fileName()};
    // As root chronyd would switch to its own user, who cannot use our folder.
    if (::geteuid() == 0) arguments << QStringLiteral("-u") << QStringLiteral("root");
    // With both channels merged, readAll() below also returns what chronyd wrote to stderr.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("chronyd did not start: ") + process_.errorString();
        return;
    }
    const QDeadlineTimer deadline(10000);
    const std::string entry = "127.0.0.1:" + std::to_string(port);
    // A started process may not serve yet, so it is asked repeatedly, up to 200 ms a time.
    while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
        if (QuerySntp(entry, 200)) {
            port_ = port;
            return;
        }
    }
    process_.waitForFinished(100);
    error_ =
        QStringLiteral("chronyd does not answer: ") + QString::fromLocal8Bit(process_.readAll());
}

ChronyServer::~ChronyServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // kill() is for a process that ignored terminate() for 5 s; the last wait collects it.
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(1000);
}

} // namespace celloblip::test
