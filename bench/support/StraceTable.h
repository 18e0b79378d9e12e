#pragma once
// The table that `strace -c` writes: calls per system call, and "total". Header-only.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <map>
#include <string>

using TCounts = std::map<std::string, long>;

// The per-call counts of strace -c's table, and "total".
inline TCounts ParseStraceTable(const QString& path) {
    TCounts counts;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return counts;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QList<QByteArray> cols = raw.simplified().split(' ');
        // % time, seconds, usecs/call, calls, [errors,] syscall
        if (cols.size() < 5 || cols[0].startsWith('%') || cols[0].startsWith('-')) continue;
        bool ok = false;
        const long calls = cols[3].toLong(&ok);
        if (ok) counts[cols.back().toStdString()] += calls;
    }
    return counts;
}
