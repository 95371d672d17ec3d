/*
 * Turns one site snapshot into a JSON object with fixed snake_case keys, with the counters and the
 * points nested inside it. Every time becomes an ISO 8601 UTC string with milliseconds, and a time
 * of 0 or below becomes null.
 */
#include "Snapshot.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>

namespace vnt {

namespace {

// 0 is the snapshots' "never" marker and becomes JSON null; otherwise 1500 gives
// "1970-01-01T00:00:01.500Z".
QJsonValue isoTime(qint64 ms) {
    if (ms <= 0) {
        return QJsonValue::Null;
    }
    return QDateTime::fromMSecsSinceEpoch(ms).toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QJsonObject SnapshotToJson(const TSiteSnapshot& s) {
    const TLinkCounters& c = s.Counters;
    // Each counter is cast to qint64 because QJsonValue has no unsigned 64-bit constructor.
    QJsonObject counters{
        {QStringLiteral("requests"), static_cast<qint64>(c.Requests)},
        {QStringLiteral("answers"), static_cast<qint64>(c.Answers)},
        {QStringLiteral("timeouts"), static_cast<qint64>(c.Timeouts)},
        {QStringLiteral("bad_checksum"), static_cast<qint64>(c.BadChecksum)},
        {QStringLiteral("bad_length"), static_cast<qint64>(c.BadLength)},
        {QStringLiteral("mismatch"), static_cast<qint64>(c.Mismatch)},
        {QStringLiteral("retries"), static_cast<qint64>(c.Retries)},
        {QStringLiteral("reconnects"), static_cast<qint64>(c.Reconnects)},
        {QStringLiteral("bytes_out"), static_cast<qint64>(c.BytesOut)},
        {QStringLiteral("bytes_in"), static_cast<qint64>(c.BytesIn)},
    };
    // A snapshot taken without points gives an empty array, not a missing key.
    QJsonArray points;
    for (const TPointSnapshot& p : s.Points) {
        points.append(QJsonObject{
            {QStringLiteral("point"), p.Key},
            {QStringLiteral("value"), p.Value},
            {QStringLiteral("quality"), p.Quality},
            {QStringLiteral("last_good"), isoTime(p.LastGoodMs)},
            {QStringLiteral("last_try"), isoTime(p.LastTryMs)},
        });
    }
    // Reason and trace are empty strings rather than null when there is none; only the time fields
    // use null.
    return QJsonObject{
        {QStringLiteral("driver"), s.Driver},
        {QStringLiteral("site"), s.Site},
        {QStringLiteral("port"), s.Port},
        {QStringLiteral("clients"), s.Clients},
        {QStringLiteral("link"), LinkStateName(s.State)},
        {QStringLiteral("reason"), s.Reason},
        {QStringLiteral("since"), isoTime(s.SinceMs)},
        {QStringLiteral("counters"), counters},
        {QStringLiteral("trace"), s.TraceFile},
        {QStringLiteral("taken"), isoTime(s.TakenMs)},
        {QStringLiteral("points"), points},
    };
}

} // namespace vnt
