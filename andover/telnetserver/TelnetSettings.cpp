/*
 * Stores, hashes and checks the telnet server's password, and reads and writes the [TelnetServer]
 * section of the options INI file. New passwords are hashed with yescrypt through crypt_r, using a
 * salt from the library. A stored value may also be an older "sha256$salt$hash" form or plain
 * text: TelnetPasswordMatches accepts all three, and TelnetPasswordNeedsRehash flags anything that
 * is not yescrypt. Every write goes through WriteSecretFile, which replaces the file through a
 * private temporary file and a rename. Updates load the existing file first so other sections
 * survive, and they stop when an existing file cannot be read.
 */
#include "TelnetSettings.h"

#include "IniFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <cerrno>
#include <crypt.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vnt::andover {

namespace {

// Length that a legacy salt must decode to; splitLegacyHash rejects any other length.
constexpr int kSaltBytes = 16;
const QString kLegacyPrefix = QStringLiteral("sha256$");
const QString kYescryptPrefix = QStringLiteral("$y$");

// Salt first, then password: this is the layout of the legacy hashes, and the 32-byte result
// matches the hash length that splitLegacyHash demands.
QByteArray digest(const QByteArray& salt, const QByteArray& password) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(password);
    return hash.result();
}

// Compares two byte strings in a time that depends on their lengths only.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // The loop runs over the longer length, with missing bytes read as 0, and a length mismatch
    // already sets diff: "ab" against "ab\0" differs by size alone.
    const qsizetype n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
        diff |= x ^ y;
    }
    return diff == 0;
}

// The salt and hash of an older "sha256$" hash, false when stored is not one.
bool splitLegacyHash(const QString& stored, QByteArray* salt, QByteArray* hash) {
    if (!stored.startsWith(kLegacyPrefix)) {
        return false;
    }
    // After the prefix exactly two '$'-separated parts must follow, salt hex then hash hex; 32 and
    // 64 digits decode to 16 and 32 bytes.
    const QStringList parts = stored.mid(kLegacyPrefix.size()).split(QLatin1Char('$'));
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
        // A non-empty, even count of digits lets fromHex decode whole bytes only.
        return !s.isEmpty() && s.size() % 2 == 0;
    };
    if (!isHex(parts[0]) || !isHex(parts[1])) {
        return false;
    }
    *salt = QByteArray::fromHex(parts[0].toLatin1());
    *hash = QByteArray::fromHex(parts[1].toLatin1());
    return salt->size() == kSaltBytes && hash->size() == 32;
}

// True when stored has the shape of a yescrypt hash: "$y$", then parameters, salt and hash in
// the library's base-64 alphabet, separated by "$". Only such a value is handed to crypt_r,
// which would read anything else as the setting of another (weaker) method.
bool isYescryptHash(const QString& stored) {
    if (!stored.startsWith(kYescryptPrefix)) {
        return false;
    }
    // After "$y$" there must be exactly three fields (parameters, salt, hash), each non-empty.
    const QStringList parts = stored.mid(kYescryptPrefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 3) {
        return false;
    }
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            return false;
        }
        for (QChar c : part) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                            c == QLatin1Char('.') || c == QLatin1Char('/');
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

// crypt_r of the phrase with that setting; empty when the library refused (its failure
// answers start with '*').
QByteArray cryptWith(const QByteArray& phrase, const QByteArray& setting) {
    // crypt_r reads C strings, so a NUL would end the phrase early; such a phrase is refused
    // instead of being hashed on a prefix.
    if (phrase.contains('\0') || setting.isEmpty()) {
        return {};
    }
    // The scratch space is allocated on the heap and zeroed before crypt_r uses it.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = crypt_r(phrase.constData(), setting.constData(), data.get());
    QByteArray result = out != nullptr && out[0] != '*' ? QByteArray(out) : QByteArray();
    // Wipes the scratch state, which held password-derived data; unlike a plain memset,
    // explicit_bzero is not optimised away.
    explicit_bzero(data.get(), sizeof(crypt_data));
    return result;
}

// crypt_gensalt_ra returns malloc'd memory, which is released here through std::free.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The file as an INI document; false when it exists but cannot be read (rewriting it from
// nothing would lose everything else it holds).
bool loadForUpdate(const QString& path, IniFile* ini) {
    // A missing file loads as empty and is created on save, but an existing file that fails to
    // load stops the update.
    const bool exists = QFileInfo::exists(path);
    if (!ini->load(path) && exists) {
        return false;
    }
    // The path is set even when loading failed for a missing file, so writeIni knows where to
    // write.
    ini->setPath(path);
    return true;
}

