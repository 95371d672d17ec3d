#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace vnt {

// Reader and writer of the classic INI format of the drivers' option files (Options.Ini with its
// [Ports] map, TermKeys.Ini): [Section] lines, key=value lines, comments (';' or '#') and any
// other line. Section and key names are matched ignoring case; the first section and the first
// key of a name win, as in the classic format. A value is everything after the first '=' up to
// the line break, kept byte for byte; only the key is trimmed of spaces and tabs. Rewriting keeps
// every line that was not changed exactly as it was (comments, unknown lines, line breaks).
// Texts are UTF-8; readBytes/writeBytes give the raw value.
class IniFile {
public:
    IniFile() = default;
    explicit IniFile(const QString& path) { load(path); }

    // Reads the file; a missing file gives an empty document and false (writes still work and
    // save() creates it).
    bool load(const QString& path);
    // Parses text already in memory (no file behind it until setPath).
    void parse(const QByteArray& content);
    // Writes the document back to its file; false on error.
    bool save() const;
    bool saveAs(const QString& path) const;
    QByteArray toBytes() const;

    QString path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }

    QByteArray readBytes(const QString& section, const QString& key,
                         const QByteArray& defaultValue = {}) const;
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = {}) const;
    // Decimal, or hexadecimal with "0x" or "$"; the default when the value is missing or does
    // not convert.
    int readInteger(const QString& section, const QString& key, int defaultValue = 0) const;
    // The classic reading of a switch: an integer value other than 0 is true ("1" / "0" as
    // written by writeBool); a value that is not an integer gives the default.
    bool readBool(const QString& section, const QString& key, bool defaultValue = false) const;

    void writeBytes(const QString& section, const QString& key, const QByteArray& value);
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    // Section names in file order.
    QStringList sections() const;
    // Key names of the first section of that name, in file order.
    QStringList keys(const QString& section) const;
    // Removes one key / a whole section (every section of that name).
    void deleteKey(const QString& section, const QString& key);
    void eraseSection(const QString& section);

private:
    enum class LineKind { Other, Section, Key };
    struct Line {
        LineKind kind = LineKind::Other;
        QByteArray text;       // the line without its line break
        QByteArray ending;     // "\r\n", "\n", "\r" or empty for a last line without one
        QByteArray name;       // section or key name (keys trimmed)
        qsizetype valueAt = 0; // Key: index of the value in text
    };

    // Index of the first section header of that name, or -1.
    qsizetype findSection(const QString& section) const;
    // End (exclusive) of the section starting at header index `at`.
    qsizetype sectionEnd(qsizetype at) const;
    qsizetype findKey(const QString& section, const QString& key) const;
    QByteArray newLineEnding() const;

    QString path_;
    std::vector<Line> lines_;
};

} // namespace vnt
