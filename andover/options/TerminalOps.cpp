/*
 * Holds the terminal logic that does not need the window. TCommandRecall follows every typed
 * character to keep a line history, and replays the last filed or picked line one character at a
 * time. PasteBytes turns clipboard text into bytes, and a group of functions builds capture and
 * daily-log paths. TCaptureWriter collects received bytes and writes them in chunks that never
 * cross the file's bound, rotating the full file to PreviousFileName. MacroButtonTexts labels the
 * macro bar.
 */
#include "TerminalOps.h"

#include "DriverLimits.h"
#include "Logging.h"

#include "KeyboardMacros.h"
#include "TypeSite.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace vnt::andover {

namespace {

// The control codes Track tells apart.
constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kLineFeed = 10;
constexpr int kCarriageReturn = 13;
constexpr int kEscape = 27;

// Always exactly one byte: anything above 0xFF becomes '?'.
QByteArray latin1Of(QChar ch) {
    return QByteArray(1, char(ch.unicode() <= 0xFF ? ch.unicode() : '?'));
}

} // namespace

// --- Command-line recall ---------------------------------------------------------------------

void TCommandRecall::resetLine() {
    // Leaves the recall text and the history, so the next Next starts recall again from the first
    // character.
    typedLine_.clear();
    recallActive_ = false;
    recallPos_ = 0;
}

// removeAll followed by append moves an equal earlier line to the end, and the loop then drops the
// oldest lines until 25 remain.
void TCommandRecall::fileLine() {
    history_.removeAll(typedLine_);
    history_.append(typedLine_);
    while (history_.size() > kHistoryLimit) {
        history_.removeFirst();
    }
    // The filed line becomes the recall text, so Alt+Right right after Enter replays it.
    recallText_ = typedLine_;
    hintVisible_ = false;
}

void TCommandRecall::Track(int ch) {
    // Chopping an empty line does nothing.
    if (ch == kBackspace) {
        typedLine_.chop(1);
    } else if (ch == kTab || ch == kLineFeed || (ch >= 32 && ch <= 255)) {
        typedLine_.append(QChar(ch));
    } else if (ch == kCarriageReturn) {
        // An empty line files nothing and leaves the recall state as it was.
        if (!typedLine_.isEmpty()) {
            fileLine();
            resetLine();
        }
    } else if (ch == kEscape) {
        // resetLine does not touch the hint, so escape hides it here.
        resetLine();
        hintVisible_ = false;
    }
}

QString TCommandRecall::HintText() const {
    // recallPos_ is 1-based. With text "LIST" and position 3 this gives "ST"; past the end it
    // gives an empty string.
    return recallPos_ < 1 ? recallText_ : recallText_.mid(recallPos_ - 1);
}

QByteArray TCommandRecall::Next() {
    if (recallText_.isEmpty()) {
        return {};
    }
    // Starts recall only when it is not active and the position was reset (fresh, after resetLine
    // or after Pick).
    if (!recallActive_ && recallPos_ == 0) {
        recallActive_ = true;
        recallPos_ = 1;
        hintVisible_ = true;
    }
    QByteArray out;
    // With text "AB", the first call sends 'A' (position becomes 2). The second sends 'B', and the
    // position becomes 3, which is past the end, so the hint is hidden in that same call.
    if (!atEnd()) {
        const QChar ch = recallText_.at(recallPos_ - 1);
        out = latin1Of(ch);
        typedLine_.append(ch);
        ++recallPos_;
    }
    if (atEnd()) {
        hintVisible_ = false;
    }
    return out;
}

// Moves the position only; the typed line keeps no trace of the skipped character. It does nothing
// before recall starts.
void TCommandRecall::Skip() {
    if (recallActive_ && !atEnd()) {
        ++recallPos_;
        if (atEnd()) {
            hintVisible_ = false;
        }
    }
}

QByteArray TCommandRecall::Rest() {
    if (recallText_.isEmpty()) {
        return {};
    }
    // Active recall types from the current position; otherwise it types the whole text.
    const QString rest = recallActive_ ? recallText_.mid(recallPos_ - 1) : recallText_;
    QByteArray out;
    for (const QChar ch : rest) {
        out += latin1Of(ch);
        Track(ch.unicode());
    }
    hintVisible_ = false;
    recallActive_ = true;
    // Past the typed line and never back inside the recall text: with characters skipped the
    // typed line is shorter than the text, and Alt+Right must not send its end a second time.
    recallPos_ = int(std::max(typedLine_.size(), recallText_.size())) + 1;
    return out;
}

