// Watch files and values: the images of the header and the variables, defaults left out, the
// compound file as another reader sees it, damaged files refused, spans checked on reading,
// watch names with dots, the rules for a new watch's description, the switch display.
#include "CompoundFile.h"
#include "PropertyStream.h"
#include "SystemMain.h"
#include "TypeWatchVar.h"
#include "WatchTexts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::andover;

namespace {

QString S(const char* s) {
    return QString::fromLatin1(s);
}

// Fills slots 0, 3 and 9 and leaves the others at their defaults. Slot 9 also carries run-time
// fields, which must not survive a write and read.
TWatchVars SampleVars() {
    TWatchVars vars;
    vars[0].PointName = S("DAT");
    vars[0].Units = S("DEG F");
    vars[0].ChartType = 1;
    vars[3].PointName = S("AHU1");
    vars[3].Units = S("Off/Auto");
    vars[3].ChartType = 2;
    vars[9].PointName = S("OAT");
    // Run-time fields are not stored.
    vars[9].ValueText = S("41.2");
    vars[9].ReadStatus = 2;
    vars[9].PointState = 1;
    return vars;
}

// Property names of one image, in order.
QStringList PropertyNames(const QByteArray& image) {
    QStringList names;
    const auto c = pstream::ReadComponent(image);
    if (c) {
        for (const auto& p : c->properties) {
            names.append(QString::fromLatin1(p.name));
        }
    }
    return names;
}

} // namespace

TEST(WatchFile, HeaderImageLeavesDefaultsOutButAlwaysHasTheSpan) {
    TVarWatchHeader h;
    // Interval is written even at its default, while every other header field at its default is
    // left out.
    EXPECT_EQ(PropertyNames(h.WriteImage()), QStringList{S("Interval")});
    const QByteArray image = h.WriteImage();
    // The image opens with "TPF0", then the length byte 0x0F (15, the length of
    // "TVarWatchHeader"), the class name and a zero byte: 4 + 1 + 15 + 1 = 21 bytes.
    EXPECT_TRUE(image.startsWith(QByteArray("TPF0\x0FTVarWatchHeader\x00", 21)));
    EXPECT_TRUE(image.endsWith(QByteArray("\x00\x00", 2)));

    h.ColWidth[2] = 150;
    h.GraphMin = -20;
    // GraphMax at its default of 100 is left out, and only the changed column width is written, as
    // ColWidth2. The expected order is Interval, then ColWidth2, then GraphMin.
    h.GraphMax = 100; // default
    h.Interval = 60;
    EXPECT_EQ(PropertyNames(h.WriteImage()),
              (QStringList{S("Interval"), S("ColWidth2"), S("GraphMin")}));
}

TEST(WatchFile, VariableImageLeavesEmptyTextsOutButAlwaysHasTheChart) {
    TWatchVar v;
    // ChartType is always written; the empty texts are not.
    EXPECT_EQ(PropertyNames(v.WriteImage()), QStringList{S("ChartType")});
    v.PointName = S("DAT");
    v.Units = S("%");
    EXPECT_EQ(PropertyNames(v.WriteImage()),
              (QStringList{S("PointName"), S("Units"), S("ChartType")}));
    v.ValueText = S("12");
    v.NumericValue = 12;
    // ValueText and NumericValue are run-time fields, so the count stays at 3.
    EXPECT_EQ(PropertyNames(v.WriteImage()).size(), 3);
}

TEST(WatchFile, StreamRoundTripsTheStoredFieldsOnly) {
    TVarWatchHeader h;
    h.Interval = 30;
    h.ColWidth = {100, 70, 90, 50, 40};
    h.GraphMin = -10;
    h.GraphMax = 250;
    const TWatchVars vars = SampleVars();
    const QByteArray stream = WriteWatchStream(h, vars);
    // One image for the header plus one for each variable slot, eleven in all.
    EXPECT_EQ(stream.count("TPF0"), 11);

    TVarWatchHeader h2;
    TWatchVars v2;
    ASSERT_TRUE(ReadWatchStream(stream, h2, v2));
    EXPECT_EQ(h2.Interval, 30);
    EXPECT_EQ(h2.ColWidth, h.ColWidth);
    EXPECT_EQ(h2.GraphMin, -10);
    EXPECT_EQ(h2.GraphMax, 250);
    for (int i = 0; i < kWatchVarCount; ++i) {
        const auto& a = vars[static_cast<size_t>(i)];
        const auto& b = v2[static_cast<size_t>(i)];
        EXPECT_EQ(b.PointName, a.PointName) << i;
        EXPECT_EQ(b.Units, a.Units) << i;
        EXPECT_EQ(b.ChartType, a.ChartType) << i;
        // Every slot reads back with empty run-time fields, including slot 9, which had them set
        // before writing.
        EXPECT_TRUE(b.ValueText.isEmpty());
        EXPECT_EQ(b.ReadStatus, 0);
        EXPECT_EQ(b.PointState, 0);
    }
}

