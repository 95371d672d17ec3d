/*
 * Keeps an INI document as a vector of lines, each holding its raw bytes and its own line break,
 * so toBytes rebuilds the file byte for byte and edits touch only the lines they change. parse
 * sorts each line into a section header, a key or other text. Every lookup runs findSection, then
 * sectionEnd, then findKey over that vector. Reads slice the value from the stored index valueAt;
 * writes either replace the bytes after it or insert a new key line, plus a new header when the
 * section is missing. Indices from the find helpers are stale after any insert or erase.
 */
#include "IniFile.h"

#include <QFile>
#include <QSaveFile>

namespace vnt {

namespace {

// Only space and tab count here; line breaks never reach it, since parse splits on them first.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Unlike QByteArray::trimmed, this strips only spaces and tabs, so any other byte stays part of a
// name: " Port\t" gives "Port".
QByteArray trimmed(const QByteArray& s) {
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && isBlank(s.at(from))) {
        ++from;
    }
    while (to > from && isBlank(s.at(to - 1))) {
        --to;
    }
    return s.mid(from, to - from);
}

// ASCII case-insensitive match of a stored name against a looked-up one.
bool sameName(const QByteArray& stored, const QString& wanted) {
    // The looked-up name is trimmed of whitespace, so " Ports " finds [Ports]; the stored name is
    // decoded from UTF-8 first.
    return QString::fromUtf8(stored).compare(wanted.trimmed(), Qt::CaseInsensitive) == 0;
}

} // namespace

bool IniFile::load(const QString& path) {
    // The path is kept even when opening fails, so save() can still create the file there.
    // Clearing the lines first makes any failure leave an empty document.
    path_ = path;
    lines_.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray content = file.readAll();
    // A read error after a successful open also ends with an empty document and false.
    if (file.error() != QFileDevice::NoError) {
        return false;
    }
    parse(content);
    return true;
}

void IniFile::parse(const QByteArray& content) {
    lines_.clear();
    qsizetype pos = 0;
    while (pos < content.size()) {
        Line line;
        qsizetype end = pos;
        // A line ends at the first CR or LF; the break itself goes into ending, never into text.
        while (end < content.size() && content.at(end) != '\n' && content.at(end) != '\r') {
            ++end;
        }
        line.text = content.mid(pos, end - pos);
        if (end < content.size()) {
            // CR followed by LF is one break, while a lone CR or LF is a break of its own. So
            // "a\r\nb" gives "a" ending in CRLF and "b" with no ending, and LF then CR leaves an
            // empty line between them.
            if (content.at(end) == '\r' && end + 1 < content.size() &&
                content.at(end + 1) == '\n') {
                line.ending = QByteArrayLiteral("\r\n");
            } else {
                line.ending = QByteArray(1, content.at(end));
            }
        }
        // An empty content yields no lines at all.
        pos = end + line.ending.size();

        QByteArray body = line.text;
        // A UTF-8 byte order mark on the first line is skipped only for sorting the line; text
        // keeps it, so toBytes writes it back.
        if (lines_.empty() && body.startsWith("\xEF\xBB\xBF")) {
            body = body.mid(3);
        }
        const QByteArray trim = trimmed(body);
        // A header needs a ']' after the '['; anything after the ']' is ignored, a '[' without ']'
        // stays an Other line, and "[]" gives a section with an empty name.
        if (trim.startsWith('[')) {
            const qsizetype close = trim.indexOf(']');
            if (close > 0) {
                line.kind = LineKind::Section;
                line.name = trimmed(trim.mid(1, close - 1));
            }
        } else if (!trim.startsWith(';') && !trim.startsWith('#')) {
            // The '=' is searched in body, not trim, so blanks before the key are allowed; a line
            // with an empty key, such as "=x", stays Other.
            const qsizetype eq = body.indexOf('=');
            if (eq >= 0) {
                const QByteArray key = trimmed(body.left(eq));
                if (!key.isEmpty()) {
                    line.kind = LineKind::Key;
                    line.name = key;
                    // The offset adds back the bytes of a skipped byte order mark, so valueAt
                    // indexes text: with the mark before "k=v", eq is 1 and valueAt is 5.
                    line.valueAt = eq + 1 + (line.text.size() - body.size());
                }
            }
        }
        lines_.push_back(std::move(line));
    }
}

