// The operator terminal's logic: command-line recall, paste conversion, capture file names and
// the capture writer, the macro bar's texts.
#include "TerminalOps.h"

#include "KeyboardMacros.h"
#include "SystemMain.h"
#include "TypeSite.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::andover;

namespace {

// Built from Latin-1, so "\xE9" and "\xFF" are single characters with those codes, the same codes
// that Track and PasteBytes take as Latin-1.
QString S(const char* s) {
    return QString::fromLatin1(s);
}

// The three codes Track treats as editing keys in these cases: backspace removes the last
// character, carriage return files the line, escape clears it.
constexpr int kBs = 8;
constexpr int kCr = 13;
constexpr int kEsc = 27;

// Each UTF-16 unit is fed as one code; characters beyond Latin-1 reach Track as their code and are
// dropped there.
void TypeText(TCommandRecall& recall, const QString& text) {
    for (const QChar ch : text) {
        recall.Track(ch.unicode());
    }
}

// The carriage return after the text files the line into history, as Enter does.
void TypeLine(TCommandRecall& recall, const QString& text) {
    TypeText(recall, text);
    recall.Track(kCr);
}

// A missing or unreadable file reads as empty, which the "append missing" case relies on when it
// expects "" from a file that was never made.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was written; Truncate replaces whatever the file held.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// --- Command-line recall ---------------------------------------------------------------------

TEST(CommandRecall, TrackingEditsAndFilesTheTypedLine) {
    struct Case {
        const char* name;
        QList<int> keys;
        QStringList history;
        QString typed;
    };
    // Track keeps printable and Latin-1 codes along with tab and line feed, removes the last
    // character on backspace and does nothing on an empty line, clears the line on escape, drops
    // other control codes and codes above 255, and on CR files the line unless it is empty; text
    // after the last CR stays as the typed line.
    const QList<Case> cases = {
        {"backspace edits before filing", {'P', ' ', 'T', kBs, kBs, 'X', kCr}, {S("PX")}, {}},
        {"tab, line feed and Latin-1 kept", {'A', 9, 10, 0xE9, 255, kCr}, {S("A\t\n\xE9\xFF")}, {}},
        {"empty line files nothing", {kCr, kCr}, {}, {}},
        {"backspace on an empty line", {kBs, 'Q', kCr}, {S("Q")}, {}},
        {"escape starts over", {'A', 'B', kEsc, 'C', kCr}, {S("C")}, {}},
        {"other control characters ignored", {'A', 1, 7, 22, 31, 'B', kCr}, {S("AB")}, {}},
        {"codes beyond Latin-1 ignored", {'A', 0x100, 0x263A, kCr}, {S("A")}, {}},
        {"unfinished line stays typed", {'A', kCr, 'B'}, {S("A")}, S("B")},
    };
    for (const Case& c : cases) {
        TCommandRecall recall;
        for (const int key : c.keys) {
            recall.Track(key);
        }
        EXPECT_EQ(recall.History(), c.history) << c.name;
        EXPECT_EQ(recall.TypedLine(), c.typed) << c.name;
        // RecallText is the newest history line, or an empty QString when nothing was filed.
        EXPECT_EQ(recall.RecallText(), c.history.isEmpty() ? QString() : c.history.last())
            << c.name;
    }
}

// Filing a line already in history moves it to the end rather than adding a copy, and the history
// keeps only the newest kHistoryLimit lines.
TEST(CommandRecall, HistoryHasNoCopiesAndKeepsTheNewest25) {
    TCommandRecall recall;
    TypeLine(recall, S("A"));
    TypeLine(recall, S("B"));
    TypeLine(recall, S("A"));
    EXPECT_EQ(recall.History(), (QStringList{S("B"), S("A")}));

    TCommandRecall full;
    QStringList expected;
    // Twenty-six different lines against a limit of 25: the oldest, "1", is dropped and "2" to
    // "26" stay in typing order.
    for (int i = 1; i <= 26; ++i) {
        TypeLine(full, QString::number(i));
        expected.append(QString::number(i));
    }
    expected.removeFirst();
    EXPECT_EQ(full.History(), expected);
    EXPECT_EQ(full.History().size(), TCommandRecall::kHistoryLimit);
    // Repeating a kept line moves it without pushing another out.
    TypeLine(full, S("2"));
    // "2" was already kept, so it moves to the end; the list stays at 25 lines and "3" becomes the
    // oldest.
    expected.removeAll(S("2"));
    expected.append(S("2"));
    EXPECT_EQ(full.History(), expected);
}

// With no history, Next and Rest give nothing, Skip does not start recall, and the typed line is
// left untouched.
TEST(CommandRecall, NothingToRecallDoesNothing) {
    TCommandRecall recall;
    TypeText(recall, S("AB"));
    EXPECT_TRUE(recall.Next().isEmpty());
    EXPECT_TRUE(recall.Rest().isEmpty());
    recall.Skip();
    EXPECT_FALSE(recall.RecallActive());
    EXPECT_FALSE(recall.HintVisible());
    EXPECT_EQ(recall.RecallPos(), 0);
    EXPECT_EQ(recall.TypedLine(), S("AB"));
}

// Next sends the recall text one character per call and tracks it as typed; the hint shows the
// part not yet sent and hides once nothing is left, after which Next answers empty.
TEST(CommandRecall, NextSendsOneCharacterAtATime) {
    TCommandRecall recall;
    TypeLine(recall, S("GO"));
    EXPECT_EQ(recall.Next(), QByteArray("G"));
    EXPECT_TRUE(recall.RecallActive());
    EXPECT_TRUE(recall.HintVisible());
    EXPECT_EQ(recall.HintText(), S("O"));
    EXPECT_EQ(recall.Next(), QByteArray("O"));
    EXPECT_FALSE(recall.HintVisible());
    EXPECT_TRUE(recall.Next().isEmpty());
    // The characters sent were tracked, so the typed line now holds the whole recalled line.
    EXPECT_EQ(recall.TypedLine(), S("GO"));
    // Enter files the recalled line again and recall starts over.
    recall.Track(kCr);
    EXPECT_EQ(recall.History(), QStringList{S("GO")});
    EXPECT_FALSE(recall.RecallActive());
    EXPECT_EQ(recall.RecallPos(), 0);
    EXPECT_EQ(recall.Next(), QByteArray("G"));
}

TEST(CommandRecall, SkipAndRest) {
    struct Case {
        const char* name;
        int nexts;
        int skips;
        QByteArray rest;
        QString typed;
    };
    // Skip passes over one character without sending it, only after a Next has made recall active,
    // and stops at the end of the text; Rest sends everything from the current position, the whole
    // text when recall was not active.
    const QList<Case> cases = {
        {"whole text when not active", 0, 0, "PRINT", S("PRINT")},
        {"rest after two", 2, 0, "INT", S("PRINT")},
        {"skip leaves a character out", 1, 1, "INT", S("PINT")},
        {"skip is only while active", 0, 3, "PRINT", S("PRINT")},
        {"skip stops at the end", 1, 9, "", S("P")},
        {"nothing left", 5, 0, "", S("PRINT")},
    };
    for (const Case& c : cases) {
        TCommandRecall recall;
        TypeLine(recall, S("PRINT"));
        for (int i = 0; i < c.nexts; ++i) {
            recall.Next();
        }
        for (int i = 0; i < c.skips; ++i) {
            recall.Skip();
        }
        EXPECT_EQ(recall.Rest(), c.rest) << c.name;
        EXPECT_EQ(recall.TypedLine(), c.typed) << c.name;
        // Rest leaves recall active, even in the cases where no Next had started it.
        EXPECT_TRUE(recall.RecallActive()) << c.name;
        EXPECT_FALSE(recall.HintVisible()) << c.name;
        // Typed text never exceeds five characters here, so this is 5 + 1 = 6 in every case, one
        // past the end of PRINT, and the Next that follows answers empty.
        EXPECT_EQ(recall.RecallPos(), std::max<qsizetype>(c.typed.size(), 5) + 1) << c.name;
        EXPECT_TRUE(recall.Next().isEmpty()) << c.name;
    }
}

// The bytes of Rest are tracked after what was typed, so A then B makes "AB", filed as a new line
// beside "B".
TEST(CommandRecall, RestIsTrackedAfterWhatWasTyped) {
    TCommandRecall recall;
    TypeLine(recall, S("B"));
    TypeText(recall, S("A"));
    EXPECT_EQ(recall.Rest(), QByteArray("B"));
    recall.Track(kCr);
    EXPECT_EQ(recall.History(), (QStringList{S("B"), S("AB")}));
}

// Pick takes an index into History, oldest first; outside 0 to size-1 it answers false and the
// recall text stays, even in mid-recall; a valid pick makes that line the recall text and resets
// recall to inactive at position 0.
TEST(CommandRecall, PickedLineBecomesTheRecallText) {
    TCommandRecall recall;
    TypeLine(recall, S("ONE"));
    TypeLine(recall, S("TWO"));
    recall.Next();
    EXPECT_FALSE(recall.Pick(2));
    EXPECT_FALSE(recall.Pick(-1));
    EXPECT_EQ(recall.RecallText(), S("TWO"));
    EXPECT_TRUE(recall.Pick(0));
    EXPECT_EQ(recall.RecallText(), S("ONE"));
    EXPECT_FALSE(recall.RecallActive());
    EXPECT_EQ(recall.RecallPos(), 0);
    EXPECT_EQ(recall.Rest(), QByteArray("ONE"));
}

// 0xB0 is kept as one Latin-1 character, and Next sends it back as that single byte, not as two
// UTF-8 bytes.
TEST(CommandRecall, RecalledLatin1IsSentAsOneByte) {
    TCommandRecall recall;
    recall.Track(0xB0);
    recall.Track(kCr);
    EXPECT_EQ(recall.Next(), QByteArray("\xB0"));
}

// --- Paste -----------------------------------------------------------------------------------

TEST(Paste, LineEndsBecomeOneCarriageReturn) {
    // PasteBytes turns each CR LF, lone LF and lone CR into one CR and drops every line end at the
    // end of the text; for example "A\r\r\nB" becomes A, CR, CR, B. Latin-1 characters become
    // their byte and any other character becomes a question mark.
    const QList<std::pair<QString, QByteArray>> cases = {
        {S("A\r\n\r\n"), "A"},
        {S("A\n\n\r\r"), "A"},
        {S("A\nB\r\nC\rD\n"), "A\rB\rC\rD"},
        {S("A\n\nB"), "A\r\rB"},
        {S("A\r\r\nB"), "A\r\rB"},
        {S("\r\n"), ""},
        {QString(), ""},
        {S("x\ty \xE9"), "x\ty \xE9"},
        {QString::fromUtf8("a\u263Ab"), "a?b"},
    };
    for (const auto& [clipboard, bytes] : cases) {
        EXPECT_EQ(PasteBytes(clipboard), bytes) << clipboard.toStdString();
    }
}

// --- Capture file names ----------------------------------------------------------------------

TEST(CaptureNames, DoubleDotsReducedInTheFileNameOnly) {
    // CleanCaptureFileName reduces each run of dots in the last part of the path to one dot,
    // "x...cap" giving "x.cap", and leaves the folders alone, so "[A..B]" and "/s/../" are kept.
    const QList<std::pair<QString, QString>> cases = {
        {S("/s/Sites/[A]/Captures/data..cap"), S("/s/Sites/[A]/Captures/data.cap")},
        {S("/s/Sites/[A..B]/Captures/x..y..cap"), S("/s/Sites/[A..B]/Captures/x.y.cap")},
        {S("/s/Sites/[A..B]/Captures/x...cap"), S("/s/Sites/[A..B]/Captures/x.cap")},
        {S("/s/../t/..."), S("/s/../t/.")},
        {S("plain..Cap"), S("plain.Cap")},
        {S("/s/ok.Cap"), S("/s/ok.Cap")},
    };
    for (const auto& [chosen, cleaned] : cases) {
        EXPECT_EQ(CleanCaptureFileName(chosen), cleaned) << chosen.toStdString();
    }
}

// ScriptCaptureFilePath accepts only a plain name: a slash, a backslash, a double dot anywhere or
// an empty name gives an empty QString, and a plain name is put in the capture folder.
TEST(CaptureNames, ScriptNamesAndDailyLog) {
    const QString folder = S("/h/Sites/[A]/Captures/");
    const QList<std::pair<QString, QString>> cases = {
        // A host's name: a plain file name in the capture folder, nothing that leads elsewhere.
        {S("run.cap"), folder + S("run.cap")},
        {S("run.1.cap"), folder + S("run.1.cap")},
        {S("C:\\cap\\run.cap"), QString()},
        {S("sub/run.cap"), QString()},
        {S("/tmp/run.cap"), QString()},
        {S("../run.cap"), QString()},
        {S("a..cap"), QString()},
        {QString(), QString()},
    };
    for (const auto& [name, path] : cases) {
        EXPECT_EQ(ScriptCaptureFilePath(name, folder), path) << name.toStdString();
    }
    // The folder has no trailing slash here, and one is added between folder and name.
    EXPECT_EQ(ScriptCaptureFilePath(S("x"), S("/h/c")), S("/h/c/x"));

    // The daily log is named LogMM-DD-YY.Txt from the date's month, day and last two digits of the
    // year, each zero-padded, in the folder given, with a slash added when it is missing.
    EXPECT_EQ(DailyLogFilePath(folder, QDate(2026, 3, 7)), folder + S("Log03-07-26.Txt"));
    EXPECT_EQ(DailyLogFilePath(folder, QDate(1999, 12, 31)), folder + S("Log12-31-99.Txt"));
    EXPECT_EQ(DailyLogFilePath(S("/h/c"), QDate(2030, 1, 2)), S("/h/c/Log01-02-30.Txt"));
}

// CaptureFolder builds ExePath followed by Sites/[description]/Captures/, keeping a description
// with inner dots such as "A..B", and gives no value for a description that is only "..".
TEST(CaptureNames, FolderOfTheSite) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    SetExePath(home.path());
    TSite site;
    site.Description = S("A..B");
    EXPECT_EQ(CaptureFolder(site), ExePath() + S("Sites/[A..B]/Captures/"));
    site.Description = S("..");
    EXPECT_FALSE(CaptureFolder(site).has_value());
}

