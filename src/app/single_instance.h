#pragma once

#include "notify_event.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;

// One running copy per data folder: a second start asks the running copy to
// come forward and ends itself. A lock on a file in the data folder stands
// for the named mutex: the kernel holds it for the copy and lets go when the
// copy ends in any way, so a file left by a crash never reads as a running
// copy. The copies meet through a local socket named after the instance name
// and the data folder, in the user's run-time folder.
namespace celloblip {

/// A lock the kernel holds while its owner lives (flock on POSIX).
class KernelLock {
public:
    enum class Result { Held, HeldByOther, CannotWrite };
    KernelLock() = default;
    ~KernelLock();
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;
    /// Takes the lock on `path` (made user-only when missing) without
    /// waiting. CannotWrite: the file is missing and cannot be made (`error`
    /// says why).
    Result Take(const QString& path, QString* error);

private:
    int fd_ = -1;
};

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* owner = nullptr, int answerTimeoutMs = 3000);
    /// Stops answering and frees the name for the next start.
    ~SingleInstance() override;

    const QString& InstanceName() const { return name_; }
    /// Takes the name (a fresh GUID, after a message, when it is blank), asks a
    /// running copy of the same name, and either ends this copy (a copy
    /// answered) or starts answering later starts itself.
    void SetInstanceName(const QString& name);

    /// True when a copy already held the name when it was set.
    bool MutexExisted() const { return mutexExisted_; }
    /// True when the lock could not even be made: the data folder refuses
    /// writes (LockFailure() says why). Nothing is known of other copies.
    bool FolderNotWritable() const { return !lockFailure_.isEmpty(); }
    const QString& LockFailure() const { return lockFailure_; }
    /// The folder the lock lives in, as used.
    QString LockFolder() const { return lockFolder_; }
    /// The operator's words for FolderNotWritable(): which folder, why, what to do.
    std::string NotWritableText() const {
        return "CelloBlip: the data folder " + lockFolder_.toStdString() + " cannot be written (" +
               lockFailure_.toStdString() + "); make it writable for this user";
    }
    /// True when this copy has ended itself for a running one: the message
    /// loop is asked to stop and no window should be shown.
    bool Terminated() const { return terminated_; }
    /// True while this copy answers later starts.
    bool Serving() const;
    /// Whether a starting copy that finds a running one asks it to come
    /// forward (the default) or only ends itself. Set before the name.
    void SetAsksToComeForward(bool asks) { asksToComeForward_ = asks; }
    /// The folder whose copy this is (the gateway's data folder unless set;
    /// made for the user only when missing). Set before the name.
    void SetLockFolder(const QString& folder) { lockFolder_ = folder; }

    /// Raised in the running copy when a later start asks it to come forward;
    /// unassigned, the application's windows are restored instead.
    TNotifyEvent OnCanShow;
    /// Raised in a starting copy when a running copy has answered.
    TNotifyEvent OnExist;

private:
    void Ask();
    void Listen();
    void Answer(QLocalSocket* peer);
    void ComeForward();
    void Terminate();

    int answerTimeoutMs_;
    QString name_;
    QString socketPath_;
    QString lockFolder_;
    std::unique_ptr<KernelLock> mutex_;
    QString lockFailure_;
    bool mutexExisted_ = false;
    bool terminated_ = false;
    bool asksToComeForward_ = true;
    QLocalServer* server_ = nullptr;
};

} // namespace celloblip
