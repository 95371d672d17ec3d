// [TelnetServer] of the options file and the stored password hash.
#include "TelnetSettings.h"

#include "IniFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vnt;
using namespace vnt::andover;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one; the tests only read files they wrote or expect to exist.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper returns from this helper only, not from the calling test, so a
// failed open leaves the test running on a file that was never written.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A hash in the older form: one SHA-256 round over a 16-byte salt and the password.
QString legacyHash(const QByteArray& password) {
    // The fixed salt makes the result deterministic: two calls with the same password give equal
    // strings. The Replace test relies on this to name the exact value stored in the file.
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    return QStringLiteral("sha256$") + QString::fromLatin1(salt.toHex()) + QLatin1Char('$') +
           QString::fromLatin1(
               QCryptographicHash::hash(salt + password, QCryptographicHash::Sha256).toHex());
}

// The struct is zero-initialised, so when stat fails the expectation records the path and the
// later inode and mode comparisons fail instead of reading garbage.
struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so the result compares directly with literals such as 0640.
mode_t modeOf(const QString& path) {
    return statOf(path).st_mode & 07777;
}

// Feeds the password plus one newline, the shape of a single line typed on standard input; when
// the call refuses, its reason goes into the failure message.
bool setPassword(const QString& path, const QString& password) {
    QString input = password + QLatin1Char('\n');
    QTextStream in(&input);
    QString why;
    const bool ok = SetTelnetPasswordFromStream(in, path, &why);
    EXPECT_TRUE(ok) << why.toStdString();
    return ok;
}

} // namespace

// Enabled is set before loading to show that Load overwrites every field with its default when the
// section is absent, instead of keeping what the struct held.
TEST(TelnetSettings, DefaultsWhenTheFileHasNoSection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    writeAll(path, "[MainOptions]\r\nWidth=700\r\n");
    TTelnetServerSettings s;
    s.Enabled = true;
    EXPECT_TRUE(LoadTelnetSettings(path, &s));
    EXPECT_EQ(s, TTelnetServerSettings{});
    EXPECT_EQ(s.TelnetPort, QStringLiteral("23"));
    EXPECT_EQ(s.LocalComport, 1);
    EXPECT_EQ(s.LocalBaudrate, 9600);
    EXPECT_EQ(s.ListenAddress, QStringLiteral("127.0.0.1"));
}

// The file starts with a comment line, two other sections and a key this code does not know, all
// with CRLF endings. The startsWith check proves all of that stays byte for byte, so the known
// keys are written after UnknownKey with CRLF kept.
TEST(TelnetSettings, SaveThenLoadKeepsEverythingAndOnlyTouchesItsSection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    const QByteArray before = "; operator notes\r\n[MainOptions]\r\nWidth=700\r\n[Ports]\r\n"
                              "COM3=/dev/ttyUSB0\r\n[TelnetServer]\r\nUnknownKey=kept\r\n";
    writeAll(path, before);
    TTelnetServerSettings s;
    s.Enabled = true;
    s.TelnetPort = QStringLiteral("2323");
    s.LocalComport = 4;
    s.LocalBaudrate = 19200;
    // The field holds a hash, and the check that "s3cret" never appears in the file shows that
    // only the hash reaches the disk.
    s.TelnetPassword = HashTelnetPassword(QStringLiteral("s3cret"));
    s.ListenAddress = QStringLiteral("0.0.0.0");
    ASSERT_TRUE(SaveTelnetSettings(path, s));
    TTelnetServerSettings back;
    ASSERT_TRUE(LoadTelnetSettings(path, &back));
    EXPECT_EQ(back, s);
    const QByteArray after = readAll(path);
    EXPECT_TRUE(after.startsWith("; operator notes\r\n[MainOptions]\r\nWidth=700\r\n[Ports]\r\n"
                                 "COM3=/dev/ttyUSB0\r\n[TelnetServer]\r\nUnknownKey=kept\r\n"))
        << after.constData();
    EXPECT_FALSE(after.contains("s3cret"));
    EXPECT_TRUE(after.contains("Enabled=1\r\n"));
    EXPECT_TRUE(after.contains("TelnetPort=2323\r\n"));
    EXPECT_TRUE(after.contains("ListenAddress=0.0.0.0\r\n"));
}

