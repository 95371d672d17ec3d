/*
 * Turns the site objects of a driver's GetStatus answer into aligned text lines for `vnthost
 * status`. Each site becomes a two-column table of names and values built by columns, and with
 * points asked for, a second table of its points. Every age is measured against the site's own
 * "taken" time rather than the local clock, so ages stay consistent within one snapshot. Sites are
 * separated by one blank line, and absent text members show as "-".
 */
#include "StatusText.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>

namespace vnt::host {

namespace {

// A missing or non-string member, or a text that does not parse as an ISO time with milliseconds,
// gives an invalid QDateTime, which the Since row and ageText both show as "-".
QDateTime timeOf(const QJsonValue& v) {
    return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODateWithMs) : QDateTime();
}

// Whole seconds from `from` to `to`, or "-" when either is unknown.
QString ageText(const QDateTime& from, const QDateTime& to) {
    if (!from.isValid() || !to.isValid()) {
        return QStringLiteral("-");
    }
    // Integer division truncates, and a `from` later than `to` is clamped to 0: from 10:00:00.000
    // to 10:00:02.900 gives "2", and the reverse order gives "0".
    return QString::number(std::max<qint64>(0, from.msecsTo(to) / 1000));
}

// Only an empty text is replaced, so an absent member and a present but empty one both print "-".
QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Rows of columns, each column as wide as its widest cell, two spaces apart.
QStringList columns(const QList<QStringList>& rows) {
    // Rows may have different lengths, so widths grows to the longest row, and each entry ends up
    // as the size of the widest cell ever seen in that column.
    QList<qsizetype> widths;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) {
                widths.append(0);
            }
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    QStringList out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // Every cell but the last of a row is padded to its column width plus two, and the
            // last is left as is so lines carry no trailing spaces: with "Site" and "Reconnects"
            // in column 0 (width 10), "Site" is padded to 12 characters.
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        out.append(line);
    }
    return out;
}

} // namespace

QStringList StatusTable(const QJsonArray& sites, bool withPoints) {
    QStringList out;
    for (const QJsonValue& value : sites) {
        const QJsonObject site = value.toObject();
        const QJsonObject c = site.value(QStringLiteral("counters")).toObject();
        // A missing or non-numeric counter reads as 0 through toInteger's default, so an absent
        // counter prints "0", not "-".
        const auto n = [&c](const char* name) {
            return QString::number(c.value(QLatin1String(name)).toInteger());
        };
        // The snapshot time of the site is the reference for the Since age and for every point's
        // AGE.
        const QDateTime taken = timeOf(site.value(QStringLiteral("taken")));
        const QDateTime since = timeOf(site.value(QStringLiteral("since")));
        const QString sinceText =
            since.isValid() ? since.toString(Qt::ISODate) + QStringLiteral(" (") +
                                  ageText(since, taken) + QStringLiteral(" s ago)")
                            : QStringLiteral("-");
        // The blank separator goes only between sites, never before the first one.
        if (!out.isEmpty()) {
            out.append(QString());
        }
        out += columns({
            {QStringLiteral("Site"), site.value(QStringLiteral("site")).toString()},
            {QStringLiteral("Driver"), site.value(QStringLiteral("driver")).toString()},
            {QStringLiteral("Port"), orDash(site.value(QStringLiteral("port")).toString())},
            {QStringLiteral("Link"), site.value(QStringLiteral("link")).toString()},
            {QStringLiteral("Since"), sinceText},
            {QStringLiteral("Reason"), orDash(site.value(QStringLiteral("reason")).toString())},
            {QStringLiteral("Clients"), QString::number(site.value(QStringLiteral("clients")).toInt())},
            {QStringLiteral("Trace"), orDash(site.value(QStringLiteral("trace")).toString())},
            {QStringLiteral("Requests"), n("requests")},
            {QStringLiteral("Answers"), n("answers")},
            {QStringLiteral("Timeouts"), n("timeouts")},
            {QStringLiteral("Retries"), n("retries")},
            {QStringLiteral("Bad frames"),
             QStringLiteral("%1 checksum, %2 length, %3 mismatch")
                 .arg(n("bad_checksum"), n("bad_length"), n("mismatch"))},
            {QStringLiteral("Reconnects"), n("reconnects")},
            {QStringLiteral("Bytes"),
             QStringLiteral("%1 out, %2 in").arg(n("bytes_out"), n("bytes_in"))},
        });
        if (!withPoints) {
            continue;
        }
        const QJsonArray points = site.value(QStringLiteral("points")).toArray();
        // The points part always starts after a blank line, even when it only says "No points.".
        out.append(QString());
        if (points.isEmpty()) {
            out.append(QStringLiteral("No points."));
        } else {
            QList<QStringList> rows{{QStringLiteral("POINT"), QStringLiteral("VALUE"),
                                     QStringLiteral("QUALITY"), QStringLiteral("AGE")}};
            for (const QJsonValue& p : points) {
                const QJsonObject point = p.toObject();
                // Only VALUE is dashed when empty; AGE runs from last_good to the site's taken
                // time and is "-" when either time is missing.
                rows.append({point.value(QStringLiteral("point")).toString(),
                             orDash(point.value(QStringLiteral("value")).toString()),
                             point.value(QStringLiteral("quality")).toString(),
                             ageText(timeOf(point.value(QStringLiteral("last_good"))), taken)});
            }
            out += columns(rows);
        }
        // A missing member reads as 0, which prints no note.
        const qint64 truncated = site.value(QStringLiteral("points_truncated")).toInteger();
        if (truncated > 0) {
            out.append(QStringLiteral("(%1 more points left out: the answer's size is bounded)")
                           .arg(truncated));
        }
    }
    return out;
}

} // namespace vnt::host
