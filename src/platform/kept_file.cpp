/*
 * Stores and reads whole files that only the user may open. A write first makes sure of the
 * folder, then fills a temporary file and renames it over the old one, so a failure at any step
 * before the rename leaves the old contents. Failures come back as a return value, with the reason
 * put in `error` when the caller gave one.
 */
#include "kept_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace celloblip {

namespace {

constexpr QFileDevice::Permissions kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool MakeFolder(const QString& folder) {
    if (QFileInfo(folder).isDir()) return true;
    // Created step by step so that each new folder gets the user-only mode.
    QDir parent = QFileInfo(folder).dir();
    if (!parent.exists() && !MakeFolder(parent.absolutePath())) return false;
    // mkdir also fails when another process made the folder since the check above, so a folder
    // that is there now counts as success.
    if (!QDir().mkdir(folder)) return QFileInfo(folder).isDir();
    QFile::setPermissions(folder, kUserOnly | QFileDevice::ExeOwner);
    return true;
}

} // namespace

bool WriteKeptFile(const QString& path, const std::string& contents, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!MakeFolder(folder)) {
        if (error) *error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // Set while the temporary file is still empty, so the contents are not written under wider
    // permissions.
    file.setPermissions(kUserOnly);
    if (file.write(contents.data(), static_cast<qint64>(contents.size())) !=
            static_cast<qint64>(contents.size()) ||
        !file.commit()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

std::optional<std::string> ReadKeptFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    // readAll returns what it got even when reading broke off; only the error state tells a cut
    // file from a whole or empty one.
    if (file.error() != QFileDevice::NoError) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    return data.toStdString();
}

void RestrictToUser(const std::string& path) {
    QFile::setPermissions(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())),
                          kUserOnly);
}

QString KeptDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace celloblip