// A clear-text value loads unchanged and matches only the exact line; the first save after that
// turns it into a hash that still matches the same line and stays case-sensitive.
TEST(TelnetSettings, PasswordInClearStillWorksAndIsHashedOnTheNextSave) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    writeAll(path, "[TelnetServer]\r\nEnabled=1\r\nTelnetPassword=Open Sesame\r\n");
    TTelnetServerSettings s;
    ASSERT_TRUE(LoadTelnetSettings(path, &s));
    EXPECT_EQ(s.TelnetPassword, QStringLiteral("Open Sesame"));
    EXPECT_FALSE(IsHashedTelnetPassword(s.TelnetPassword));
    EXPECT_TRUE(TelnetPasswordMatches(s.TelnetPassword, "Open Sesame"));
    EXPECT_FALSE(TelnetPasswordMatches(s.TelnetPassword, "Open"));

    ASSERT_TRUE(SaveTelnetSettings(path, s));
    EXPECT_FALSE(readAll(path).contains("Sesame"));
    TTelnetServerSettings back;
    ASSERT_TRUE(LoadTelnetSettings(path, &back));
    EXPECT_TRUE(IsHashedTelnetPassword(back.TelnetPassword)) << back.TelnetPassword.toStdString();
    EXPECT_TRUE(TelnetPasswordMatches(back.TelnetPassword, "Open Sesame"));
    EXPECT_FALSE(TelnetPasswordMatches(back.TelnetPassword, "open sesame"));
    // Saving again keeps the hash as it is (no second hashing of a hash).
    ASSERT_TRUE(SaveTelnetSettings(path, back));
    TTelnetServerSettings again;
    ASSERT_TRUE(LoadTelnetSettings(path, &again));
    EXPECT_EQ(again.TelnetPassword, back.TelnetPassword);
}

// Each call draws its own salt, so hashing the same password twice gives different strings. The
// four '$' separate the "y" marker, a parameter field, the salt and the digest. A fresh hash never
// asks for a rehash.
TEST(TelnetSettings, HashesAreYescryptWithAFreshSalt) {
    const QString a = HashTelnetPassword(QStringLiteral("same"));
    const QString b = HashTelnetPassword(QStringLiteral("same"));
    EXPECT_NE(a, b);
    for (const QString& h : {a, b}) {
        EXPECT_TRUE(h.startsWith(QStringLiteral("$y$"))) << h.toStdString();
        EXPECT_EQ(h.count(QLatin1Char('$')), 4) << h.toStdString();
        EXPECT_TRUE(IsHashedTelnetPassword(h));
        EXPECT_FALSE(TelnetPasswordNeedsRehash(h));
        EXPECT_TRUE(TelnetPasswordMatches(h, "same"));
        EXPECT_FALSE(TelnetPasswordMatches(h, "Same"));
        EXPECT_FALSE(TelnetPasswordMatches(h, "same "));
    }
    // An empty password hashes to an empty string, and an empty stored value matches no line at
    // all.
    EXPECT_TRUE(HashTelnetPassword(QString()).isEmpty());
    // The hashing stops at a NUL: such a password is never stored, such a line never matches.
    EXPECT_TRUE(HashTelnetPasswordBytes(QByteArray("ab\0cd", 5)).isEmpty());
    const QString ab = HashTelnetPasswordBytes("ab");
    EXPECT_TRUE(TelnetPasswordMatches(ab, "ab"));
    EXPECT_FALSE(TelnetPasswordMatches(ab, QByteArray("ab\0cd", 5)));
    // Bytes that are no UTF-8 (a client typing Latin-1) hash and match as they are.
    const QByteArray latin1("caf\xe9");
    EXPECT_TRUE(TelnetPasswordMatches(HashTelnetPasswordBytes(latin1), latin1));
}