// --- Capture writer --------------------------------------------------------------------------

class CaptureWriterTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, which QTemporaryDir removes when the fixture is
    // destroyed.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const char* name) const { return dir_.filePath(S(name)); }

    QTemporaryDir dir_;
};

// Overwrite makes a new file or empties an existing one, Append needs an existing file, and Create
// refuses an existing one without touching it; an open writer shows "Capturing to: " and the file
// name, a failed one holds the message with the full path, and Add then answers false.
TEST_F(CaptureWriterTest, OpenModes) {
    struct Case {
        const char* name;
        bool exists;
        TCaptureMode mode;
        bool ok;
        QByteArray after; // file contents after writing "new" and closing
        // The expected message, filled in with the path; null for the cases that open.
        const QString* error;
    };
    const QList<Case> cases = {
        {"overwrite existing", true, TCaptureMode::Overwrite, true, "new", nullptr},
        {"overwrite missing", false, TCaptureMode::Overwrite, true, "new", nullptr},
        {"append existing", true, TCaptureMode::Append, true, "oldnew", nullptr},
        {"append missing", false, TCaptureMode::Append, false, "", &text::CaptureCannotOpen},
        {"create missing", false, TCaptureMode::Create, true, "new", nullptr},
        {"create never truncates", true, TCaptureMode::Create, false, "old",
         &text::CaptureCannotCreate},
    };
    for (const Case& c : cases) {
        // Each case uses a file named after it, so no case sees another's file.
        const QString file = path(c.name);
        if (c.exists) {
            ASSERT_TRUE(WriteFile(file, "old"));
        }
        TCaptureWriter writer;
        EXPECT_EQ(writer.Open(file, c.mode), c.ok) << c.name;
        EXPECT_EQ(writer.IsOpen(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(writer.StatusText(), S("Capturing to: ") + QFileInfo(file).fileName())
                << c.name;
            EXPECT_TRUE(writer.ErrorText().isEmpty()) << c.name;
        } else {
            EXPECT_EQ(writer.ErrorText(), c.error->arg(file)) << c.name;
            EXPECT_TRUE(writer.StatusText().isEmpty()) << c.name;
        }
        EXPECT_EQ(writer.Add(QByteArray("new")), c.ok) << c.name;
        // Close answers true even for a writer that never opened, and clears the status text in
        // every case.
        EXPECT_TRUE(writer.Close()) << c.name;
        EXPECT_TRUE(writer.StatusText().isEmpty()) << c.name;
        EXPECT_EQ(ReadAll(file), c.after) << c.name;
    }
}

// A folder fails Create with the cannot-create message and Overwrite with the cannot-delete one,
// and a file in a folder that does not exist fails Create; each failure replaces the previous
// error text.
TEST_F(CaptureWriterTest, OpenFailures) {
    // A folder is never opened as a capture file.
    TCaptureWriter writer;
    EXPECT_FALSE(writer.Open(dir_.path(), TCaptureMode::Create));
    EXPECT_EQ(writer.ErrorText(), text::CaptureCannotCreate.arg(dir_.path()));
    EXPECT_FALSE(writer.Open(dir_.path(), TCaptureMode::Overwrite));
    EXPECT_EQ(writer.ErrorText(), text::CaptureCannotDelete.arg(dir_.path()));
    const QString missingFolder = path("none/x.cap");
    EXPECT_FALSE(writer.Open(missingFolder, TCaptureMode::Create));
    EXPECT_EQ(writer.ErrorText(), text::CaptureCannotCreate.arg(missingFolder));
}

// Add keeps bytes in memory until more than 1000 are waiting: the 1001st byte writes all 1001 at
// once and empties the buffer, and the smaller Add after it waits again until Close writes it.
TEST_F(CaptureWriterTest, BufferWrittenBeyond1000Bytes) {
    const QString file = path("buf.cap");
    TCaptureWriter writer;
    ASSERT_TRUE(writer.Open(file, TCaptureMode::Create));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(writer.Add('a'));
    }
    EXPECT_EQ(writer.Waiting(), 1000);
    EXPECT_EQ(QFileInfo(file).size(), 0);
    ASSERT_TRUE(writer.Add('b'));
    EXPECT_EQ(writer.Waiting(), 0);
    EXPECT_EQ(QFileInfo(file).size(), 1001);
    ASSERT_TRUE(writer.Add(QByteArray("tail")));
    EXPECT_EQ(QFileInfo(file).size(), 1001);
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadAll(file), QByteArray(1000, 'a') + "btail");
}

