#pragma once

#include "Diagnostics.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace vnt {

// One point of a site as diagnostics show it.
struct TPointSnapshot {
    QString Key;           // the point's address in the clients' lists
    QString Value;         // last value read, empty when never read
    QString Quality;       // "good", "failed", "link lost", "never read"
    qint64 LastGoodMs = 0; // wall ms of the last good read, 0: never
    qint64 LastTryMs = 0;  // wall ms of the last attempt, 0: never
};

// One site of a driver as diagnostics show it, taken at one moment.
struct TSiteSnapshot {
    QString Driver;      // the driver's short name ("modbus", "bacnet", ...)
    QString Site;        // the site's description, as hosts name it in OpenSite
    QString Port;        // the link it runs on ("COM1 (/dev/ttyUSB0)", "UDP 47808", ...)
    int Clients = 0;     // clients attached
    TLinkState State = TLinkState::Closed;
    QString Reason;      // why the link is lost; empty while up or closed
    qint64 SinceMs = 0;  // wall ms since the state holds
    TLinkCounters Counters;
    QString TraceFile;   // the running trace's file, empty when none runs
    qint64 TakenMs = 0;  // wall ms when the snapshot was taken
    QList<TPointSnapshot> Points; // in table order; empty unless asked for
};

// What the diagnostics interface, the metrics endpoint and the command-line status read: the
// driver's sites at one moment, and the traces of their links.
class IDiagnosticsSource {
public:
    virtual ~IDiagnosticsSource() = default;
    // Every open site (the one named by `site` when it is not empty; none when no site has that
    // name), with its points when `withPoints`.
    virtual QList<TSiteSnapshot> siteSnapshots(const QString& site, bool withPoints) const = 0;
    // Starts a trace of the named site's link into a new file of the driver's trace folder.
    // True with the file's path in `result`, false with the reason.
    virtual bool startTrace(const QString& site, QString* result) = 0;
    // Stops the named site's trace. True with the file's path in `result`, false with the reason
    // (no such site, no trace running).
    virtual bool stopTrace(const QString& site, QString* result) = 0;
};

// The snapshot as a JSON object: the names are those of `vnthost status --json`.
QJsonObject SnapshotToJson(const TSiteSnapshot& snapshot);

} // namespace vnt