// A legacy hash counts as hashed, verifies like a new one, and asks for a rehash so a caller can
// upgrade it after a successful match. Clear text also asks for one; an empty value does not,
// since there is nothing to hash.
TEST(TelnetSettings, OlderSha256HashesStillVerifyAndAskForARehash) {
    const QString old = legacyHash("Open Sesame");
    EXPECT_TRUE(IsHashedTelnetPassword(old));
    EXPECT_TRUE(TelnetPasswordNeedsRehash(old));
    EXPECT_TRUE(TelnetPasswordMatches(old, "Open Sesame"));
    EXPECT_FALSE(TelnetPasswordMatches(old, "open sesame"));
    EXPECT_FALSE(TelnetPasswordMatches(old, "Open Sesame!"));
    EXPECT_FALSE(TelnetPasswordMatches(old, ""));
    EXPECT_TRUE(TelnetPasswordNeedsRehash(QStringLiteral("in clear")));
    EXPECT_FALSE(TelnetPasswordNeedsRehash(QString()));
    // Values shaped like neither hash are passwords in clear; none goes to the library, which
    // would read "sh..." as the salt of its oldest method.
    for (const char* odd : {"sha256$zz$00", "$y$", "$y$j9T$salt", "$y$j9T$sa!t$hash", "$1$ab$cd"}) {
        // Each odd value matches itself typed verbatim, which shows it was compared as a plain
        // string rather than verified as a hash.
        EXPECT_FALSE(IsHashedTelnetPassword(QString::fromLatin1(odd))) << odd;
        EXPECT_TRUE(TelnetPasswordMatches(QString::fromLatin1(odd), odd)) << odd;
        EXPECT_FALSE(TelnetPasswordMatches(QString::fromLatin1(odd), "secret")) << odd;
    }
}

// ReplaceStoredTelnetPassword writes the new hash only when the stored value equals the expected
// one. With a mismatching expected value it returns false and leaves the file as it was. On
// success, Enabled and the unrelated [X] section survive.
TEST(TelnetSettings, ReplacingTheStoredPasswordNeedsTheValueItWasCheckedAgainst) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    const QString old = legacyHash("pw");
    writeAll(path, "[TelnetServer]\nEnabled=1\nTelnetPassword=" + old.toLatin1() + "\n[X]\nY=1\n");
    const QString upgraded = HashTelnetPasswordBytes("pw");
    EXPECT_FALSE(ReplaceStoredTelnetPassword(path, legacyHash("other"), upgraded));
    EXPECT_TRUE(readAll(path).contains(old.toLatin1()));
    ASSERT_TRUE(ReplaceStoredTelnetPassword(path, old, upgraded));
    TTelnetServerSettings s;
    ASSERT_TRUE(LoadTelnetSettings(path, &s));
    EXPECT_EQ(s.TelnetPassword, upgraded);
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(IniFile(path).readString(QStringLiteral("X"), QStringLiteral("Y")),
              QStringLiteral("1"));
    // A copy of the settings read before the upgrade does not bring the older hash back.
    TTelnetServerSettings stale = s;
    stale.TelnetPassword = old;
    stale.TelnetPort = QStringLiteral("2424");
    // The stale copy still carries the pre-upgrade hash, yet after the save the file keeps the
    // upgraded hash while the port change from the same save is applied.
    ASSERT_TRUE(SaveTelnetSettings(path, stale));
    ASSERT_TRUE(LoadTelnetSettings(path, &s));
    EXPECT_EQ(s.TelnetPassword, upgraded);
    EXPECT_EQ(s.TelnetPort, QStringLiteral("2424"));
    // A password removed on purpose is removed.
    stale.TelnetPassword.clear();
    ASSERT_TRUE(SaveTelnetSettings(path, stale));
    ASSERT_TRUE(LoadTelnetSettings(path, &s));
    EXPECT_TRUE(s.TelnetPassword.isEmpty());
}

// Every row is checked against both the hash and the clear text "secret", so both paths apply the
// same whole-line rule. A trailing "\r" is not trimmed, so callers must strip line endings before
// matching.
TEST(TelnetSettings, MatchIsTheWholeLineExactly) {
    const QString stored = HashTelnetPassword(QStringLiteral("secret"));
    struct Row {
        const char* line;
        bool match;
    };
    const Row rows[] = {{"secret", true},    {"Secret", false},      {"secre", false},
                        {"secrets", false},  {"xsecret", false},     {"", false},
                        {"secret\r", false}, {"my secret is", false}};
    for (const Row& row : rows) {
        EXPECT_EQ(TelnetPasswordMatches(stored, row.line), row.match) << row.line;
        EXPECT_EQ(TelnetPasswordMatches(QStringLiteral("secret"), row.line), row.match) << row.line;
    }
    // No password matches nothing, not even an empty line.
    EXPECT_FALSE(TelnetPasswordMatches(QString(), ""));
    // A damaged hash is taken as a password in clear, which no typed line equals by chance.
    EXPECT_FALSE(TelnetPasswordMatches(QStringLiteral("sha256$zz$00"), "secret"));
    // A NUL right after the password fails to match even though hashing stops at a NUL, so the
    // byte is not silently dropped.
    EXPECT_FALSE(TelnetPasswordMatches(stored, QByteArray("secret\0", 7)));
}