// Opening again first closes the current file along with its waiting bytes, and a writer leaving
// scope writes its waiting bytes as well.
TEST_F(CaptureWriterTest, ReopeningClosesTheFirstFileWithItsData) {
    TCaptureWriter writer;
    ASSERT_TRUE(writer.Open(path("one"), TCaptureMode::Create));
    writer.Add(QByteArray("1"));
    ASSERT_TRUE(writer.Open(path("two"), TCaptureMode::Create));
    writer.Add(QByteArray("2"));
    {
        TCaptureWriter scoped;
        ASSERT_TRUE(scoped.Open(path("three"), TCaptureMode::Create));
        scoped.Add(QByteArray("3"));
    }
    writer.Close();
    EXPECT_EQ(ReadAll(path("one")), QByteArray("1"));
    EXPECT_EQ(ReadAll(path("two")), QByteArray("2"));
    EXPECT_EQ(ReadAll(path("three")), QByteArray("3"));
    // After Close the writer has no file, so Add is refused.
    EXPECT_FALSE(writer.Add('x'));
}

// /dev/full opens but fails every write, so errors show only when the buffer is written out:
// through a buffer that fills, or at Close.
TEST_F(CaptureWriterTest, WriteFailureClosesAndReports) {
    const QString full = S("/dev/full");
    if (!QFileInfo(full).exists()) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // Through a buffer that fills up.
    TCaptureWriter writer;
    ASSERT_TRUE(writer.Open(full, TCaptureMode::Append));
    // A thousand bytes stay under the threshold, so nothing is written yet and the Add succeeds.
    EXPECT_TRUE(writer.Add(QByteArray(1000, 'x')));
    // The 1001st byte makes the buffer be written, that write fails, and the writer closes with a
    // status text.
    EXPECT_FALSE(writer.Add('y'));
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(writer.StatusText(), S("Capture closed: File Write Error."));
    EXPECT_FALSE(writer.Add('z'));

    // At close: what was waiting is not dropped silently.
    TCaptureWriter closing;
    ASSERT_TRUE(closing.Open(full, TCaptureMode::Append));
    EXPECT_TRUE(closing.Add(QByteArray("abc")));
    EXPECT_FALSE(closing.Close());
    EXPECT_FALSE(closing.IsOpen());
    EXPECT_EQ(closing.StatusText(), text::CaptureWriteError);
}

