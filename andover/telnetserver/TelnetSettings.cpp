#include "TelnetSettings.h"

#include "IniFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextStream>
#include <algorithm>

namespace vnt::andover {

namespace {

constexpr int kSaltBytes = 16;
const QString kHashPrefix = QStringLiteral("sha256$");

QByteArray digest(const QByteArray& salt, const QByteArray& password) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(password);
    return hash.result();
}

// Compares two byte strings in a time that depends on their lengths only.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
        diff |= x ^ y;
    }
    return diff == 0;
}

// The salt and hash of a stored hash, false when stored is not one.
bool splitHash(const QString& stored, QByteArray* salt, QByteArray* hash) {
    if (!stored.startsWith(kHashPrefix)) {
        return false;
    }
    const QStringList parts = stored.mid(kHashPrefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 2) {
        return false;
    }
    const auto isHex = [](const QString& s) {
        for (QChar c : s) {
            if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) &&
                !(c >= QLatin1Char('A') && c <= QLatin1Char('F'))) {
                return false;
            }
        }
        return !s.isEmpty() && s.size() % 2 == 0;
    };
    if (!isHex(parts[0]) || !isHex(parts[1])) {
        return false;
    }
    *salt = QByteArray::fromHex(parts[0].toLatin1());
    *hash = QByteArray::fromHex(parts[1].toLatin1());
    return salt->size() == kSaltBytes && hash->size() == 32;
}

// The file as an INI document; false when it exists but cannot be read (rewriting it from
// nothing would lose everything else it holds).
bool loadForUpdate(const QString& path, IniFile* ini, bool* created) {
    *created = !QFileInfo::exists(path);
    if (!ini->load(path) && !*created) {
        return false;
    }
    ini->setPath(path);
    return true;
}

bool saveRestricted(const IniFile& ini, bool created) {
    if (!ini.save()) {
        return false;
    }
    if (created) {
        QFile::setPermissions(ini.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return true;
}

} // namespace

QString HashTelnetPassword(const QString& password) {
    if (password.isEmpty()) {
        return {};
    }
    QByteArray salt(kSaltBytes, '\0');
    QRandomGenerator* random = QRandomGenerator::system();
    for (auto& b : salt) {
        b = static_cast<char>(random->bounded(256));
    }
    return kHashPrefix + QString::fromLatin1(salt.toHex()) + QLatin1Char('$') +
           QString::fromLatin1(digest(salt, password.toUtf8()).toHex());
}

bool IsHashedTelnetPassword(const QString& stored) {
    QByteArray salt;
    QByteArray hash;
    return splitHash(stored, &salt, &hash);
}

bool TelnetPasswordMatches(const QString& stored, const QByteArray& line) {
    if (stored.isEmpty()) {
        return false;
    }
    QByteArray salt;
    QByteArray hash;
    if (splitHash(stored, &salt, &hash)) {
        return sameBytes(digest(salt, line), hash);
    }
    return sameBytes(stored.toUtf8(), line);
}

bool LoadTelnetSettings(const QString& optionsPath, TTelnetServerSettings* settings) {
    *settings = TTelnetServerSettings{};
    IniFile ini;
    const bool ok = ini.load(optionsPath);
    const TTelnetServerSettings d;
    const QString& s = TelnetServerSection;
    settings->Enabled = ini.readBool(s, QStringLiteral("Enabled"), d.Enabled);
    settings->TelnetPort = ini.readString(s, QStringLiteral("TelnetPort"), d.TelnetPort);
    settings->LocalComport = ini.readInteger(s, QStringLiteral("LocalComport"), d.LocalComport);
    settings->LocalBaudrate = ini.readInteger(s, QStringLiteral("LocalBaudrate"), d.LocalBaudrate);
    settings->TelnetPassword = ini.readString(s, QStringLiteral("TelnetPassword"));
    settings->ListenAddress =
        ini.readString(s, QStringLiteral("ListenAddress"), d.ListenAddress).trimmed();
    return ok;
}

bool SaveTelnetSettings(const QString& optionsPath, const TTelnetServerSettings& settings) {
    IniFile ini;
    bool created = false;
    if (!loadForUpdate(optionsPath, &ini, &created)) {
        return false;
    }
    const QString& s = TelnetServerSection;
    ini.writeBool(s, QStringLiteral("Enabled"), settings.Enabled);
    ini.writeString(s, QStringLiteral("TelnetPort"), settings.TelnetPort);
    ini.writeInteger(s, QStringLiteral("LocalComport"), settings.LocalComport);
    ini.writeInteger(s, QStringLiteral("LocalBaudrate"), settings.LocalBaudrate);
    const QString& password = settings.TelnetPassword;
    ini.writeString(s, QStringLiteral("TelnetPassword"),
                    password.isEmpty() || IsHashedTelnetPassword(password)
                        ? password
                        : HashTelnetPassword(password));
    ini.writeString(s, QStringLiteral("ListenAddress"), settings.ListenAddress);
    return saveRestricted(ini, created);
}

bool SetTelnetPasswordFromStream(QTextStream& in, const QString& optionsPath, QString* why) {
    QString line = in.readLine();
    if (line.endsWith(QLatin1Char('\r'))) {
        line.chop(1);
    }
    if (line.isEmpty()) {
        *why = QStringLiteral("No password given: the new password is read as one line from "
                              "standard input.");
        return false;
    }
    IniFile ini;
    bool created = false;
    if (!loadForUpdate(optionsPath, &ini, &created)) {
        *why = QStringLiteral("Could not read %1.").arg(optionsPath);
        return false;
    }
    ini.writeString(TelnetServerSection, QStringLiteral("TelnetPassword"),
                    HashTelnetPassword(line));
    if (!saveRestricted(ini, created)) {
        *why = QStringLiteral("Could not write %1.").arg(optionsPath);
        return false;
    }
    return true;
}

} // namespace vnt::andover