// Only the first line is used and its CRLF is stripped, since the stored hash matches "new pass
// word". The key is added at the end of the existing section with that file's own LF endings, and
// no clear text is written.
TEST(TelnetSettings, PasswordFromStandardInput) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    writeAll(path, "[MainOptions]\nWidth=700\n[TelnetServer]\nEnabled=1\nTelnetPort=2323\n");
    QString input = QStringLiteral("new pass word\r\nsecond line ignored\n");
    QTextStream in(&input);
    QString why;
    ASSERT_TRUE(SetTelnetPasswordFromStream(in, path, &why)) << why.toStdString();
    const QByteArray after = readAll(path);
    EXPECT_FALSE(after.contains("new pass")) << after.constData();
    EXPECT_TRUE(after.startsWith("[MainOptions]\nWidth=700\n[TelnetServer]\nEnabled=1\n"
                                 "TelnetPort=2323\nTelnetPassword=$y$"));
    TTelnetServerSettings s;
    ASSERT_TRUE(LoadTelnetSettings(path, &s));
    EXPECT_TRUE(TelnetPasswordMatches(s.TelnetPassword, "new pass word"));
    EXPECT_TRUE(s.Enabled);
}

// A null stream, a lone newline, and an empty first line followed by more text are each refused
// with a reason. An empty first line is not skipped to reach "later", and the file stays
// byte-identical.
TEST(TelnetSettings, PasswordFromStandardInputRefusesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    writeAll(path, "[TelnetServer]\nTelnetPassword=old\n");
    for (const QString& text : {QString(), QStringLiteral("\n"), QStringLiteral("\r\nlater\n")}) {
        QString input = text;
        QTextStream in(&input);
        QString why;
        EXPECT_FALSE(SetTelnetPasswordFromStream(in, path, &why));
        EXPECT_FALSE(why.isEmpty());
    }
    EXPECT_EQ(readAll(path), QByteArray("[TelnetServer]\nTelnetPassword=old\n"));
}