// A capture file stops at its bound: it is kept as "<name>.1" and capturing goes on in a new
// file, so a host's capture at line speed takes at most twice the bound on disk.
TEST_F(CaptureWriterTest, AFileAtItsBoundIsKeptAsThePreviousOneAndCapturingGoesOn) {
    // 1234 bytes cycling through the alphabet, so a slice taken from the wrong place shows in the
    // comparisons.
    QByteArray stream;
    for (int i = 0; i < 1234; ++i) {
        stream.append(char('a' + i % 26));
    }
    struct Case {
        const char* name;
        QByteArray before; // an existing file appended to
        TCaptureMode mode;
    };
    // Both cases must end the same: the appended file, already past the bound, and its stale ".1"
    // file are both replaced by the time capturing ends.
    const Case cases[] = {
        {"new file", {}, TCaptureMode::Create},
        {"appended to a file past the bound", QByteArray(150, 'o'), TCaptureMode::Append},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir_.filePath(QString::fromLatin1(c.name).replace(u' ', u'_') + S(".cap"));
        if (!c.before.isEmpty()) {
            ASSERT_TRUE(WriteFile(file, c.before));
            // PreviousFileName gives the "<name>.1" path; this stale content must be gone at the
            // end, so a rotation replaces the earlier previous file.
            ASSERT_TRUE(WriteFile(TCaptureWriter::PreviousFileName(file), "stale"));
        }
        TCaptureWriter writer;
        // A limit set before Open stays in force after it.
        writer.SetLimit(100);
        ASSERT_TRUE(writer.Open(file, c.mode));
        EXPECT_EQ(writer.Limit(), 100);
        // Adds of 7 bytes: 1234 is 176 times 7 plus 2, so the last Add is 2 bytes, and the file
        // never grows past the bound or past the 150 bytes it already held.
        for (qsizetype at = 0; at < stream.size(); at += 7) {
            ASSERT_TRUE(writer.Add(stream.mid(at, 7)));
            // (What the file held before stays until the first write.)
            EXPECT_LE(QFileInfo(file).size(), qMax<qint64>(100, c.before.size()));
        }
        EXPECT_TRUE(writer.Close());
        // 1234 bytes in files of 100: the last 34 in the file, the 100 before them kept.
        EXPECT_EQ(ReadAll(file), stream.right(34));
        EXPECT_EQ(ReadAll(TCaptureWriter::PreviousFileName(file)), stream.mid(1100, 100));
        // Only one previous file is kept: no "<name>.1.1" appears, so each rotation replaces the
        // one before.
        EXPECT_FALSE(QFileInfo::exists(TCaptureWriter::PreviousFileName(file) + S(".1")));
    }
}

