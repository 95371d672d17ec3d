/*
 * Builds a TBridgeConfig from INI text holding one [Broker] section and any number of [Site NAME]
 * sections, refusing every other section. ParseBridgeConfig reads the broker first, then each site
 * with its points and Writable list, and stops at the first problem, with a sentence naming the
 * section and key in *error. Numbers absent from the file keep the defaults already in the
 * settings structs, while present ones must be whole and in range. LoadBridgeConfig caps the file
 * at 16 MiB and resolves relative certificate and password paths against the file's directory.
 * Driver names map through host::kDrivers to the executable, its topic name and its class path.
 */
#include "BridgeConfig.h"

#include "HostScript.h"
#include "IniFile.h"
#include "Topics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace vnt::mqtt {

namespace {

// Sets *error only when a pointer is given and always returns false, so callers can write `return
// fail(...)`.
bool fail(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// The first two brace-delimited fields of a point string.
bool pointFields(const QString& text, QString* first, QString* second) {
    // Each field must start exactly at the current position, so "{Temp}{40001}{x}" gives "Temp"
    // and "40001", while "{Temp} {40001}" fails on the space. A field cannot hold '}', "{}" gives
    // an empty field, and text after the second field is ignored.
    QStringList fields;
    qsizetype i = 0;
    while (fields.size() < 2) {
        if (i >= text.size() || text.at(i) != QLatin1Char('{')) {
            return false;
        }
        const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
        if (close < 0) {
            return false;
        }
        fields.append(text.mid(i + 1, close - i - 1));
        i = close + 1;
    }
    *first = fields.at(0);
    *second = fields.at(1);
    return true;
}

bool readNumber(const IniFile& ini, const QString& section, const QString& key, int low,
                int high, int* value, QString* error) {
    // An absent key leaves *value as it was, so the caller's default stands.
    if (!ini.valueExists(section, key)) {
        return true;
    }
    bool ok = false;
    // Trimmed and parsed as a whole number; a Port of "70000" or "80a" is refused.
    const int n = ini.readString(section, key).trimmed().toInt(&ok);
    if (!ok || n < low || n > high) {
        return fail(error, QStringLiteral("[%1] %2 must be a whole number from %3 to %4")
                               .arg(section, key)
                               .arg(low)
                               .arg(high));
    }
    *value = n;
    return true;
}

QString resolve(const QString& baseDir, const QString& file) {
    // An empty setting stays empty and means unset, not the base directory.
    if (file.isEmpty()) {
        return file;
    }
    return QFileInfo(file).isAbsolute() ? file : QDir(baseDir).filePath(file);
}

bool readBroker(const IniFile& ini, const QString& baseDir, TBrokerSettings* b, QString* error) {
    const QString s = QStringLiteral("Broker");
    // Host, TopicPrefix and DiscoveryPrefix fall back to the values already in *b; ClientId and
    // Username have no fallback.
    b->host = ini.readString(s, QStringLiteral("Host"), b->host).trimmed();
    b->clientId = ini.readString(s, QStringLiteral("ClientId")).trimmed();
    b->topicPrefix = ini.readString(s, QStringLiteral("TopicPrefix"), b->topicPrefix).trimmed();
    b->username = ini.readString(s, QStringLiteral("Username")).trimmed();
    b->caFile = resolve(baseDir, ini.readString(s, QStringLiteral("CAFile")).trimmed());
    b->certFile = resolve(baseDir, ini.readString(s, QStringLiteral("CertFile")).trimmed());
    b->keyFile = resolve(baseDir, ini.readString(s, QStringLiteral("KeyFile")).trimmed());
    b->discoveryPrefix =
        ini.readString(s, QStringLiteral("DiscoveryPrefix"), b->discoveryPrefix).trimmed();
    // Matched case-insensitively: 1, true, yes or on switch discovery on; 0, false, no, off or an
    // empty value leave it as it was; anything else is refused.
    const QString discovery =
        ini.readString(s, QStringLiteral("HomeAssistant")).trimmed().toLower();
    if (discovery == QStringLiteral("1") || discovery == QStringLiteral("true") ||
        discovery == QStringLiteral("yes") || discovery == QStringLiteral("on")) {
        b->homeAssistant = true;
    } else if (!discovery.isEmpty() && discovery != QStringLiteral("0") &&
               discovery != QStringLiteral("false") && discovery != QStringLiteral("no") &&
               discovery != QStringLiteral("off")) {
        return fail(error, QStringLiteral("[Broker] HomeAssistant must be true or false"));
    }
    if (b->host.isEmpty()) {
        return fail(error, QStringLiteral("[Broker] Host is empty"));
    }
    if (b->clientId.isEmpty() || b->clientId.size() > 64) {
        return fail(error, QStringLiteral("[Broker] ClientId must be set (1 to 64 characters) "
                                          "and differ between the bridges of one broker"));
    }
    // "vnt/site" passes, while "/vnt", "vnt/" or "vnt/#" fail.
    if (b->topicPrefix.isEmpty() || b->topicPrefix.contains(QLatin1Char('+')) ||
        b->topicPrefix.contains(QLatin1Char('#')) || b->topicPrefix.startsWith(QLatin1Char('/')) ||
        b->topicPrefix.endsWith(QLatin1Char('/'))) {
        return fail(error, QStringLiteral("[Broker] TopicPrefix must be a topic without "
                                          "wildcards or a leading or trailing '/'"));
    }
    // A Password key is refused whether or not it has a value.
    if (ini.valueExists(s, QStringLiteral("Password"))) {
        return fail(error, QStringLiteral("[Broker] Password is not read from the configuration: "
                                          "put it in a file readable by the bridge alone and "
                                          "name that file in PasswordFile"));
    }
    const QString passwordFile =
        resolve(baseDir, ini.readString(s, QStringLiteral("PasswordFile")).trimmed());
    if (!passwordFile.isEmpty()) {
        QFile f(passwordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            return fail(error, QStringLiteral("[Broker] PasswordFile %1: %2")
                                   .arg(passwordFile, f.errorString()));
        }
        // Only the first 4096 bytes are read and only the first line is kept; removing '\r' lets a
        // file ending in CRLF work.
        b->password = QString::fromUtf8(f.read(4096)).section(QLatin1Char('\n'), 0, 0);
        b->password.remove(QLatin1Char('\r'));
    }
    // A certificate and its key come as a pair, and a certificate also needs a CA file.
    if (b->certFile.isEmpty() != b->keyFile.isEmpty()) {
        return fail(error, QStringLiteral("[Broker] CertFile and KeyFile go together"));
    }
    if (!b->certFile.isEmpty() && b->caFile.isEmpty()) {
        return fail(error, QStringLiteral("[Broker] a client certificate needs CAFile (TLS)"));
    }
    // The number checks run in this order and the first failure stops the rest, leaving its
    // message in *error.
    return readNumber(ini, s, QStringLiteral("Port"), 1, 65535, &b->port, error) &&
           readNumber(ini, s, QStringLiteral("Keepalive"), 5, 3600, &b->keepaliveSeconds,
                      error) &&
           readNumber(ini, s, QStringLiteral("QueueLimit"), 1, 1000000, &b->queueLimit, error) &&
           readNumber(ini, s, QStringLiteral("RepublishSeconds"), 0, 86400,
                      &b->republishSeconds, error);
}

bool readSite(const IniFile& ini, const QString& section, TBridgeSite* site, QString* error) {
    site->section = section;
    // Drops the five characters of "Site "; a section named "Site " alone has an empty name and is
    // refused.
    site->name = section.mid(5).trimmed();
    if (site->name.isEmpty()) {
        return fail(error, QStringLiteral("[%1]: a site section is named [Site NAME]").arg(section));
    }
    const QString driver = ini.readString(section, QStringLiteral("Driver")).trimmed();
    // An empty result means the name matched no known driver.
    site->driver = DriverExecutable(driver);
    if (site->driver.isEmpty()) {
        return fail(error, QStringLiteral("[%1] Driver \"%2\" is not a driver of the family "
                                          "(VntModBus, VntAndoverCom, VntBACnetServer, "
                                          "VntLonWorks, VntIntelligentLighting)")
                               .arg(section, driver));
    }
    site->topicDriver = DriverTopicName(site->driver);
    QString lineError;
    // The OpenSite value is parsed as a host script line by putting "OpenSite " before it; the
    // step's entries are kept and at least one is required.
    const auto step = host::ParseScriptLine(
        QStringLiteral("OpenSite ") + ini.readString(section, QStringLiteral("OpenSite")),
        &lineError);
    if (!step) {
        return fail(error, QStringLiteral("[%1] OpenSite: %2").arg(section, lineError));
    }
    site->openSite = step->entries;
    if (site->openSite.isEmpty()) {
        return fail(error, QStringLiteral("[%1] OpenSite holds no entries").arg(section));
    }
    // Interval runs from 100 ms to one hour, while AlarmInterval may also be 0.
    if (!readNumber(ini, section, QStringLiteral("Interval"), 100, 3600000, &site->intervalMs,
                    error) ||
        !readNumber(ini, section, QStringLiteral("AlarmInterval"), 0, 3600000,
                    &site->alarmIntervalMs, error)) {
        return false;
    }
    QSet<QString> names;
    QSet<QString> levels;
    // Points are read from Point1 upward and the scan stops at the first missing number, so with
    // no Point2 a Point3 is never read.
    for (int n = 1;; ++n) {
        const QString key = QStringLiteral("Point%1").arg(n);
        if (!ini.valueExists(section, key)) {
            break;
        }
        TBridgePoint point;
        point.pointString = ini.readString(section, key).trimmed();
        if (!pointFields(point.pointString, &point.name, &point.address) ||
            point.address.isEmpty()) {
            return fail(error, QStringLiteral("[%1] %2 must be a point string {name}{address}...")
                                   .arg(section, key));
        }
        if (point.name.isEmpty()) {
            // "{}{40001}" gives a point named "40001".
            point.name = point.address;
        }
        // Two names that differ as text but give the same topic level would share topics, so both
        // the name and its level must be new to the site.
        if (names.contains(point.name) || levels.contains(TopicLevel(point.name))) {
            return fail(error, QStringLiteral("[%1] %2: the name \"%3\" is taken by another "
                                              "point of the site (names make the topics)")
                                   .arg(section, key, point.name));
        }
        names.insert(point.name);
        levels.insert(TopicLevel(point.name));
        site->points.append(point);
    }
    if (site->points.isEmpty()) {
        return fail(error, QStringLiteral("[%1] has no Point1").arg(section));
    }
    // A ';'-separated list of point names; every non-empty trimmed entry must match a point's name
    // exactly.
    const QStringList writable = ini.readString(section, QStringLiteral("Writable"))
                                     .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& raw : writable) {
        const QString name = raw.trimmed();
        bool found = false;
        for (TBridgePoint& point : site->points) {
            if (point.name == name) {
                point.writable = true;
                found = true;
            }
        }
        // The empty check lets entries of only spaces, as in "a; ;b", pass.
        if (!found && !name.isEmpty()) {
            return fail(error, QStringLiteral("[%1] Writable names \"%2\", which is no point of "
                                              "the site")
                                   .arg(section, name));
        }
    }
    return true;
}

} // namespace

