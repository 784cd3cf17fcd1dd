#pragma once

// A figure of /proc/self/status in KiB ("VmHWM:" is the peak since the last reset, "VmRSS:" the
// resident size now); -1 where the system does not say.

#include <QByteArray>
#include <QFile>
#include <QList>

namespace om::prova {

inline long memoriaKiB(const char *voce)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &riga : f.readAll().split('\n'))
        if (riga.startsWith(voce))
            return riga.mid(qstrlen(voce)).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace om::prova