// Open takes the bound from Options.Ini in the program folder, key CaptureFileMiB in [Limits], in
// units of 1024 × 1024 bytes: no file gives 64, 2 gives 2, and 0 falls back to 64; the same writer
// picks up each change, so every Open reads the file again.
TEST_F(CaptureWriterTest, TheBoundComesFromTheOptionsFile) {
    // The program folder is the fixture's folder, so the Options.Ini written with path() is where
    // Open looks.
    SetExePath(dir_.path());
    TCaptureWriter writer;
    ASSERT_TRUE(writer.Open(path("default.cap"), TCaptureMode::Create));
    EXPECT_EQ(writer.Limit(), qint64{64} * 1024 * 1024);
    writer.Close();
    ASSERT_TRUE(WriteFile(path("Options.Ini"), "[Limits]\r\nCaptureFileMiB=2\r\n"));
    ASSERT_TRUE(writer.Open(path("set.cap"), TCaptureMode::Create));
    EXPECT_EQ(writer.Limit(), qint64{2} * 1024 * 1024);
    writer.Close();
    ASSERT_TRUE(WriteFile(path("Options.Ini"), "[Limits]\r\nCaptureFileMiB=0\r\n"));
    ASSERT_TRUE(writer.Open(path("zero.cap"), TCaptureMode::Create));
    EXPECT_EQ(writer.Limit(), qint64{64} * 1024 * 1024);
}

