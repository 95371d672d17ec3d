#pragma once

#include <QProcess>
#include <QString>
#include <string>
#include <vector>

namespace vnt::test {

// How the protocol analyser (tshark) reads a trace: per frame its protocol stack, whether it
// found it malformed, and its expert entries' severities.
struct TraceFrame {
    std::string protocols;
    std::string malformed;
    std::string severities;
};

inline std::vector<TraceFrame> ReadTrace(const QString& tshark, const QString& path,
                                         std::string* error) {
    QProcess p;
    p.start(tshark, {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"),
                     QStringLiteral("-E"), QStringLiteral("occurrence=a"), QStringLiteral("-E"),
                     QStringLiteral("aggregator=,"), QStringLiteral("-e"),
                     QStringLiteral("frame.protocols"), QStringLiteral("-e"),
                     QStringLiteral("_ws.malformed"), QStringLiteral("-e"),
                     QStringLiteral("_ws.expert.severity")});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        *error = p.readAllStandardError().toStdString();
        return {};
    }
    std::vector<TraceFrame> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split('\t');
        out.push_back({f.value(0).toStdString(), f.value(1).toStdString(),
                       f.value(2).toStdString()});
    }
    return out;
}

// An expert entry of warning level or above (severity codes 0x600000 and up).
inline bool TraceWarns(const std::string& severities) {
    for (const QByteArray& s : QByteArray::fromStdString(severities).split(',')) {
        if (!s.isEmpty() && s.toLongLong(nullptr, 0) >= 0x600000)
            return true;
    }
    return false;
}

} // namespace vnt::test
