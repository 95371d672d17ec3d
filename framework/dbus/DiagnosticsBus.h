#pragma once

#include "Snapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vnt {

// The diagnostics interface a driver serves on its class object, beside the class factory. It
// reads: nothing of it reaches a device.
inline const QString kDiagnosticsInterface = QStringLiteral("com.vantrel.IVntDiagnostics");
inline const QString kNoSuchSiteError = QStringLiteral("com.vantrel.Error.NoSuchSite");
inline const QString kTraceFailedError = QStringLiteral("com.vantrel.Error.TraceFailed");

// The most one GetStatus answer holds, well below what the bus carries in one message.
constexpr qsizetype kStatusReplyBudget = 16 * 1024 * 1024;
// The most one ReadTrace answer holds.
constexpr quint32 kMostTraceBytesPerRead = 1024 * 1024;

// The sites as GetStatus answers them: a compact JSON array of SnapshotToJson objects, at most
// `budget` bytes. When the points would take it past that, the points at the end are left out
// and every site that lost some says how many in "points_truncated".
QByteArray StatusJson(const QList<TSiteSnapshot>& sites, qsizetype budget = kStatusReplyBudget);

// Why `name` cannot name a file of the trace folder (a bare name: no '/', not "." or ".."), or
// empty when it can.
QString TraceNameRefusal(const QString& name);

// The introspection of the diagnostics interface.
QString DiagnosticsIntrospection();

} // namespace vnt