// ScriptCaptureMode appends to an existing file unless its flag asks to overwrite, and a missing
// file is always created, whatever the flag.
TEST(CaptureMode, ScriptSteps) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(S("e"));
    ASSERT_TRUE(WriteFile(existing, "x"));
    const QString missing = dir.filePath(S("m"));
    EXPECT_EQ(ScriptCaptureMode(existing, false), TCaptureMode::Append);
    EXPECT_EQ(ScriptCaptureMode(existing, true), TCaptureMode::Overwrite);
    EXPECT_EQ(ScriptCaptureMode(missing, false), TCaptureMode::Create);
    EXPECT_EQ(ScriptCaptureMode(missing, true), TCaptureMode::Create);
}

// --- Macro bar -------------------------------------------------------------------------------

TEST(MacroBar, CaptionsAndHints) {
    // The first text of a macro is the caption: slot 5 has data but no caption and shows as empty,
    // while slot 9 has a caption and no data and still gets a hint.
    TKeyboardMacroSet macros;
    macros.SetMacro(1, {S("Logon"), S("x")});
    macros.SetMacro(9, {S("Nine"), QString()});
    macros.SetMacro(10, {S("Ten"), S("y")});
    macros.SetMacro(5, {QString(), S("data only")});
    // MacroButtonTexts gives ten entries, one per slot: the button text is "digit: caption", with
    // slot 10 shown as 0, and the hint is "caption (Alt-digit)", or "<Empty>" when the caption is
    // empty.
    const QList<TMacroButtonText> buttons = MacroButtonTexts(macros);
    ASSERT_EQ(buttons.size(), 10);
    EXPECT_EQ(buttons[0], (TMacroButtonText{S("1: Logon"), S("Logon (Alt-1)")}));
    EXPECT_EQ(buttons[4], (TMacroButtonText{S("5: "), S("<Empty>")}));
    EXPECT_EQ(buttons[8], (TMacroButtonText{S("9: Nine"), S("Nine (Alt-9)")}));
    EXPECT_EQ(buttons[9], (TMacroButtonText{S("0: Ten"), S("Ten (Alt-0)")}));

    const QList<TMacroButtonText> empty = MacroButtonTexts(TKeyboardMacroSet());
    for (int k = 0; k < 10; ++k) {
        // (k + 1) % 10 numbers the slots 1 to 9, then 0 for the tenth, matching the Alt digit
        // keys.
        EXPECT_EQ(empty[k],
                  (TMacroButtonText{QString::number((k + 1) % 10) + S(": "), S("<Empty>")}))
            << k;
    }
}

} // namespace