bool TCommandRecall::Pick(int index) {
    if (index < 0 || index >= history_.size()) {
        return false;
    }
    // The typed line is kept; recall restarts at the first character with the next Next.
    recallText_ = history_.at(index);
    recallActive_ = false;
    recallPos_ = 0;
    hintVisible_ = false;
    return true;
}

// --- Paste -----------------------------------------------------------------------------------

QByteArray PasteBytes(const QString& clipboard) {
    QByteArray out;
    // The output never has more bytes than the input has characters.
    out.reserve(clipboard.size());
    for (qsizetype i = 0; i < clipboard.size(); ++i) {
        const QChar ch = clipboard.at(i);
        if (ch == QLatin1Char('\r')) {
            // A CR LF pair becomes one CR. For example, "A\r\nB\n" becomes "A\rB\r" and then
            // "A\rB".
            if (i + 1 < clipboard.size() && clipboard.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
            out += '\r';
        } else if (ch == QLatin1Char('\n')) {
            out += '\r';
        } else {
            out += latin1Of(ch);
        }
    }
    // Every trailing line end is dropped, but blank lines inside stay: "A\n\nB" becomes "A\r\rB".
    while (out.endsWith('\r')) {
        out.chop(1);
    }
    return out;
}

// --- Capture file names ----------------------------------------------------------------------

std::optional<QString> CaptureFolder(const TSite& site) {
    const auto folder = site.SiteFolder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder + QStringLiteral("Captures/");
}

QString CleanCaptureFileName(const QString& chosen) {
    // With no '/', lastIndexOf gives -1, so the folder is empty and the whole string is the name.
    const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
    const QString folder = chosen.left(slash + 1);
    QString name = chosen.mid(slash + 1);
    // A single replace pass leaves pairs behind: "a...b" becomes "a..b", so the loop repeats until
    // it reaches "a.b".
    while (name.contains(QStringLiteral(".."))) {
        name.replace(QStringLiteral(".."), QStringLiteral("."));
    }
    return folder + name;
}

QString ScriptCaptureFilePath(const QString& name, const QString& captureFolder) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QStringLiteral(".."))) {
        return {};
    }
    QString folder = captureFolder;
    // An empty folder is left as is, which makes the result the bare name.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder + name;
}

QString DailyLogFilePath(const QString& captureFolder, const QDate& date) {
    QString folder = captureFolder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    // Month, day and two-digit year, each two digits with leading zeros.
    return folder + QStringLiteral("Log") + date.toString(QStringLiteral("MM-dd-yy")) +
           QStringLiteral(".Txt");
}

TCaptureMode ScriptCaptureMode(const QString& path, bool overwrite) {
    if (!QFileInfo::exists(path)) {
        return TCaptureMode::Create;
    }
    return overwrite ? TCaptureMode::Overwrite : TCaptureMode::Append;
}

// --- Capture writer --------------------------------------------------------------------------

TCaptureWriter::TCaptureWriter() {
    // Room for the flush threshold plus a small addition without growing.
    buffer_.reserve(kBufferSize);
}

TCaptureWriter::~TCaptureWriter() {
    Close();
}

bool TCaptureWriter::Open(const QString& path, TCaptureMode mode) {
    // Writes out and closes any earlier capture before its error, status and buffer are cleared.
    Close();
    error_.clear();
    status_.clear();
    buffer_.clear();
    file_.setFileName(path);
    // Unbuffered: a write error shows at the write that meets it, not at some later flush.
    const QIODevice::OpenMode base = QIODevice::WriteOnly | QIODevice::Unbuffered;
    bool ok = false;
    switch (mode) {
    case TCaptureMode::Overwrite:
        // The old file is deleted first, and then created again with NewOnly, as in Create.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            error_ = text::CaptureCannotDelete.arg(path);
            return false;
        }
        // NewOnly fails on an existing file, so Create never truncates one.
        ok = file_.open(base | QIODevice::NewOnly);
        if (!ok) {
            error_ = text::CaptureCannotCreate.arg(path);
        }
        break;
    case TCaptureMode::Create:
        ok = file_.open(base | QIODevice::NewOnly);
        if (!ok) {
            error_ = text::CaptureCannotCreate.arg(path);
        }
        break;
    case TCaptureMode::Append:
        // ExistingOnly makes Append fail on a missing file instead of creating it.
        ok = file_.open(base | QIODevice::Append | QIODevice::ExistingOnly);
        if (!ok) {
            error_ = text::CaptureCannotOpen.arg(path);
        }
        break;
    }
    if (ok) {
        status_ = text::CapturingTo.arg(QFileInfo(path).fileName());
        const QFileInfo info(path);
        // A non-file such as a device gets 0, meaning no bound. Otherwise a positive SetLimit
        // value wins over the Options.Ini value.
        limit_ = !info.isFile()          ? 0
                 : limitOverride_ > 0    ? limitOverride_
                                         : ReadDriverLimits().captureFileBytes;
        // Appending counts the bytes already in the file, so a file already at its bound rolls
        // over on the first write.
        size_ = info.size();
    }
    return ok;
}

