// [TelnetServer] of the options file and the stored password hash.
#include "TelnetSettings.h"

#include "IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::andover;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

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

TEST(TelnetSettings, HashesAreSaltedAndWellFormed) {
    const QString a = HashTelnetPassword(QStringLiteral("same"));
    const QString b = HashTelnetPassword(QStringLiteral("same"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(QStringLiteral("sha256$")));
    const QStringList parts = a.split(QLatin1Char('$'));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[1].size(), 32); // 16 bytes of salt
    EXPECT_EQ(parts[2].size(), 64); // SHA-256
    EXPECT_TRUE(TelnetPasswordMatches(a, "same"));
    EXPECT_TRUE(TelnetPasswordMatches(b, "same"));
    EXPECT_TRUE(HashTelnetPassword(QString()).isEmpty());
}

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
}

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
                                 "TelnetPort=2323\nTelnetPassword=sha256$"));
    TTelnetServerSettings s;
    ASSERT_TRUE(LoadTelnetSettings(path, &s));
    EXPECT_TRUE(TelnetPasswordMatches(s.TelnetPassword, "new pass word"));
    EXPECT_TRUE(s.Enabled);
}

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
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readAll(path), QByteArray("[TelnetServer]\nEnabled=1\n"));
}
