#pragma once

#include "ReleaseQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace vnt::test {

// A result list as lines: strings as they are, byte arrays as "bytes:<hex>" (a bare byte-array
// answer becomes one such line).
inline QStringList FlatReply(const QVariant& v) {
    auto bytes = [](const QVariant& e) {
        return QStringLiteral("bytes:") + QString::fromLatin1(e.toByteArray().toHex());
    };
    if (v.metaType().id() == QMetaType::QByteArray) {
        return {bytes(v)};
    }
    if (v.metaType().id() == QMetaType::QVariantList) {
        QStringList l;
        for (const QVariant& e : v.toList()) {
            l.append(e.metaType().id() == QMetaType::QByteArray ? bytes(e) : e.toString());
        }
        return l;
    }
    return v.toStringList();
}

// The answers that end a host's polling: TRUE, FALSE, LOCKED, or a bare byte array.
inline bool IsFinalReply(const QStringList& reply) {
    const QString s = reply.value(0);
    return s == QStringLiteral("COMMANDSTATUS=TRUE") ||
           s == QStringLiteral("COMMANDSTATUS=FALSE") ||
           s == QStringLiteral("COMMANDSTATUS=LOCKED") || s.startsWith(QStringLiteral("bytes:"));
}

// Polls with `poll` and moves time with `tick` until the reply is final (at most maxTicks).
inline QStringList PollToEnd(const std::function<QStringList()>& poll,
                             const std::function<void()>& tick, int maxTicks) {
    for (int i = 0; i < maxTicks; ++i) {
        const QStringList r = poll();
        if (IsFinalReply(r)) {
            return r;
        }
        tick();
    }
    return {QStringLiteral("no end")};
}

// Deletes the windows released with deleteLater (tests run outside an event loop).
inline void FlushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ReleaseQueue::flush();
}

} // namespace vnt::test
