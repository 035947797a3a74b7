#include "single_instance.h"

#include "kept_file.h"
#include "platform.h"
#include "window_tools.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUuid>
#include <QWindow>

#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace celloblip {

namespace {

// The question, the answer (followed by the instance name) and the request
// to come forward; one line each.
constexpr char kQuestion[] = "OX_OneInstanceQuest";
constexpr char kAnswer[] = "OX_OneInstanceName ";
constexpr char kStop[] = "OX_OneInstanceStop";
// No line of the exchange comes near this; a peer that sends more is dropped.
constexpr qint64 kMaxLine = 1024;

// Files of one instance name: the name is hashed so that any text is a safe
// and short file name (socket paths are limited to about 100 bytes).
QString InstanceKey(const QString& name) {
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("celloblip-") + QString::fromLatin1(hash.toHex().left(16));
}

// The socket is named after the data folder too: copies on other data
// folders are other gateways and never meet.
QString SocketPath(const QString& name, const QString& lockFolder) {
    const QString key = InstanceKey(name + QLatin1Char('\n') + lockFolder);
#ifdef Q_OS_WIN
    return key; // a pipe name; Qt keeps it to the user
#else
    return Platform().RuntimeFolder() + QLatin1Char('/') + key + QStringLiteral(".sock");
#endif
}

// The lock lives beside the kept files it guards: two copies on one data
// folder would send every kept forward twice, whatever run-time folder each
// was given.
QString LockPath(const QString& name, const QString& lockFolder) {
    return lockFolder + QLatin1Char('/') + InstanceKey(name) + QStringLiteral(".lock");
}

// The data folder as one path however it was written (a link, "..").
QString CanonicalFolder(const QString& folder) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? folder : canonical;
}

// One line from the peer, waiting at most until the deadline.
std::optional<QByteArray> ReadLine(QLocalSocket& socket, QDeadlineTimer deadline) {
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > kMaxLine || deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
    }
    return socket.readLine(kMaxLine).trimmed();
}

} // namespace

KernelLock::~KernelLock() {
    if (fd_ >= 0) ::close(fd_);
}

KernelLock::Result KernelLock::Take(const QString& path, QString* error) {
    const QByteArray file = QFile::encodeName(path);
    fd_ = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A folder that refuses writes may still hold the file of an earlier
    // run: a lock taken on it read-only keeps other copies out just as well.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd_ = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        if (error)
            *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return Result::CannotWrite;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Result::Held;
    ::close(fd_);
    fd_ = -1;
    return Result::HeldByOther;
}

SingleInstance::SingleInstance(QObject* owner, int answerTimeoutMs)
    : QObject(owner), answerTimeoutMs_(answerTimeoutMs), lockFolder_(KeptDataFolder()) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::Serving() const {
    return server_ && server_->isListening();
}

void SingleInstance::SetInstanceName(const QString& name) {
    if (name == name_ && !name_.isEmpty()) return;
    if (name.trimmed().isEmpty()) {
        ShowMessageBox("Instance unique NAME must be set!", "CelloBlip", QMessageBox::Warning);
        name_ = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    } else {
        name_ = name;
    }
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    const QString lockFolder = CanonicalFolder(lockFolder_);
    socketPath_ = SocketPath(name_, lockFolder);
    QDir().mkpath(Platform().RuntimeFolder());
    mutex_ = std::make_unique<KernelLock>();
    lockFailure_.clear();
    const KernelLock::Result lock = mutex_->Take(LockPath(name_, lockFolder), &lockFailure_);
    mutexExisted_ = lock == KernelLock::Result::HeldByOther;
    if (lock == KernelLock::Result::CannotWrite) return;
    lockFailure_.clear();
    if (mutexExisted_) {
        Ask();
        return;
    }
    Listen();
}

void SingleInstance::Ask() {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    const QDeadlineTimer deadline(answerTimeoutMs_);
    if (!socket.waitForConnected(answerTimeoutMs_) ||
        !Platform().LocalPeerIsSameUser(socket.socketDescriptor())) {
        // The holder of the lock runs with another run-time folder (or does
        // not answer): it runs all the same, so this copy must not.
        if (mutexExisted_) Terminate();
        return;
    }
    socket.write(QByteArray(kQuestion) + '\n');
    const auto answer = ReadLine(socket, deadline);
    const QByteArray prefix = QByteArray(kAnswer).trimmed();
    if (!answer || !answer->startsWith(prefix)) return;
    const QString theirName = QString::fromUtf8(answer->mid(prefix.size()).trimmed());
    if (OnExist) OnExist(this);
    if (theirName == name_) {
        if (asksToComeForward_) {
            socket.write(QByteArray(kStop) + '\n');
            socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
        }
        socket.disconnectFromServer();
        Terminate();
    } else if (mutexExisted_) {
        Terminate();
    }
}

void SingleInstance::Listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here is a crashed copy's.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (!Platform().LocalPeerIsSameUser(peer->socketDescriptor())) {
                peer->abort();
                peer->deleteLater();
                continue;
            }
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] { Answer(peer); });
        }
    });
}

void SingleInstance::Answer(QLocalSocket* peer) {
    while (peer->canReadLine()) {
        const QByteArray line = peer->readLine(kMaxLine).trimmed();
        if (line == kQuestion) {
            peer->write(QByteArray(kAnswer) + name_.toUtf8() + '\n');
            peer->flush();
        } else if (line == kStop) {
            ComeForward();
        }
    }
    if (peer->bytesAvailable() > kMaxLine) peer->abort();
}

void SingleInstance::ComeForward() {
    if (OnCanShow) {
        OnCanShow(this);
        return;
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() && window->windowState() != Qt::WindowMinimized) continue;
        if (window->windowState() & Qt::WindowMinimized) window->showNormal();
        window->raise();
        window->requestActivate();
    }
}

void SingleInstance::Terminate() {
    terminated_ = true;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
}

} // namespace celloblip