bool TCaptureWriter::rollOver() {
    const QString path = file_.fileName();
    const QString previous = PreviousFileName(path);
    // The file is closed before the rename. On failure it stays closed, and writeOut reports the
    // write error.
    file_.close();
    if ((QFileInfo::exists(previous) && !QFile::remove(previous)) ||
        !QFile::rename(path, previous)) {
        qCWarning(lcAndover).noquote()
            << QStringLiteral("capture file %1 reached its bound of %2 bytes and cannot be kept "
                              "as %3: capturing stopped")
                   .arg(path)
                   .arg(limit_)
                   .arg(QFileInfo(previous).fileName());
        return false;
    }
    file_.setFileName(path);
    // NewOnly works here because the rename has just moved the full file away.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::NewOnly)) {
        qCWarning(lcAndover).noquote()
            << QStringLiteral("capture file %1 cannot be made again: capturing stopped").arg(path);
        return false;
    }
    size_ = 0;
    qCInfo(lcAndover).noquote()
        << QStringLiteral("capture file %1 reached its bound of %2 bytes: kept as %3, capturing "
                          "goes on in a new file")
               .arg(path)
               .arg(limit_)
               .arg(QFileInfo(previous).fileName());
    return true;
}

// Writes the buffer in chunks that stop at the bound. With a bound of 100, a size of 95 and 12
// waiting bytes, 5 are written, the file rolls over, and the last 7 go into the new file.
bool TCaptureWriter::writeOut() {
    bool ok = true;
    qsizetype from = 0;
    while (ok && from < buffer_.size()) {
        // Checked before each chunk, so a file that exactly reaches its bound rolls over only when
        // more bytes arrive.
        if (limit_ > 0 && size_ >= limit_) {
            ok = rollOver();
            if (!ok) {
                break;
            }
        }
        const qsizetype rest = buffer_.size() - from;
        const qsizetype chunk = limit_ > 0 ? qsizetype(qMin<qint64>(rest, limit_ - size_)) : rest;
        const qint64 written = file_.write(buffer_.constData() + from, chunk);
        ok = written == chunk;
        from += chunk;
        size_ += chunk;
    }
    // The buffer is emptied on failure too; the unwritten bytes are dropped.
    buffer_.clear();
    if (!ok) {
        // A closed file makes every later Add return false until the next Open.
        file_.close();
        status_ = text::CaptureWriteError;
    }
    return ok;
}

bool TCaptureWriter::Add(const QByteArray& bytes) {
    if (!file_.isOpen()) {
        return false;
    }
    buffer_ += bytes;
    // Writes out once more than 1000 bytes wait, that is, from 1001.
    if (buffer_.size() > kFlushBeyond) {
        return writeOut();
    }
    return true;
}

bool TCaptureWriter::Close() {
    // With nothing open there is nothing to write, so leftover bytes are discarded and Close
    // counts as success.
    if (!file_.isOpen()) {
        buffer_.clear();
        return true;
    }
    const bool ok = writeOut();
    // After a failed write, writeOut has already closed the file and set the write error as the
    // status, which stays.
    if (ok) {
        file_.close();
        status_.clear();
    }
    return ok;
}

// --- Macro bar -------------------------------------------------------------------------------

QList<TMacroButtonText> MacroButtonTexts(const TKeyboardMacroSet& macros) {
    QList<TMacroButtonText> buttons;
    for (int index = 1; index <= TKeyboardMacroSet::kCount; ++index) {
        // index % 10 labels the tenth button "0", matching Alt-0.
        const QString key = QString::number(index % 10);
        const QString caption = macros.Caption(index);
        buttons.append({key + QStringLiteral(": ") + caption,
                        caption.isEmpty()
                            ? text::EmptyMacroHint
                            : caption + QStringLiteral(" (Alt-") + key + QLatin1Char(')')});
    }
    return buttons;
}

} // namespace vnt::andover
