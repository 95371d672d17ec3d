// The traces of the driver's sites: where their files go and what they are named, how many are
// kept, their bound from the options, and a site's trace ending with the site. On virtual time,
// in a program folder of the test's own.
#include "SiteFixture.h"
#include "SystemMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <sys/stat.h>

using namespace vnt;
using namespace vnt::test;

namespace {

// Each test gets a fresh temporary program folder, so Options.Ini and TraceFolder() resolve inside
// it and are removed with the fixture.
class Traces : public SiteFixture {
protected:
    // The folder is set at construction so every later step, the first options() call included,
    // sees the temporary folder.
    Traces() {
        EXPECT_TRUE(home_.isValid());
        SetExePath(home_.path());
    }
    // WriteOnly truncates, so each call replaces the whole file, and an empty text leaves an empty
    // Options.Ini; a failed open ends only this helper, not the calling test.
    void options(const QByteArray& text) {
        QFile f(ExePath() + QStringLiteral("Options.Ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The name a trace of `site` started now gets.
    QString nameNow(const QString& site) const {
        // Local time is turned to UTC, as TraceFileName stamps in UTC; pass the site already
        // reduced, e.g. "North_2" for "North/2".
        return site + QLatin1Char('-') +
               clock.localTime().toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd-HHmmss")) +
               QStringLiteral(".pcap");
    }
    QStringList folder() const {
        return QDir(TMainForm::TraceFolder()).entryList(QDir::Files, QDir::Name);
    }
    QString start(const QString& site) {
        QString result;
        // On failure the text left in result is printed; on success result holds the new trace
        // file's path.
        EXPECT_TRUE(mainForm->startTrace(site, &result)) << result.toStdString();
        return result;
    }

    QTemporaryDir home_;
};

} // namespace

TEST(TraceFileName, TheSiteNameIsReducedToSafeCharacters) {
    // A fixed instant in UTC milliseconds, so the expected stamps don't depend on the machine's
    // time zone.
    const qint64 t = QDateTime(QDate(2027, 1, 15), QTime(8, 30, 5), QTimeZone::utc()).toMSecsSinceEpoch();
    struct Case {
        QString site;
        QString name;
    };
    // Each character outside letters, digits, '.', '_' and '-' becomes one '_', and a leading '.'
    // becomes '_': "../../etc/passwd" gives ".._.._etc_passwd" and then "_._.._etc_passwd". An
    // empty site becomes "site", and a 200-character name is cut to 64.
    const Case cases[] = {
        {QStringLiteral("North"), QStringLiteral("North-20270115-083005.pcap")},
        {QStringLiteral("Plant 2.West_a-b"), QStringLiteral("Plant_2.West_a-b-20270115-083005.pcap")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_._.._etc_passwd-20270115-083005.pcap")},
        {QStringLiteral(".."), QStringLiteral("_.-20270115-083005.pcap")},
        {QStringLiteral(".hidden"), QStringLiteral("_hidden-20270115-083005.pcap")},
        {QStringLiteral("Nörd/Öst\\x"), QStringLiteral("N_rd__st_x-20270115-083005.pcap")},
        {QString(), QStringLiteral("site-20270115-083005.pcap")},
        {QString(200, u'a'), QString(64, u'a') + QStringLiteral("-20270115-083005.pcap")},
    };
    // Every result must be a single file name that can't start with a dot.
    const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]*$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site.toStdString());
        const QString name = TMainForm::TraceFileName(c.site, t);
        EXPECT_EQ(name, c.name);
        EXPECT_TRUE(safe.match(name).hasMatch());
    }
}

TEST_F(Traces, SettingsAreReadAndBounded) {
    struct Case {
        QByteArray ini;
        qint64 maxBytes;
        int files;
    };
    const qint64 mb = 1024 * 1024;
    // TraceMaxMB counts 1048576-byte units. Missing keys take 16 MB and 20 files; TraceMaxMB is
    // held to 1..1024 (0 gives 1, 5000 gives 1024) and TraceFiles to at least 1 (0 and -4 give 1).
    const Case cases[] = {
        {"", 16 * mb, 20},
        {"[Diagnostics]\nTraceMaxMB=4\nTraceFiles=3\n", 4 * mb, 3},
        {"[Diagnostics]\nTraceMaxMB=0\nTraceFiles=0\n", 1 * mb, 1},
        {"[Diagnostics]\nTraceMaxMB=5000\nTraceFiles=-4\n", 1024 * mb, 1},
        {"[Diagnostics]\nTraceMaxMB=1024\n", 1024 * mb, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        options(c.ini);
        const TTraceSettings s = TMainForm::ReadTraceSettings();
        EXPECT_EQ(s.maxBytes, c.maxBytes);
        EXPECT_EQ(s.files, c.files);
    }
}

TEST_F(Traces, ATraceGoesIntoTheTraceFolderAndEndsWhenStoppedOrWithItsSite) {
    openClient(QStringLiteral("North/2"));
    // The trace folder is made only when a trace first starts.
    EXPECT_FALSE(QFileInfo::exists(TMainForm::TraceFolder()));
    const QString path = start(QStringLiteral("North/2"));
    EXPECT_EQ(path, TMainForm::TraceFolder() + nameNow(QStringLiteral("North_2")));
    EXPECT_TRUE(QFileInfo::exists(path));
    // The folder is made for the driver and its group only.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(TMainForm::TraceFolder()).constData(), &st), 0);
    // Masking with 0777 keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    TSiteForm* w = mainForm->siteWindow(QStringLiteral("North/2"));
    // While the trace runs, the site's snapshot reports the trace file's path.
    EXPECT_EQ(mainForm->siteSnapshots(QStringLiteral("North/2"), false).value(0).TraceFile, path);
    QString result;
    EXPECT_TRUE(mainForm->stopTrace(QStringLiteral("North/2"), &result));
    EXPECT_EQ(result, path);
    EXPECT_FALSE(w->Diagnostics().tracing());
    // A second stop fails, and result carries the message instead of a path.
    EXPECT_FALSE(mainForm->stopTrace(QStringLiteral("North/2"), &result));
    EXPECT_EQ(result, QStringLiteral("no trace runs on site \"North/2\""));
    EXPECT_FALSE(mainForm->startTrace(QStringLiteral("South"), &result));
    EXPECT_EQ(result, QStringLiteral("no site \"South\" is open"));
    EXPECT_TRUE(mainForm->siteSnapshots(QStringLiteral("South"), false).isEmpty());

    // A second trace within the same second gets a name of its own; a site shutting down ends
    // its trace.
    start(QStringLiteral("North/2"));
    // All three starts fall in one second, and this third one's name ends in "-3" before ".pcap".
    const QString again = start(QStringLiteral("North/2"));
    EXPECT_EQ(QFileInfo(again).fileName(),
              nameNow(QStringLiteral("North_2")).replace(QStringLiteral(".pcap"), QStringLiteral("-3.pcap")));
    // Starting a trace while one runs leaves the site tracing.
    EXPECT_TRUE(w->Diagnostics().tracing());
    w->Shutdown();
    EXPECT_FALSE(w->Diagnostics().tracing());
}

TEST_F(Traces, OnlyTheNewestTraceFilesAreKept) {
    options("[Diagnostics]\nTraceFiles=3\n");
    openClient(QStringLiteral("North"));
    openClient(QStringLiteral("South"));
    // Files that are not this driver's traces stay.
    ASSERT_TRUE(QDir().mkpath(TMainForm::TraceFolder()));
    for (const char* other : {"notes.pcap", "capture.txt"}) {
        QFile f(TMainForm::TraceFolder() + QLatin1String(other));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // South's trace runs all along: it is never removed, and it counts.
    const QString south = start(QStringLiteral("South"));
    QStringList north;
    for (int i = 0; i < 5; ++i) {
        ticks(10); // a second later
        north.append(QFileInfo(start(QStringLiteral("North"))).fileName());
    }
    // Six traces meet a limit of 3. The running South trace and the two newest North traces
    // (north[3], north[4]) stay, north[0] to north[2] are removed, and the two foreign files
    // neither go nor count.
    QStringList want{QStringLiteral("capture.txt"), QStringLiteral("notes.pcap"),
                     QFileInfo(south).fileName(), north[3], north[4]};
    want.sort();
    EXPECT_EQ(folder(), want);
}

TEST_F(Traces, ATraceIsBoundedByTheOption) {
    options("[Diagnostics]\nTraceMaxMB=1\n");
    openClient(QStringLiteral("North"));
    const QString path = start(QStringLiteral("North"));
    TSiteForm* w = mainForm->siteWindow(QStringLiteral("North"));
    // 40 frames of 64 KiB make 2.5 MiB, past the 1 MiB bound.
    const QByteArray frame(64 * 1024, '\x11');
    for (int i = 0; i < 40; ++i) {
        w->Diagnostics().frame(TFrameDirection::Out, frame);
    }
    // This is checked first because the trace is dereferenced next; frames past the bound are
    // dropped and counted.
    ASSERT_NE(w->Diagnostics().trace(), nullptr);
    EXPECT_GT(w->Diagnostics().trace()->framesDropped(), 0);
    QString result;
    EXPECT_TRUE(mainForm->stopTrace(QStringLiteral("North"), &result));
    // More than 512 KiB shows frames were written until near the bound, not dropped from the
    // start; at most 1 MiB shows the bound holds for the file on disk.
    EXPECT_GT(QFileInfo(path).size(), 512 * 1024);
    EXPECT_LE(QFileInfo(path).size(), 1024 * 1024);
}
