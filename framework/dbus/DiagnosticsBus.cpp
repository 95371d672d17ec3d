/*
 * Builds what the diagnostics interface answers. StatusJson serializes site snapshots within a
 * byte budget, dropping trailing points per site when they do not fit. TraceNameRefusal screens
 * the file names ReadTrace is given. DiagnosticsIntrospection returns the interface XML that the
 * server passes into the class object's introspection.
 */
#include "DiagnosticsBus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vnt {

QByteArray StatusJson(const QList<TSiteSnapshot>& sites, qsizetype budget) {
    QJsonArray all;
    for (const TSiteSnapshot& site : sites) {
        all.append(SnapshotToJson(site));
    }
    QByteArray json = QJsonDocument(all).toJson(QJsonDocument::Compact);
    // The full array is tried first; only an answer over budget takes the slower path below.
    if (json.size() <= budget) {
        return json;
    }
    // Too large: the sites without their points first, then the points in order while they fit.
    // Each site that lost points gains "points_truncated": n (room for it is kept).
    constexpr qsizetype kTruncatedNote = 40;
    QList<QJsonObject> objects;
    // Sizes add up as in the compact array: two brackets, then each element plus one byte for its
    // separator.
    qsizetype used = 2; // [ ]
    for (const TSiteSnapshot& site : sites) {
        TSiteSnapshot bare = site;
        bare.Points.clear();
        objects.append(SnapshotToJson(bare));
        used += QJsonDocument(objects.last()).toJson(QJsonDocument::Compact).size() + 1 +
                kTruncatedNote;
    }
    for (qsizetype i = 0; i < sites.size(); ++i) {
        // Points are taken from the serialized site, so each one's measured size matches the bytes
        // it adds.
        const QJsonArray points = SnapshotToJson(sites[i]).value(QStringLiteral("points")).toArray();
        QJsonArray kept;
        for (const QJsonValue& point : points) {
            const qsizetype size =
                QJsonDocument(point.toObject()).toJson(QJsonDocument::Compact).size() + 1;
            // The first point that does not fit ends this site's points. The next site still gets
            // whatever room is left, so a later site may keep small points after an earlier one
            // lost some.
            if (used + size > budget) {
                break;
            }
            used += size;
            kept.append(point);
        }
        objects[i].insert(QStringLiteral("points"), kept);
        if (kept.size() < points.size()) {
            objects[i].insert(QStringLiteral("points_truncated"),
                              static_cast<qint64>(points.size() - kept.size()));
        }
    }
    QJsonArray truncated;
    for (const QJsonObject& object : objects) {
        truncated.append(object);
    }
    return QJsonDocument(truncated).toJson(QJsonDocument::Compact);
}

// "a/b" and ".." are refused, while "trace1.txt" passes.
QString TraceNameRefusal(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("no file name");
    }
    if (name.contains(u'/') || name.contains(QChar(0))) {
        return QStringLiteral("\"%1\" is not a bare file name of the trace folder").arg(name);
    }
    if (name == QStringLiteral(".") || name == QStringLiteral("..")) {
        return QStringLiteral("\"%1\" is not a file of the trace folder").arg(name);
    }
    return {};
}

// Only the interface element, handed to ClassObjectIntrospection. Its signatures match the
// server's method table: GetStatus "sb" and ReadTrace "sxu".
QString DiagnosticsIntrospection() {
    return QStringLiteral(
        "  <interface name=\"com.vantrel.IVntDiagnostics\">\n"
        "    <method name=\"GetSites\">\n"
        "      <arg name=\"sites\" type=\"as\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"GetStatus\">\n"
        "      <arg name=\"site\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"withPoints\" type=\"b\" direction=\"in\"/>\n"
        "      <arg name=\"json\" type=\"s\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"StartTrace\">\n"
        "      <arg name=\"site\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"file\" type=\"s\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"StopTrace\">\n"
        "      <arg name=\"site\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"file\" type=\"s\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"ReadTrace\">\n"
        "      <arg name=\"file\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"offset\" type=\"x\" direction=\"in\"/>\n"
        "      <arg name=\"count\" type=\"u\" direction=\"in\"/>\n"
        "      <arg name=\"bytes\" type=\"ay\" direction=\"out\"/>\n"
        "    </method>\n"
        "  </interface>\n");
}

} // namespace vnt