// why may be null; the reason then goes to a local and is dropped.
bool writeIni(const IniFile& ini, QString* why) {
    QString ignored;
    return WriteSecretFile(ini.path(), ini.toBytes(), why != nullptr ? why : &ignored);
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString HashTelnetPassword(const QString& password) {
    // The UTF-8 copy is overwritten with zeros once hashed.
    QByteArray phrase = password.toUtf8();
    const QString hash = HashTelnetPasswordBytes(phrase);
    phrase.fill('\0');
    return hash;
}

QString HashTelnetPasswordBytes(const QByteArray& phrase) {
    // An empty string means failure, and SetTelnetPasswordFromStream reports it as such.
    if (phrase.isEmpty() || phrase.contains('\0')) {
        return {};
    }
    // The library's own salt from the system's random source, at its default cost.
    const std::unique_ptr<char, FreeDeleter> setting(
        crypt_gensalt_ra(kYescryptPrefix.toLatin1().constData(), 0, nullptr, 0));
    // A null setting (the library failed) gives an empty hash.
    if (!setting) {
        return {};
    }
    return QString::fromLatin1(cryptWith(phrase, QByteArray(setting.get())));
}

bool IsHashedTelnetPassword(const QString& stored) {
    QByteArray salt;
    QByteArray hash;
    // salt and hash are scratch outputs here: only whether stored parses matters.
    return isYescryptHash(stored) || splitLegacyHash(stored, &salt, &hash);
}

bool TelnetPasswordNeedsRehash(const QString& stored) {
    // Empty means no password is set; legacy and plain-text values both answer true.
    return !stored.isEmpty() && !isYescryptHash(stored);
}

bool TelnetPasswordMatches(const QString& stored, const QByteArray& line) {
    // With no password stored, no line can log on.
    if (stored.isEmpty()) {
        return false;
    }
    if (isYescryptHash(stored)) {
        // The stored hash is itself the setting: crypt_r takes the parameters and salt from it and
        // returns the full hash string, which equals stored exactly when the line is right.
        const QByteArray setting = stored.toLatin1();
        const QByteArray computed = cryptWith(line, setting);
        return !computed.isEmpty() && sameBytes(computed, setting);
    }
    QByteArray salt;
    QByteArray hash;
    if (splitLegacyHash(stored, &salt, &hash)) {
        // Lines holding NUL are refused here too, as on the yescrypt path.
        return !line.contains('\0') && sameBytes(digest(salt, line), hash);
    }
    // A value of neither shape is plain text and is compared with the line's bytes as UTF-8.
    return sameBytes(stored.toUtf8(), line);
}

bool WriteSecretFile(const QString& path, const QByteArray& bytes, QString* why) {
    // A link is followed: the file it names is the one replaced, the link stays.
    QString target = path;
    const QFileInfo linkInfo(path);
    if (linkInfo.isSymLink()) {
        target = linkInfo.symLinkTarget();
    }
    // The temporary file goes in the target's folder, so the rename below stays within one
    // directory.
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());

    struct stat old {};
    // ENOENT means a new file; any other stat error stops, since the old mode and owner could not
    // be kept.
    const bool existed = ::stat(targetName.constData(), &old) == 0;
    if (!existed && errno != ENOENT) {
        *why = QStringLiteral("Could not read %1: %2.").arg(target, errnoText(errno));
        return false;
    }
    struct stat dir {};
    if (::stat(folder.constData(), &dir) != 0) {
        *why = QStringLiteral("Could not read the folder of %1: %2.").arg(target, errnoText(errno));
        return false;
    }
    // The file is owner read/write, plus group read only when the old file had it; others never
    // get access.
    mode_t mode = S_IRUSR | S_IWUSR;
    // -1 tells fchown to leave that id unchanged.
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    if (existed) {
        mode |= old.st_mode & S_IRGRP;
        group = old.st_gid;
        // Only root can give a file to another user, so the old owner is kept only then.
        if (::geteuid() == 0) {
            owner = old.st_uid;
        }
    } else if (::geteuid() == 0) {
        owner = dir.st_uid;
        group = dir.st_gid;
    }

    // A hidden file beside the target: "opts.ini" becomes ".opts.ini.XXXXXX", and mkstemp replaces
    // the Xs.
    QByteArray temp = folder + "/." + QFile::encodeName(QFileInfo(target).fileName()) + ".XXXXXX";
    // mkstemp creates the file for its owner only; nobody else can open it while it is written.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *why = QStringLiteral("Could not write %1: %2.").arg(target, errnoText(errno));
        return false;
    }
    // Each failure closes and removes the temporary file, so the target is left as it was.
    const auto fail = [&](const QString& what, int error) {
        ::close(fd);
        ::unlink(temp.constData());
        *why = QStringLiteral("Could not write %1: %2: %3.").arg(target, what, errnoText(error));
        return false;
    };
    if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
        ::fchown(fd, owner, group) != 0) {
        // When root cannot keep the old owner, the write fails; a failure to change only the group
        // just narrows the mode.
        if (owner != static_cast<uid_t>(-1)) {
            return fail(QStringLiteral("keeping its owner"), errno);
        }
        // Not a member of the old file's group: the file stays with this user's group, which
        // must not read it.
        mode &= ~static_cast<mode_t>(S_IRGRP);
    }
    // The mode is set after fchown, so a group-read bit removed above is not applied.
    if (::fchmod(fd, mode) != 0) {
        return fail(QStringLiteral("setting its mode"), errno);
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked, so it loops until all are written; EINTR is retried.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(QStringLiteral("writing"), errno);
        }
        data += n;
        left -= n;
    }
    // The data is synced before the rename, so the name is never made to point at unwritten
    // contents.
    if (::fsync(fd) != 0) {
        return fail(QStringLiteral("syncing"), errno);
    }
    // close can report a write error that was delayed.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        *why = QStringLiteral("Could not write %1: %2.").arg(target, errnoText(error));
        return false;
    }
    // rename replaces the target in one step: readers see either the old file or the new one.
    if (::rename(temp.constData(), targetName.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        *why = QStringLiteral("Could not replace %1: %2.").arg(target, errnoText(error));
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not an error, because the file has already been replaced.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool ReplaceStoredTelnetPassword(const QString& optionsPath, const QString& expected,
                                 const QString& replacement) {
    IniFile ini;
    // Unlike loadForUpdate, this never creates the file: a failed load returns false.
    if (replacement.isEmpty() || !ini.load(optionsPath)) {
        return false;
    }
    const QString key = QStringLiteral("TelnetPassword");
    // The write happens only when the file still holds expected; a value changed meanwhile is left
    // alone.
    if (ini.readString(TelnetServerSection, key) != expected) {
        return false;
    }
    ini.writeString(TelnetServerSection, key, replacement);
    return writeIni(ini, nullptr);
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
    // There is no default: a missing key gives an empty password, meaning none is set.
    settings->TelnetPassword = ini.readString(s, QStringLiteral("TelnetPassword"));
    settings->ListenAddress =
        ini.readString(s, QStringLiteral("ListenAddress"), d.ListenAddress).trimmed();
    settings->OptionsPath = optionsPath;
    return ok;
}

bool SaveTelnetSettings(const QString& optionsPath, const TTelnetServerSettings& settings) {
    IniFile ini;
    if (!loadForUpdate(optionsPath, &ini)) {
        return false;
    }
    const QString& s = TelnetServerSection;
    ini.writeBool(s, QStringLiteral("Enabled"), settings.Enabled);
    ini.writeString(s, QStringLiteral("TelnetPort"), settings.TelnetPort);
    ini.writeInteger(s, QStringLiteral("LocalComport"), settings.LocalComport);
    ini.writeInteger(s, QStringLiteral("LocalBaudrate"), settings.LocalBaudrate);
    const QString& password = settings.TelnetPassword;
    const QString key = QStringLiteral("TelnetPassword");
    // Plain text is hashed before it is stored; a yescrypt or legacy value passes as it is.
    if (!password.isEmpty() && !IsHashedTelnetPassword(password)) {
        ini.writeString(s, key, HashTelnetPassword(password));
    } else if (!(isYescryptHash(ini.readString(s, key)) && !isYescryptHash(password) &&
                 !password.isEmpty())) {
        ini.writeString(s, key, password);
    }
    ini.writeString(s, QStringLiteral("ListenAddress"), settings.ListenAddress);
    return writeIni(ini, nullptr);
}

bool SetTelnetPasswordFromStream(QTextStream& in, const QString& optionsPath, QString* why) {
    QString line = in.readLine();
    // readLine drops the '\n' but keeps a '\r' from CRLF input, so the '\r' is removed here.
    if (line.endsWith(QLatin1Char('\r'))) {
        line.chop(1);
    }
    if (line.isEmpty()) {
        *why = QStringLiteral("No password given: the new password is read as one line from "
                              "standard input.");
        return false;
    }
    if (line.contains(QChar(0))) {
        *why = QStringLiteral("The password holds a NUL character, which cannot be stored.");
        return false;
    }
    const QString hash = HashTelnetPassword(line);
    // The QString copy of the password is wiped once it has been hashed.
    line.fill(QLatin1Char('\0'));
    if (hash.isEmpty()) {
        *why = QStringLiteral("The system's password hashing failed; nothing was changed.");
        return false;
    }
    IniFile ini;
    if (!loadForUpdate(optionsPath, &ini)) {
        *why = QStringLiteral("Could not read %1.").arg(optionsPath);
        return false;
    }
    // Only the password key changes; loadForUpdate kept the rest of the file.
    ini.writeString(TelnetServerSection, QStringLiteral("TelnetPassword"), hash);
    return writeIni(ini, why);
}

} // namespace vnt::andover
