#pragma once

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>

namespace vnt {
class TSite;
}

namespace vnt::andover {

class TKeyboardMacroSet;

// The operator terminal of an Andover site window without the window: command-line recall,
// paste conversion, capture file naming and writing, and the macro bar's texts. Nothing here
// sends to the port; the window sends what these functions answer.
//
// The clock panel of the window ("Site Time: " / "Local Time: " with "hh:mm:ss am/pm") is
// TSiteForm's, fed by the window's panel time offset.

// Command-line recall. Characters are Latin-1 codes 0..255 as typed on the terminal.
//
// Every character the operator types is tracked: backspace removes the last character of the
// typed line, tab, line feed and 32..255 are appended, carriage return files a non-empty line
// (an equal line already in the history moves to the end, at most 25 lines are kept, the
// oldest dropped first) and makes it the recall text, escape starts the line over. Other
// characters are ignored.
//
// The recall text is offered one character at a time (Alt+Right), can be skipped through
// (Alt+Delete) or typed to its end at once (Alt+End). The hint shows what is not typed yet and
// is hidden as soon as nothing is left.
class TCommandRecall {
public:
    static constexpr int kHistoryLimit = 25;

    void Track(int ch);

    // Alt+Right: the next character to send (empty when there is none). With an empty recall
    // text nothing happens at all.
    QByteArray Next();
    // Alt+Delete: skips the next character while recall is active.
    void Skip();
    // Alt+End: the rest of the recall text to type, already tracked as typed; the whole text
    // when recall is not active, empty when the recall text is empty. Recall is then active
    // with its position just past the typed line, and never inside the recall text.
    QByteArray Rest();
    // A line picked from the history list (index into History()); false for an index out of
    // range. The picked line becomes the recall text, recall starts over.
    bool Pick(int index);

    // The history list was opened: the hint is hidden.
    void HideHint() { hintVisible_ = false; }

    // Oldest first.
    const QStringList& History() const { return history_; }
    const QString& TypedLine() const { return typedLine_; }
    const QString& RecallText() const { return recallText_; }
    int RecallPos() const { return recallPos_; } // 1-based, 0 before recall starts
    bool RecallActive() const { return recallActive_; }
    bool HintVisible() const { return hintVisible_; }
    // The part of the recall text not typed yet.
    QString HintText() const;

private:
    void resetLine();
    void fileLine();
    bool atEnd() const { return recallPos_ > recallText_.size(); }