TEST(WatchFile, SpansAndChartTypesOutOfRangeAreReadAsTheirDefaults) {
    const struct {
        int stored;
        int read;
    } spans[] = {{1, 1}, {1440, 1440}, {0, 10}, {-5, 10}, {1441, 10}, {100000, 10}};
    for (const auto& s : spans) {
        TVarWatchHeader h;
        h.Interval = s.stored;
        TWatchVars vars;
        vars[1].PointName = S("X");
        vars[1].ChartType = 7;
        vars[2].PointName = S("Y");
        vars[2].ChartType = -1;
        TVarWatchHeader h2;
        TWatchVars v2;
        ASSERT_TRUE(ReadWatchStream(WriteWatchStream(h, vars), h2, v2));
        EXPECT_EQ(h2.Interval, s.read) << s.stored;
        EXPECT_EQ(v2[1].ChartType, 0);
        EXPECT_EQ(v2[2].ChartType, 0);
    }
}

TEST(WatchFile, DamagedStreamsAreRefusedAndChangeNothing) {
    const QByteArray good = WriteWatchStream(TVarWatchHeader(), SampleVars());
    TWatchVar wrongKind;
    pstream::Writer bad("TWatchVar");
    bad.writeInteger("PointName", 5);
    const QByteArray wrongKindImage = bad.finish();
    QByteArray wrongClass = good;
    // The changed name has the same length as the real one, so only the class name check can
    // refuse this case.
    wrongClass.replace("TVarWatchHeader", "TVarWatchHeadex");
    const QByteArray cases[] = {
        QByteArray(),
        good.left(good.size() - 1),                     // last image cut short
        good.left(good.lastIndexOf("TPF0")),            // ten images only
        wrongClass,                                     // not a watch header
        TVarWatchHeader().WriteImage() + wrongKindImage // a name that is a number
    };
    for (const QByteArray& c : cases) {
        TVarWatchHeader h;
        // These marker values are set before each read, so a refused read must leave the header
        // and variables exactly as they were, with nothing half-applied.
        h.Interval = 77;
        TWatchVars vars;
        vars[0].PointName = S("KEEP");
        // The hex dump names the failing case.
        EXPECT_FALSE(ReadWatchStream(c, h, vars)) << c.toHex().toStdString();
        EXPECT_EQ(h.Interval, 77);
        EXPECT_EQ(vars[0].PointName, S("KEEP"));
    }
}

TEST(WatchFile, FileOpensInAnIndependentReaderWithOneDataStreamOfElevenImages) {
    QTemporaryDir dir;
    const QString path = dir.filePath(S("Boiler.Vwt"));
    TVarWatchHeader h;
    h.GraphMax = 180;
    ASSERT_TRUE(SaveWatchFile(path, h, SampleVars()));
    // Written again over itself (replacing the stream).
    ASSERT_TRUE(SaveWatchFile(path, h, SampleVars()));
    TVarWatchHeader h2;
    TWatchVars v2;
    ASSERT_TRUE(LoadWatchFile(path, h2, v2));
    EXPECT_EQ(h2.GraphMax, 180);
    EXPECT_EQ(v2[3].Units, S("Off/Auto"));
    // Saving twice leaves only the watch file in the folder, with no temporary or backup file
    // beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{S("Boiler.Vwt")});

    QProcess probe;
    probe.start(S(VNT_PYTHON), {S("-c"), S("import olefile")});
    // Skips the outside check when the configured Python has no olefile module, after waiting up
    // to 60 seconds for the probe.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        GTEST_SKIP() << "python3-olefile is not installed";
    }
    QProcess p;
    // The script lists the streams, counts the images in Data, checks that the header comes first,
    // and reports which header property names occur.
    p.start(S(VNT_PYTHON), {S("-c"),
                            S("import olefile,sys\n"
                              "o=olefile.OleFileIO(sys.argv[1])\n"
                              "print(o.listdir())\n"
                              "d=o.openstream('Data').read()\n"
                              "print(d.count(b'TPF0'), d.startswith(b'TPF0\\x0fTVarWatchHeader'),"
                              " b'ColWidth' in d, b'GraphMax' in d, b'GraphMin' in d)\n"),
                            path});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // There is one stream, named Data, with eleven images. ColWidth and GraphMin are at their
    // defaults and absent; GraphMax is 180, so it is present.
    EXPECT_EQ(out, S("[['Data']]\n11 True False True False"));
}

