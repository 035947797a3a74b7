#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace celloblip::bench {

/// A field of /proc/<pid>/status in kB ("VmRSS:", "VmHWM:"); -1 when unread.
inline long StatusKb(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ')[0].toLong();
    return -1;
}

} // namespace celloblip::bench