    QStringList history_;
    QString typedLine_;
    QString recallText_;
    int recallPos_ = 0;
    bool recallActive_ = false;
    bool hintVisible_ = false;
};

// The bytes sent for pasted clipboard text: trailing line ends dropped, every line end inside
// the text (LF, CR LF or a lone CR) sent as one carriage return, which is what the panel takes
// as Enter. Characters beyond Latin-1 are sent as '?'.
QByteArray PasteBytes(const QString& clipboard);

// <site folder>Captures/ of the site; none when the site has no valid folder name.
std::optional<QString> CaptureFolder(const TSite& site);

// A file name chosen in the capture save dialog with every ".." in its file name reduced to a
// single '.' (repeatedly, so none is left). The folder part before the last '/' is kept exactly.
QString CleanCaptureFileName(const QString& chosen);

// The file a script's capture step opens. The name comes from a host, so only a plain file name
// is taken, placed in the capture folder: a name holding '/', '\\' or "..", or an empty one, is
// refused (empty result), as the site window's own capture step refuses it.
QString ScriptCaptureFilePath(const QString& name, const QString& captureFolder);

// The daily terminal log of `date` in the capture folder: "Log" + "mm-dd-yy" + ".Txt".
QString DailyLogFilePath(const QString& captureFolder, const QDate& date);

namespace text {

inline const QString SaveCaptureTitle = QStringLiteral("Save Captured Data as...");
inline const QString CaptureFilter =
    QStringLiteral("Capture files (*.cap)|*.Cap|All files (*.*)|*.*");
inline const QString CaptureExtension = QStringLiteral(".Cap");
// %1: the file.
inline const QString CaptureExistsQuestion =
    QStringLiteral("%1\rFile already exists. Overwrite the file or Append to the end?");
inline const QString CaptureCannotDelete =
    QStringLiteral("%1\rCannot delete the file. It may be marked as \"Read Only\".");
inline const QString CaptureCannotCreate =
    QStringLiteral("%1\rCannot create the file. Please check the filename.");
inline const QString CaptureCannotOpen =
    QStringLiteral("%1\rCannot open the file. Please check the filename.");
// %1: the file name without its folder.
inline const QString CapturingTo = QStringLiteral("Capturing to: %1");
inline const QString CaptureWriteError = QStringLiteral("Capture closed: File Write Error.");
inline const QString EmptyMacroHint = QStringLiteral("<Empty>");

} // namespace text

enum class TCaptureMode {
    Overwrite, // delete and create again
    Append,    // open an existing file at its end
    Create,    // create a file that does not exist yet (never truncates one that does)
};

// The mode of a script capture step: an existing file is appended to (or overwritten when
// asked), a missing file created.
TCaptureMode ScriptCaptureMode(const QString& path, bool overwrite);

// The capture file of a terminal: received bytes are collected and written out once more than
// 1000 are waiting. A failed write closes the file and reports it; closing writes what is left.
//
// A file is bounded ([Limits] CaptureFileMiB of Options.Ini, read at each Open; 64 MiB by
// default): the write that would take it past the bound fills it up to the bound, the file is
// kept as "<name>.1" (replacing an earlier one) and capturing goes on in a new, empty file of the
// first name, with a line in the log. So a capture takes at most twice its bound on disk and
// never stops by itself. A file that is not a plain file (a device) is not bounded.
class TCaptureWriter {
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kFlushBeyond = 1000;

    TCaptureWriter();
    ~TCaptureWriter();
    TCaptureWriter(const TCaptureWriter&) = delete;
    TCaptureWriter& operator=(const TCaptureWriter&) = delete;

    // Opens `path`; an open capture is closed first. False with ErrorText() set on failure.
    bool Open(const QString& path, TCaptureMode mode);
    bool IsOpen() const { return file_.isOpen(); }

    // Adds received bytes. False when a write failed: the file is closed then and StatusText()
    // is the write error.
    bool Add(const QByteArray& bytes);
    bool Add(char ch) { return Add(QByteArray(1, ch)); }

    // Writes what is waiting and closes. False when that last write failed (the status is the
    // write error then); true when nothing was open.
    bool Close();

    // The message box text of the last failed Open.
    const QString& ErrorText() const { return error_; }
    // The message panel: "Capturing to: <name>" while open, the write error after a failed
    // write, else empty.
    const QString& StatusText() const { return status_; }
    int Waiting() const { return int(buffer_.size()); }

    // The bound of the files opened from now on, in bytes; 0 takes it from Options.Ini again.
    void SetLimit(qint64 bytes) { limitOverride_ = bytes; }
    qint64 Limit() const { return limit_; }
    // The name a file is kept under when it reached its bound.
    static QString PreviousFileName(const QString& path) { return path + QStringLiteral(".1"); }

private:
    bool writeOut();
    // Keeps the full file as PreviousFileName and opens a new one; false when that failed.
    bool rollOver();

    QFile file_;
    qint64 limitOverride_ = 0;
    qint64 limit_ = 0;       // 0: no bound
    qint64 size_ = 0;        // bytes in the open file
    QByteArray buffer_;
    QString error_;
    QString status_;
};

// The macro bar's ten buttons for a set: caption "1: " + macro caption .. "9: ", "0: " and hint
// macro caption + " (Alt-1)" .. " (Alt-0)", or "<Empty>" for a macro without caption. Index 0 is
// the button of macro 1.
struct TMacroButtonText {
    QString Caption;
    QString Hint;

    bool operator==(const TMacroButtonText&) const = default;
};
QList<TMacroButtonText> MacroButtonTexts(const TKeyboardMacroSet& macros);

} // namespace vnt::andover
