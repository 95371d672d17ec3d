#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace vnt::mqtt {

// The topics of a bridge under its prefix:
//   <prefix>/status                                   the bridge: online / offline (last will)
//   <prefix>/<driver>/<site>/status                   the site: open or not, and why
//   <prefix>/<driver>/<site>/points/<point>           a point's value, quality, time (retained)
//   <prefix>/<driver>/<site>/points/<point>/set       writes to a writable point
//   <prefix>/<driver>/<site>/points/<point>/result    each write's outcome
//   <prefix>/<driver>/<site>/alarms                   alarms as events
// A level made from a name has '/', '+', '#' and control characters replaced by '_', so that a
// name can never reach another topic or become a wildcard.
QString TopicLevel(const QString& name);
QString BridgeStatusTopic(const QString& prefix);
QString SiteTopic(const QString& prefix, const QString& driver, const QString& site);
QString PointTopic(const QString& siteTopic, const QString& point);
// The subscription that takes every write of the bridge's points.
QString SetSubscription(const QString& prefix);

// A point's state as published: {"value": 300 or "text", "quality": "good", "time": ISO,
// "site": ..., "point": ..., "address": ...}. A value that is a plain decimal number is
// published as a number.
QJsonObject PointPayload(const QString& site, const QString& point, const QString& address,
                         const QString& value, const QString& quality, qint64 timeMs);

// The value of a write's payload: the text itself, or "value" of a JSON object. Refused (empty
// optional-like: false, with why) when it is longer than 64 characters, holds a brace or a
// control character (it would change the command the driver is given), or is empty.
bool WriteValue(const QByteArray& payload, QString* value, QString* why);

QByteArray Json(const QJsonObject& object);
QString IsoTime(qint64 ms);

} // namespace vnt::mqtt
