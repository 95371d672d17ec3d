/*
 * Tests how InitExePath picks the program folder. A --home argument, as two words or as --home=,
 * comes first, then VNT_HOME, then the executable's folder if it can be written, otherwise a
 * folder under XDG_DATA_HOME, which is created. --system replaces the executable's folder with a
 * fixed state folder but still yields to --home and VNT_HOME. HelpFilePath and the units list
 * follow ExePath(). The fixture saves and restores both environment variables, since InitExePath
 * reads the process environment.
 */
#include "SystemMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vnt;

namespace {

class SystemMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // qgetenv gives a null array for an unset variable, and restore uses that to unset it
        // again rather than leave it set and empty.
        savedHome = qgetenv("VNT_HOME");
        savedXdg = qgetenv("XDG_DATA_HOME");
        // Cleared so a value from the shell running the tests can't take precedence.
        qunsetenv("VNT_HOME");
    }
    void TearDown() override {
        restore("VNT_HOME", savedHome);
        restore("XDG_DATA_HOME", savedXdg);
    }
    static void restore(const char* name, const QByteArray& value) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    QString path(const char* sub) const { return dir.path() + QLatin1String(sub); }
    QTemporaryDir dir;
    QByteArray savedHome;
    QByteArray savedXdg;
};

TEST_F(SystemMainTest, HomeArgumentComesFirst) {
    qputenv("VNT_HOME", path("/env").toUtf8());
    InitExePath({QStringLiteral("prog"), QStringLiteral("--home"), path("/arg")}, path("/bin/prog"),
                QStringLiteral("prog"));
    EXPECT_EQ(ExePath(), path("/arg/"));
    // The --home folder is created when missing.
    EXPECT_TRUE(QDir(path("/arg")).exists());
    InitExePath({QStringLiteral("prog"), QStringLiteral("--home=") + path("/arg2")},
                path("/bin/prog"), QStringLiteral("prog"));
    EXPECT_EQ(ExePath(), path("/arg2/"));
}

TEST_F(SystemMainTest, EnvironmentThenWritableExecutableFolder) {
    qputenv("VNT_HOME", path("/env").toUtf8());
    InitExePath({QStringLiteral("prog")}, path("/prog"), QStringLiteral("prog"));
    EXPECT_EQ(ExePath(), path("/env/"));
    qunsetenv("VNT_HOME");
    InitExePath({QStringLiteral("prog")}, path("/prog"), QStringLiteral("prog"));
    // Without VNT_HOME, the folder of path("/prog") is used, which is the writable temporary
    // folder itself.
    EXPECT_EQ(ExePath(), path("/"));
}

// A system instance (--system) keeps its files in the package's state folder, not beside the
// executable; --home and VNT_HOME still win.
TEST_F(SystemMainTest, SystemInstanceFolder) {
    // The fixed state root with the name appended; the executable's place plays no part.
    EXPECT_EQ(SystemInstanceFolder(QStringLiteral("VntModBus")),
              QStringLiteral("/var/lib/vantrel/VntModBus"));
    const QString exe = path("/bin/VntModBus");
    InitExePath({QStringLiteral("VntModBus"), QStringLiteral("--system"), QStringLiteral("--home"),
                 path("/arg")},
                exe, QStringLiteral("VntModBus"));
    EXPECT_EQ(ExePath(), path("/arg/"));
    qputenv("VNT_HOME", path("/env").toUtf8());
    InitExePath({QStringLiteral("VntModBus"), QStringLiteral("--system")}, exe,
                QStringLiteral("VntModBus"));
    EXPECT_EQ(ExePath(), path("/env/"));
}

TEST_F(SystemMainTest, ReadOnlyExecutableFolderFallsBackToDataHome) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "every folder is writable for root";
    }
    // The folder is made read-only so the executable's folder can't be written; root is skipped
    // above because it could write anyway.
    ASSERT_TRUE(QDir().mkpath(path("/ro")));
    ::chmod(QFile::encodeName(path("/ro")).constData(), 0555);
    qputenv("XDG_DATA_HOME", path("/data").toUtf8());
    InitExePath({QStringLiteral("prog")}, path("/ro/VntModBus"), QStringLiteral("VntModBus"));
    ::chmod(QFile::encodeName(path("/ro")).constData(), 0755);
    // Write access was given back before this check, so the temporary folder can still be removed
    // if the check fails.
    EXPECT_EQ(ExePath(), path("/data/vantrel/VntModBus/"));
}

TEST_F(SystemMainTest, MissingExecutableFolderFallsBackToDataHome) {
    qputenv("XDG_DATA_HOME", path("/data").toUtf8());
    InitExePath({QStringLiteral("prog")}, path("/gone/VntModBus"), QStringLiteral("VntModBus"));
    EXPECT_EQ(ExePath(), path("/data/vantrel/VntModBus/"));
    EXPECT_TRUE(QDir(path("/data/vantrel/VntModBus")).exists());
}

TEST_F(SystemMainTest, SetExePathAddsTheSlashAndHelpFileFollows) {
    SetExePath(dir.path());
    EXPECT_EQ(ExePath(), dir.path() + QLatin1Char('/'));
    EXPECT_EQ(HelpFilePath(), dir.path() + QStringLiteral("/Help.Hlp"));
    SetDriverDisplayName(QStringLiteral("Vantrel Modbus Driver"));
    EXPECT_EQ(DriverDisplayName(), QStringLiteral("Vantrel Modbus Driver"));
}

TEST_F(SystemMainTest, UnitsList) {
    SetExePath(dir.path());
    // With no Units.Txt yet, the list is empty.
    EXPECT_TRUE(LoadUnitsList().isEmpty());
    SaveUnitsList({QStringLiteral("degF"), QStringLiteral("%RH"), QStringLiteral("\u00b0C")});
    EXPECT_EQ(LoadUnitsList(), (QStringList{QStringLiteral("degF"), QStringLiteral("%RH"),
                                            QStringLiteral("\u00b0C")}));
    // A list carried over from a Windows workstation: code-page bytes and CR LF.
    QFile f(dir.path() + QStringLiteral("/Units.Txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("\xb0"
            "F\r\nPSI\r\n\r\nkW\r\n");
    f.close();
    // The byte 0xB0 is read as U+00B0, CR LF ends lines, and the blank line stays as an empty
    // entry.
    EXPECT_EQ(LoadUnitsList(), (QStringList{QStringLiteral("\u00b0F"), QStringLiteral("PSI"),
                                            QString(), QStringLiteral("kW")}));
    // Writing into a folder that is gone is ignored.
    SetExePath(dir.path() + QStringLiteral("/gone"));
    SaveUnitsList({QStringLiteral("x")});
    // The list is empty because no Units.Txt was made in the missing folder.
    EXPECT_TRUE(LoadUnitsList().isEmpty());
}

} // namespace