QByteArray IniFile::toBytes() const {
    QByteArray out;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

bool IniFile::save() const {
    return saveAs(path_);
}

bool IniFile::saveAs(const QString& path) const {
    // A document built by parse without setPath has no path and cannot be saved.
    if (path.isEmpty()) {
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray bytes = toBytes();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

qsizetype IniFile::findSection(const QString& section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == LineKind::Section && sameName(lines_[i].name, section)) {
            return static_cast<qsizetype>(i);
        }
    }
    return -1;
}

qsizetype IniFile::sectionEnd(qsizetype at) const {
    // Stops at the next header or at the end, so comments and blank lines before the next header
    // count as part of this section.
    auto i = static_cast<size_t>(at) + 1;
    while (i < lines_.size() && lines_[i].kind != LineKind::Section) {
        ++i;
    }
    return static_cast<qsizetype>(i);
}

qsizetype IniFile::findKey(const QString& section, const QString& key) const {
    // Only the first section of that name is searched, so a key under a later duplicate header is
    // never found. Lines before the first header belong to no section.
    const qsizetype at = findSection(section);
    if (at < 0) {
        return -1;
    }
    const qsizetype end = sectionEnd(at);
    for (qsizetype i = at + 1; i < end; ++i) {
        const Line& line = lines_[static_cast<size_t>(i)];
        if (line.kind == LineKind::Key && sameName(line.name, key)) {
            return i;
        }
    }
    return -1;
}

QByteArray IniFile::newLineEnding() const {
    // New lines reuse the first break found in the document, keeping a CRLF file in CRLF; a
    // document without any break gets LF.
    for (const Line& line : lines_) {
        if (!line.ending.isEmpty()) {
            return line.ending;
        }
    }
    return QByteArrayLiteral("\n");
}

QByteArray IniFile::readBytes(const QString& section, const QString& key,
                              const QByteArray& defaultValue) const {
    const qsizetype at = findKey(section, key);
    if (at < 0) {
        return defaultValue;
    }
    const Line& line = lines_[static_cast<size_t>(at)];
    // The value is every byte after the '=', including leading blanks and any trailing text such
    // as a comment.
    return line.text.mid(line.valueAt);
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
    const qsizetype at = findKey(section, key);
    if (at < 0) {
        return defaultValue;
    }
    const Line& line = lines_[static_cast<size_t>(at)];
    return QString::fromUtf8(line.text.mid(line.valueAt));
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const {
    // A missing key keeps the default; otherwise the value is looked up again as text and trimmed.
    if (!valueExists(section, key)) {
        return defaultValue;
    }
    const QString text = readString(section, key).trimmed();
    bool ok = false;
    int value = 0;
    // "0x1F" gives 31, "$FF" gives 255 and " 12 " gives 12, while "12abc" does not convert and
    // gives the default.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        value = text.mid(2).toInt(&ok, 16);
    } else if (text.startsWith(QLatin1Char('$'))) {
        value = text.mid(1).toInt(&ok, 16);
    } else {
        value = text.toInt(&ok, 10);
    }
    return ok ? value : defaultValue;
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const {
    // The default goes through as 1 or 0, so a missing or non-integer value returns it unchanged,
    // while "2" or "-1" read as true.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeBytes(const QString& section, const QString& key, const QByteArray& value) {
    // A value never spans lines: a line break in it would turn the rest into other lines.
    QByteArray clean = value;
    clean.replace('\r', ' ');
    clean.replace('\n', ' ');
    // An existing key keeps everything up to and including the '=' as written, so only the value
    // bytes change: "Port = 3" written with "5" becomes "Port =5".
    const qsizetype at = findKey(section, key);
    if (at >= 0) {
        Line& line = lines_[static_cast<size_t>(at)];
        line.text = line.text.left(line.valueAt) + clean;
        return;
    }
    Line keyLine;
    keyLine.kind = LineKind::Key;
    // A new key is written without spaces around '=', so valueAt is the name length plus one.
    keyLine.name = key.trimmed().toUtf8();
    keyLine.text = keyLine.name + '=' + clean;
    keyLine.valueAt = keyLine.name.size() + 1;
    keyLine.ending = newLineEnding();

    qsizetype sectionAt = findSection(section);
    if (sectionAt < 0) {
        // A new section at the end, after a blank line when the file has content.
        if (!lines_.empty()) {
            // A last line without a break gets one, so the new header does not join that line.
            if (lines_.back().ending.isEmpty()) {
                lines_.back().ending = newLineEnding();
            }
            // The blank separator is added only when the last line is not blank already.
            if (!trimmed(lines_.back().text).isEmpty()) {
                Line blank;
                blank.ending = newLineEnding();
                lines_.push_back(blank);
            }
        }
        Line header;
        header.kind = LineKind::Section;
        header.name = section.trimmed().toUtf8();
        header.text = '[' + header.name + ']';
        header.ending = newLineEnding();
        lines_.push_back(header);
        lines_.push_back(keyLine);
        return;
    }
    // After the last non-blank line of the section, so blank separators stay between sections.
    qsizetype insertAt = sectionEnd(sectionAt);
    // The loop never goes above the header, so in a section holding only blank lines the key goes
    // right after the header.
    while (insertAt > sectionAt + 1 &&
           trimmed(lines_[static_cast<size_t>(insertAt - 1)].text).isEmpty()) {
        --insertAt;
    }
    Line& before = lines_[static_cast<size_t>(insertAt - 1)];
    // The line before may be the file's last line, which has no break; giving it one keeps the new
    // key on its own line.
    if (before.ending.isEmpty()) {
        before.ending = newLineEnding();
    }
    lines_.insert(lines_.begin() + insertAt, keyLine);
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    writeBytes(section, key, value.toUtf8());
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeBytes(section, key, QByteArray::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeBytes(section, key, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

bool IniFile::sectionExists(const QString& section) const {
    return findSection(section) >= 0;
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
    return findKey(section, key) >= 0;
}

QStringList IniFile::sections() const {
    QStringList names;
    for (const Line& line : lines_) {
        if (line.kind == LineKind::Section) {
            names.append(QString::fromUtf8(line.name));
        }
    }
    return names;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList names;
    const qsizetype at = findSection(section);
    if (at < 0) {
        return names;
    }
    const qsizetype end = sectionEnd(at);
    for (qsizetype i = at + 1; i < end; ++i) {
        const Line& line = lines_[static_cast<size_t>(i)];
        if (line.kind == LineKind::Key) {
            names.append(QString::fromUtf8(line.name));
        }
    }
    return names;
}

void IniFile::deleteKey(const QString& section, const QString& key) {
    const qsizetype at = findKey(section, key);
    if (at >= 0) {
        // Only the first matching key of the first matching section is removed, together with its
        // line break.
        lines_.erase(lines_.begin() + at);
    }
}

void IniFile::eraseSection(const QString& section) {
    // The search runs again after each erase, since erasing shifts the indices. Everything from a
    // header up to the next header goes, comments and blank lines included.
    for (qsizetype at = findSection(section); at >= 0; at = findSection(section)) {
        lines_.erase(lines_.begin() + at, lines_.begin() + sectionEnd(at));
    }
}

} // namespace vnt
