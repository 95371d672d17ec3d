/*
 * Builds the MQTT topic names and JSON payloads the bridge publishes, and checks the values that
 * arrive for writes. Every level made from a driver, site or point name goes through TopicLevel,
 * so SiteTopic and PointTopic can join levels with '/' and still yield exactly one level per name.
 * PointPayload turns a driver's text value into a JSON number or string. WriteValue turns a
 * payload received on a set topic into the value text passed on for the write, or refuses it with
 * a reason.
 */
#include "Topics.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

namespace vnt::mqtt {

// Each character maps to exactly one output character, so the length is kept: "a/b#" becomes
// "a_b_". An empty name becomes "_", so a topic never gets an empty level.
QString TopicLevel(const QString& name) {
    QString level;
    level.reserve(name.size());
    for (const QChar c : name) {
        const bool unsafe = c == QLatin1Char('/') || c == QLatin1Char('+') ||
                            c == QLatin1Char('#') || c.unicode() < 0x20 || c.unicode() == 0x7f;
        level.append(unsafe ? QLatin1Char('_') : c);
    }
    return level.isEmpty() ? QStringLiteral("_") : level;
}

QString BridgeStatusTopic(const QString& prefix) {
    return prefix + QStringLiteral("/status");
}

QString SiteTopic(const QString& prefix, const QString& driver, const QString& site) {
    return prefix + QLatin1Char('/') + TopicLevel(driver) + QLatin1Char('/') + TopicLevel(site);
}

QString PointTopic(const QString& siteTopic, const QString& point) {
    return siteTopic + QStringLiteral("/points/") + TopicLevel(point);
}

// Each '+' matches exactly one level: any driver, any site and any point.
QString SetSubscription(const QString& prefix) {
    return prefix + QStringLiteral("/+/+/points/+/set");
}

// The time is always in UTC with milliseconds: 0 gives "1970-01-01T00:00:00.000Z".
QString IsoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toUTC().toString(Qt::ISODateWithMs);
}

QByteArray Json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject PointPayload(const QString& site, const QString& point, const QString& address,
                         const QString& value, const QString& quality, qint64 timeMs) {
    // Only plain decimals match: no leading zeros, no exponent, and at most 15 digits on each side
    // of the point. So "-12.5" is published as the number -12.5, while "007" and "1e3" stay
    // strings. A null value becomes JSON null, and a timeMs of 0 or less gives a null time.
    static const QRegularExpression number(
        QStringLiteral("^-?(0|[1-9][0-9]{0,14})(\\.[0-9]{1,15})?$"));
    QJsonValue v = QJsonValue::Null;
    if (!value.isNull()) {
        v = number.match(value).hasMatch() ? QJsonValue(value.toDouble()) : QJsonValue(value);
    }
    return QJsonObject{
        {QStringLiteral("value"), v},
        {QStringLiteral("quality"), quality},
        {QStringLiteral("time"), timeMs > 0 ? QJsonValue(IsoTime(timeMs)) : QJsonValue()},
        {QStringLiteral("site"), site},
        {QStringLiteral("point"), point},
        {QStringLiteral("address"), address},
    };
}

bool WriteValue(const QByteArray& payload, QString* value, QString* why) {
    constexpr int kMost = 64;
    // 4 * 64 + 64 = 320 bytes is a cheap first bound before parsing: four UTF-8 bytes per
    // character plus room for a JSON wrapper. The exact 64-character limit is checked below.
    if (payload.size() > 4 * kMost + 64) {
        *why = QStringLiteral("the payload is longer than %1 characters").arg(kMost);
        return false;
    }
    QString text;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    // Anything that does not parse as a JSON object is taken as plain text with its surrounding
    // whitespace trimmed.
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonValue v = doc.object().value(QStringLiteral("value"));
        if (v.isString()) {
            text = v.toString();
        } else if (v.isDouble()) {
            // Uses up to 15 significant digits, so 300 gives "300" and 1.5 gives "1.5".
            text = QString::number(v.toDouble(), 'g', 15);
        } else if (v.isBool()) {
            text = v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        } else {
            *why = QStringLiteral("the JSON payload has no \"value\" string, number or boolean");
            return false;
        }
    } else {
        text = QString::fromUtf8(payload).trimmed();
    }
    if (text.isEmpty()) {
        *why = QStringLiteral("the value is empty");
        return false;
    }
    if (text.size() > kMost) {
        *why = QStringLiteral("the value is longer than %1 characters").arg(kMost);
        return false;
    }
    // This check applies to JSON strings as well as plain text.
    for (const QChar c : text) {
        if (c == QLatin1Char('{') || c == QLatin1Char('}') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f) {
            *why = QStringLiteral("the value holds a brace or a control character");
            return false;
        }
    }
    *value = text;
    return true;
}

} // namespace vnt::mqtt
