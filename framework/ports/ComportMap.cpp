#include "ComportMap.h"

#include "IniFile.h"

namespace vnt {

namespace {

TComportResolver& resolver() {
    static TComportResolver r;
    return r;
}

} // namespace

QString ComportDevice(int comNumber) {
    if (comNumber < 1) {
        return {};
    }
    if (resolver()) {
        QString path = resolver()(comNumber);
        if (!path.isEmpty()) {
            return path;
        }
    }
    return QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
}

void SetComportResolver(TComportResolver r) {
    resolver() = std::move(r);
}

void SetComportMap(std::map<int, QString> map) {
    if (map.empty()) {
        resolver() = nullptr;
        return;
    }
    resolver() = [map = std::move(map)](int n) {
        auto it = map.find(n);
        return it == map.end() ? QString() : it->second;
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
        const QString path = ini.readString(section, key).trimmed();
        // Only absolute device paths; anything else is ignored rather than guessed at.
        if (ok && n >= 1 && path.startsWith(QLatin1Char('/')) && map.count(n) == 0) {
            map[n] = path;
        }
    }
    return map;
}

void LoadComportMapFromOptions(const QString& programFolder) {
    QString folder = programFolder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    SetComportMap(ReadComportMap(folder + QStringLiteral("Options.Ini")));
}

} // namespace vnt
