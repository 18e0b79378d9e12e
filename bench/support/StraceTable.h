#pragma once
// The table that `strace -c` writes: calls per system call, and "total". Header-only.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// Calls per message: the difference between a run of many messages and one of few, divided by
// the extra messages, so that start-up and shutdown drop out. Calls under 0.05 are left out.
struct TPerMessage {
    double Total = 0;
    std::vector<std::pair<double, std::string>> Calls; // most first
    double Of(const std::string& name) const {
        for (const auto& [n, call] : Calls)
            if (call == name) return n;
        return 0;
    }
};

inline TPerMessage PerMessage(const TCounts& few, const TCounts& many, int extra) {
    TPerMessage r;
    for (const auto& [name, calls] : many) {
        const auto it = few.find(name);
        const double d = static_cast<double>(calls - (it == few.end() ? 0 : it->second)) / extra;
        if (name == "total")
            r.Total = d;
        else if (d >= 0.05)
            r.Calls.emplace_back(d, name);
    }
    std::sort(r.Calls.rbegin(), r.Calls.rend());
    return r;
}