TEST(WatchFile, MissingOrForeignFilesDoNotLoad) {
    QTemporaryDir dir;
    TVarWatchHeader h;
    TWatchVars v;
    EXPECT_FALSE(LoadWatchFile(dir.filePath(S("none.Vwt")), h, v));
    QFile junk(dir.filePath(S("junk.Vwt")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a compound file");
    junk.close();
    EXPECT_FALSE(LoadWatchFile(junk.fileName(), h, v));
    CompoundFile other;
    other.setStream(S("Other"), QByteArray("x"));
    ASSERT_TRUE(other.save(dir.filePath(S("other.Vwt"))));
    // A compound file without a Data stream does not load, even though the container itself is
    // valid.
    EXPECT_FALSE(LoadWatchFile(dir.filePath(S("other.Vwt")), h, v));
    // Saving over it keeps the other stream.
    ASSERT_TRUE(SaveWatchFile(dir.filePath(S("other.Vwt")), h, v));
    const auto back = CompoundFile::load(dir.filePath(S("other.Vwt")));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasStream(S("Other")));
    EXPECT_TRUE(back->hasStream(S("Data")));
}

TEST(WatchFile, NamesKeepEverythingBeforeTheExtension) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    // Only files ending in ".Vwt", with that exact case, count, so "lower.vwt" and "notes.txt" are
    // skipped. Everything before the last ".Vwt" is the name, which gives "Boiler.v2" and, from
    // "a..Vwt", "a.".
    for (const char* name : {"Boiler.v2.Vwt", "AHU.Vwt", "notes.txt", "lower.vwt", "a..Vwt"}) {
        QFile f(folder + S(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList names = WatchNamesIn(folder);
    // Sorting removes any dependence on the order of the directory listing.
    names.sort();
    EXPECT_EQ(names, (QStringList{S("AHU"), S("Boiler.v2"), S("a.")}));
    // An empty folder path gives no names.
    EXPECT_TRUE(WatchNamesIn(QString()).isEmpty());
}

TEST(WatchFile, NewDescriptionRules) {
    QTemporaryDir dir;
    const QString global = dir.path() + S("/Watches/");
    const QString site = dir.path() + S("/Sites/[Plant]/Watches/");
    ASSERT_TRUE(QDir().mkpath(global));
    ASSERT_TRUE(QDir().mkpath(site));
    // Empty files are enough: only their names are checked for clashes.
    QFile(global + S("Shared.Vwt")).open(QIODevice::WriteOnly);
    QFile(site + S("Local.Vwt")).open(QIODevice::WriteOnly);
    const struct {
        const char* name;
        QString answer;
    } cases[] = {
        {"", S("empty")},
        {"Boiler", QString()},
        {"Boiler.v2", QString()},
        {"a/b", watchtext::BadDescription},
        {"a\\b", watchtext::BadDescription},
        {"a:b", watchtext::BadDescription},
        {"a*", watchtext::BadDescription},
        {"a?", watchtext::BadDescription},
        {"a\"b", watchtext::BadDescription},
        {"<a>", watchtext::BadDescription},
        {"[a]", watchtext::BadDescription},
        {"a|b", watchtext::BadDescription},
        {"Shared", watchtext::GlobalExists},
        {"Local", watchtext::SiteExists},
    };
    for (const auto& c : cases) {
        // An empty string means the name is accepted; otherwise the result is the message to show.
        // An empty name gives "empty", dots are allowed, each listed character is refused, and a
        // clash in the global or site folder gives its own message.
        EXPECT_EQ(CheckNewWatchName(S(c.name), global, site), c.answer) << c.name;
    }
    EXPECT_EQ(watchtext::BadDescription,
              QString::fromUtf8("Descriptions may not contain \\ / : * ? \" < > [ ] or |"));
}

TEST(WatchValues, FormatSwitchTextTable) {
    const struct {
        const char* text;
        const char* units;
        const char* shown;
    } cases[] = {
        {"ON", "Off/Auto", "Auto"}, {"OFF", "Off/Auto", "Off"},
        {"ON", "", "On"},           {"TRUE", "", "On"},
        {"false", "", "Off"},       {"-ON", "Lo/Off/Hi", "Lo"},
        {"ON", "Lo/Off/Hi", "Hi"},  {"OFF", "Lo/Off/Hi", "Off"},
        {"-ON", "", "-On"},         {"ON", "/Shut/", "On"},  // empty parts keep the plain names
        {"OFF", "/Shut/", "Shut"},  {"ON", "/Open", "On"},   // a/b with an empty a: plain names
        {"OFF", "/Open", "Off"},    {"ON", "a/b/c/d", "On"}, // more than two slashes: plain names
        {"12.5", "", "12"},         {"-3.9", "", "-3"},
        {" 1 2 ", "", "12"},        {"75%", "", "75"},
        {"abc", "", "0"},
    };
    for (const auto& c : cases) {
        // Units "a/b" name the OFF and ON words. Units "a/b/c" name -ON, OFF and ON. Empty parts,
        // or more than two slashes, fall back to Off and On. Other text is cut to its integer part
        // after spaces are removed: " 1 2 " gives 12 and -3.9 gives -3, "75%" gives 75, and "abc"
        // gives 0.
        EXPECT_EQ(FormatSwitchText(S(c.text), S(c.units)), S(c.shown))
            << c.text << " / " << c.units;
    }
    // The integer part of a large number in full, not in exponent form.
    EXPECT_EQ(FormatSwitchText(S("1e20"), QString()), S("100000000000000000000"));
}

TEST(WatchValues, ReadValuesShowAndPlotAsTheirKindSays) {
    const struct {
        const char* answer;
        const char* units;
        int chart;
        const char* shown;
        double plotted;
    } cases[] = {
        {"ON", "Off/Auto", 0, "Auto", 1}, // a switch word
        {"-ON", "Lo/Off/Hi", 2, "Lo", -1},
        {"12.5", "", 2, "12", 12}, // numeric on the digital chart
        {"12.5", "", 1, "12.5", 12.5},
        {"12.5", "DEG F", 0, "12.5", 12.5},
        {"ON", "Stop/Run", 1, "Run", 1}, // units naming states make a switch
        {"1", "Stop/Run", 1, "1", 1},    // shown as its number
        {"7 2.5", "", 1, "72.5", 72.5},  // spaces removed
        {"OFF", "", 1, "Off", 0},
    };
    for (const auto& c : cases) {
        TWatchVar v;
        v.PointName = S("P");
        v.Units = S(c.units);
        v.ChartType = c.chart;
        // Each answer sets ReadStatus to 2. Chart type 2 cuts a number to its integer part, so
        // 12.5 is shown as "12" but plotted as 12. Units naming states turn ON into "Run", while a
        // numeric answer is shown as its number.
        ApplyReadValue(v, S(c.answer));
        EXPECT_EQ(v.ValueText, S(c.shown)) << c.answer;
        EXPECT_DOUBLE_EQ(v.NumericValue, c.plotted) << c.answer;
        EXPECT_EQ(v.ReadStatus, 2);
    }
}

TEST(WatchValues, ModifyPointFieldCarriesValueAndState) {
    TWatchVar v;
    v.PointName = S("DAT");
    v.ValueText = S("55");
    v.PointState = 1;
    // The field is POINT={}{name}{value}{state}, and a brace stays empty when that part is not
    // sent. State 1 gives DISABLED=TRUE, state 2 gives DISABLED=FALSE, and state 0 leaves the
    // state empty even when it is asked for.
    EXPECT_EQ(ModifyPointField(v, true, true), S("POINT={}{DAT}{VALUE=55}{DISABLED=TRUE}"));
    EXPECT_EQ(ModifyPointField(v, false, true), S("POINT={}{DAT}{}{DISABLED=TRUE}"));
    v.PointState = 2;
    EXPECT_EQ(ModifyPointField(v, true, true), S("POINT={}{DAT}{VALUE=55}{DISABLED=FALSE}"));
    EXPECT_EQ(ModifyPointField(v, true, false), S("POINT={}{DAT}{VALUE=55}{}"));
    v.PointState = 0;
    EXPECT_EQ(ModifyPointField(v, false, true), S("POINT={}{DAT}{}{}"));
}
