/*
 * Limits a file to reading and writing by its owner, taking the path in the local 8-bit encoding.
 */
#include "user_only_file.h"

#include <QFile>
#include <QString>

namespace celloblip {

void RestrictToUser(const std::string& path) {
    QFile::setPermissions(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())),
                          QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace celloblip