// With no file present the call creates one, and it carries no group or other read or write bits.
TEST(TelnetSettings, AFileCreatedForThePasswordIsTheOwnersOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    QString input = QStringLiteral("pw\n");
    QTextStream in(&input);
    QString why;
    ASSERT_TRUE(SetTelnetPasswordFromStream(in, path, &why));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

// The file is made write-only for its owner. A process that can still open it, such as one with
// root rights, skips the test. Neither Save nor the password call may rewrite a file it cannot
// read, because rewriting without reading would drop the other sections.
TEST(TelnetSettings, AnUnreadableFileIsNotRewritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    writeAll(path, "[TelnetServer]\nEnabled=1\n");
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    if (QFile(path).open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "running with rights that read any file";
    }
    EXPECT_FALSE(SaveTelnetSettings(path, TTelnetServerSettings{}));
    QString input = QStringLiteral("pw\n");
    QTextStream in(&input);
    QString why;
    EXPECT_FALSE(SetTelnetPasswordFromStream(in, path, &why));
    // Read permission is restored only so that readAll can confirm the content is unchanged.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readAll(path), QByteArray("[TelnetServer]\nEnabled=1\n"));
}

// The mode after a secret was written: the owner's read and write, the group's read when the
// file had it, nothing for others; the file replaced by a new one (rename), never rewritten in
// place where a reader could see it half written or with its old mode.
TEST(TelnetSettings, TheFileHoldingTheSecretIsTheOwnersAndGroupsOnly) {
    // Worked cases: 0644 becomes 0640, keeping group read and dropping others. 0664 becomes 0640,
    // removing group write. 0604 becomes 0600, since there was no group read to keep. 0777 becomes
    // 0640, with the execute bits dropped too.
    struct Row {
        const char* name;
        int before; // -1: no file
        mode_t after;
    };
    const Row rows[] = {{"created", -1, 0600},      {"worldReadable", 0644, 0640},
                        {"ownerOnly", 0600, 0600},  {"groupWritable", 0664, 0640},
                        {"othersOnly", 0604, 0600}, {"everything", 0777, 0640}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // way 0 writes through SetTelnetPasswordFromStream and way 1 through SaveTelnetSettings;
        // both must give the same mode.
        for (int way = 0; way < 2; ++way) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("Options.Ini"));
            ino_t inode = 0;
            QFile old(path);
            if (row.before >= 0) {
                writeAll(path, "[Printer]\nMainPrinter=Office\n");
                ASSERT_EQ(
                    ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(row.before)),
                    0);
                // The inode and an open handle are taken before the write, so the later checks can
                // show the path now names a new inode while the old handle still reads the old
                // content.
                inode = statOf(path).st_ino;
                ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            }
            if (way == 0) {
                ASSERT_TRUE(setPassword(path, QStringLiteral("pw")));
            } else {
                TTelnetServerSettings s;
                s.TelnetPassword = HashTelnetPassword(QStringLiteral("pw"));
                ASSERT_TRUE(SaveTelnetSettings(path, s));
            }
            EXPECT_EQ(modeOf(path), row.after) << "way " << way;
            TTelnetServerSettings back;
            ASSERT_TRUE(LoadTelnetSettings(path, &back));
            EXPECT_TRUE(TelnetPasswordMatches(back.TelnetPassword, "pw"));
            if (row.before >= 0) {
                EXPECT_NE(statOf(path).st_ino, inode);
                // A reader that had the old file open still reads the old file whole.
                EXPECT_EQ(old.readAll(), QByteArray("[Printer]\nMainPrinter=Office\n"));
                EXPECT_TRUE(readAll(path).startsWith("[Printer]\nMainPrinter=Office\n"));
            }
            // No temporary file is left behind.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                      QStringList{QStringLiteral("Options.Ini")});
        }
    }
}

// The path given is a symbolic link. The write lands in its target, the link remains a link, and
// the target's mode goes from 0644 to 0640.
TEST(TelnetSettings, ALinkToTheOptionsFileStaysALink) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    const QString link = dir.filePath(QStringLiteral("Options.Ini"));
    writeAll(real, "[Printer]\nMainPrinter=Office\n");
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(setPassword(link, QStringLiteral("pw")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(readAll(real).contains("TelnetPassword=$y$"));
    EXPECT_EQ(modeOf(real), 0640U); // it was 0644
}

// Run by root (VntAndoverCom --set-telnet-password --system), the file stays the service's:
// the old file's owner and group, or the folder's for a new file.
TEST(TelnetSettings, RootKeepsTheOwnerAndGroupOfTheFileOrFolder) {
    // Outside root, chown to other ids fails, so the test skips.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing owners needs root";
    }
    // Root may chown to any numeric id, so these ids need no existing account.
    constexpr uid_t kServiceUser = 4711;
    constexpr gid_t kServiceGroup = 4712;
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_EQ(::chown(folder.constData(), kServiceUser, kServiceGroup), 0);
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));

    // A new file: the folder's owner and group, the owner's only.
    ASSERT_TRUE(setPassword(path, QStringLiteral("first")));
    struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, kServiceUser);
    EXPECT_EQ(st.st_gid, kServiceGroup);
    EXPECT_EQ(st.st_mode & 07777, 0600U);

    // An old file of another owner and group keeps them; the group may still read it.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kServiceUser + 1, kServiceGroup + 1), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_TRUE(setPassword(path, QStringLiteral("second")));
    st = statOf(path);
    EXPECT_EQ(st.st_uid, kServiceUser + 1);
    EXPECT_EQ(st.st_gid, kServiceGroup + 1);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    TTelnetServerSettings s;
    ASSERT_TRUE(LoadTelnetSettings(path, &s));
    EXPECT_TRUE(TelnetPasswordMatches(s.TelnetPassword, "second"));

    // The same for the settings saved by the main window (and for a stored hash upgraded).
    ASSERT_TRUE(SaveTelnetSettings(path, s));
    st = statOf(path);
    EXPECT_EQ(st.st_uid, kServiceUser + 1);
    EXPECT_EQ(st.st_gid, kServiceGroup + 1);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
}