// Accepts the executable or short name in any case and returns the table's own spelling of the
// executable; unknown names give an empty string.
QString DriverExecutable(const QString& name) {
    for (const host::DriverAddress& d : host::kDrivers) {
        if (name.compare(QLatin1String(d.executable), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String(d.shortName), Qt::CaseInsensitive) == 0) {
            return QLatin1String(d.executable);
        }
    }
    return {};
}

QString DriverTopicName(const QString& executable) {
    for (const host::DriverAddress& d : host::kDrivers) {
        if (executable == QLatin1String(d.executable)) {
            return QLatin1String(d.shortName);
        }
    }
    // An executable outside the table gets its lowercased name as topic name.
    return executable.toLower();
}

QString DriverClassPath(const QString& executable) {
    for (const host::DriverAddress& d : host::kDrivers) {
        if (executable == QLatin1String(d.executable)) {
            return QLatin1String(d.classPath);
        }
    }
    // Empty for an executable outside the table.
    return {};
}

std::optional<TBridgeConfig> ParseBridgeConfig(const QByteArray& text, const QString& baseDir,
                                               QString* error) {
    IniFile ini;
    ini.parse(text);
    TBridgeConfig config;
    if (!ini.sectionExists(QStringLiteral("Broker"))) {
        fail(error, QStringLiteral("the configuration has no [Broker] section"));
        return std::nullopt;
    }
    if (!readBroker(ini, baseDir, &config.broker, error)) {
        return std::nullopt;
    }
    QSet<QString> siteLevels;
    // Two sites may share a name only under different drivers, since the driver topic name and the
    // name's topic level together make the site topic.
    for (const QString& section : ini.sections()) {
        if (section == QStringLiteral("Broker")) {
            continue;
        }
        if (!section.startsWith(QStringLiteral("Site "))) {
            fail(error, QStringLiteral("[%1] is not a section of a bridge configuration "
                                       "([Broker], [Site NAME])")
                            .arg(section));
            return std::nullopt;
        }
        TBridgeSite site;
        if (!readSite(ini, section, &site, error)) {
            return std::nullopt;
        }
        const QString level = site.topicDriver + QLatin1Char('/') + TopicLevel(site.name);
        if (siteLevels.contains(level)) {
            fail(error, QStringLiteral("[%1]: another site of the same driver has this name")
                            .arg(section));
            return std::nullopt;
        }
        siteLevels.insert(level);
        config.sites.append(site);
    }
    // Parsing succeeds only with at least one site.
    if (config.sites.isEmpty()) {
        fail(error, QStringLiteral("the configuration names no site ([Site NAME])"));
        return std::nullopt;
    }
    return config;
}

std::optional<TBridgeConfig> LoadBridgeConfig(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("%1: %2").arg(path, f.errorString()));
        return std::nullopt;
    }
    // The size is checked after opening and before anything is read.
    if (f.size() > 16 * 1024 * 1024) {
        fail(error, QStringLiteral("%1: larger than 16 MiB").arg(path));
        return std::nullopt;
    }
    // Relative paths in the file resolve against its absolute directory, not the current one.
    return ParseBridgeConfig(f.readAll(), QFileInfo(path).absolutePath(), error);
}

} // namespace vnt::mqtt
