/*
 * Keeps one process-wide resolver that turns a COM number into the [Ports] entry for it, and
 * ResolveComport turns that answer into a device path or a reason it cannot be used.
 * ReadComportMap builds a table from the [Ports] section of an INI file, SetComportMap wraps the
 * table in a resolver, and LoadComportMapFromOptions does both for the program's Options.Ini. The
 * table must be installed before ports resolve their numbers, since ResolveComport reads whatever
 * resolver is current.
 */
#include "ComportMap.h"

#include "IniFile.h"

namespace vnt {

namespace {

// Function-local static: created on first use and shared by every call; an empty std::function
// counts as "no entries".
TComportResolver& resolver() {
    static TComportResolver r;
    return r;
}

} // namespace

TComportTarget ResolveComport(int comNumber) {
    TComportTarget target;
    if (comNumber < 1) {
        return target;
    }
    const std::optional<QString> entry =
        resolver() ? resolver()(comNumber) : std::optional<QString>();
    if (!entry) {
        // No entry: the default serial name counts from zero, so COM3 becomes /dev/ttyS2.
        target.path = QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
        return target;
    }
    target.mapped = true;
    const QString value = entry->trimmed();
    // An unusable entry leaves path empty and fills problem, so the open fails with that reason
    // instead of falling back to /dev/ttyS<n-1>.
    if (value.isEmpty()) {
        target.problem = QStringLiteral("the [Ports] entry is empty");
    } else if (!value.startsWith(QLatin1Char('/'))) {
        // Relative to what? Guessing a folder would open some other file.
        target.problem =
            QStringLiteral("the [Ports] entry \"%1\" is not an absolute device path").arg(value);
    } else {
        target.path = value;
    }
    return target;
}

QString ComportDevice(int comNumber) {
    return ResolveComport(comNumber).path;
}

void SetComportResolver(TComportResolver r) {
    resolver() = std::move(r);
}

void SetComportMap(std::map<int, QString> map) {
    // An empty table installs no resolver, so every number takes the /dev/ttyS default.
    if (map.empty()) {
        resolver() = nullptr;
        return;
    }
    resolver() = [map = std::move(map)](int n) -> std::optional<QString> {
        auto it = map.find(n);
        if (it == map.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

std::map<int, QString> ReadComportMap(const QString& iniPath) {
    std::map<int, QString> map;
    IniFile ini;
    if (!ini.load(iniPath)) {
        return map;
    }
    const QString section = QStringLiteral("Ports");
    for (const QString& key : ini.keys(section)) {
        if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
            continue;
        }
        bool ok = false;
        const int n = key.mid(3).trimmed().toInt(&ok);
        // Keys that do not parse (COMx) or give n < 1 are skipped; "COM3" and "COM 3" both give 3,
        // and the first key met keeps it.
        if (ok && n >= 1 && map.count(n) == 0) {
            map[n] = ini.readString(section, key).trimmed();
        }
    }
    return map;
}

void LoadComportMapFromOptions(const QString& programFolder) {
    QString folder = programFolder;
    // "/opt/app" becomes "/opt/app/Options.Ini"; an empty folder leaves the bare file name.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    SetComportMap(ReadComportMap(folder + QStringLiteral("Options.Ini")));
}

} // namespace vnt
