/*
 * Tests IniFile, which parses option text held as bytes and answers reads by section and key names
 * compared without case. It writes the document back keeping every untouched byte. Reads come from
 * the first section of a name. Writes edit one line, add a line at the end of a section, or add a
 * new section at the end. Files go through load or the path constructor, and save writes to that
 * path.
 */
#include "IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vnt;

namespace {

// Covers ';' and '#' comments, CR LF endings, spaces around '=' and inside a value, '=' and ';'
// inside a value, a line without '=', a non-UTF-8 byte, a duplicate section in another case, and a
// last line without a line break.
const QByteArray kOptions = QByteArrayLiteral("; driver options\r\n"
                                              "[MainOptions]\r\n"
                                              "BaudRate=9600\r\n"
                                              "Name =  spaced value  \r\n"
                                              "Odd=a=b;not a comment\r\n"
                                              "\r\n"
                                              "# another comment\r\n"
                                              "[Ports]\r\n"
                                              "COM3=/dev/ttyUSB0\r\n"
                                              "com4=/dev/pts/7\r\n"
                                              "garbage line without equals\r\n"
                                              "\r\n"
                                              "[Latin]\r\n"
                                              "Unit=\xb0"
                                              "F\r\n"
                                              "Hex=0x1F\r\n"
                                              "Dollar=$10\r\n"
                                              "Flag=1\r\n"
                                              "Word=true\r\n"
                                              "[mainoptions]\r\n"
                                              "BaudRate=1200\r\n"
                                              "LastLine=no newline");

IniFile parsed(const QByteArray& bytes = kOptions) {
    IniFile ini;
    ini.parse(bytes);
    return ini;
}

TEST(IniFile, ReadsValuesByteForByteIgnoringCaseOfNames) {
    const IniFile ini = parsed();
    EXPECT_EQ(ini.readInteger(QStringLiteral("mainoptions"), QStringLiteral("baudrate")), 9600);
    // The key is trimmed ("Name " is found as "Name") but the value keeps its spaces; only the
    // first '=' splits a line.
    EXPECT_EQ(ini.readBytes(QStringLiteral("MainOptions"), QStringLiteral("Name")),
              QByteArray("  spaced value  "));
    EXPECT_EQ(ini.readString(QStringLiteral("MainOptions"), QStringLiteral("Odd")),
              QStringLiteral("a=b;not a comment"));
    EXPECT_EQ(ini.readString(QStringLiteral("PORTS"), QStringLiteral("COM3")),
              QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(ini.readString(QStringLiteral("Ports"), QStringLiteral("COM4")),
              QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(ini.readBytes(QStringLiteral("Latin"), QStringLiteral("Unit")), QByteArray("\xb0"
                                                                                         "F"));
    EXPECT_EQ(ini.readString(QStringLiteral("Ports"), QStringLiteral("COM9"), QStringLiteral("d")),
              QStringLiteral("d"));
    // A missing key gives the default passed in, and a missing section with no default gives an
    // empty QString.
    EXPECT_EQ(ini.readString(QStringLiteral("Nope"), QStringLiteral("COM3")), QString());
    // The first section of a name wins; the later duplicate is kept but not read.
    EXPECT_EQ(ini.readString(QStringLiteral("MainOptions"), QStringLiteral("LastLine")), QString());
}

TEST(IniFile, IntegersAndSwitches) {
    const IniFile ini = parsed();
    const QString s = QStringLiteral("Latin");
    // "0x1F" and "$10" are read as hex, 31 and 16; a value that isn't a number gives the default.
    EXPECT_EQ(ini.readInteger(s, QStringLiteral("Hex")), 31);
    EXPECT_EQ(ini.readInteger(s, QStringLiteral("Dollar")), 16);
    EXPECT_EQ(ini.readInteger(s, QStringLiteral("Unit"), -1), -1);
    EXPECT_EQ(ini.readInteger(s, QStringLiteral("Missing"), 23), 23);
    EXPECT_TRUE(ini.readBool(s, QStringLiteral("Flag")));
    // "true" is not a switch value, so the default comes back either way, while "1" reads as true.
    EXPECT_FALSE(ini.readBool(s, QStringLiteral("Word"), false));
    EXPECT_TRUE(ini.readBool(s, QStringLiteral("Word"), true));
}

TEST(IniFile, UnchangedDocumentRewritesToTheSameBytes) {
    EXPECT_EQ(parsed().toBytes(), kOptions);
    const QByteArray lfOnly = QByteArrayLiteral("[A]\nx=1\n\n;c\n[B]\ny = 2 \n");
    EXPECT_EQ(parsed(lfOnly).toBytes(), lfOnly);
    const QByteArray bom = QByteArrayLiteral("\xEF\xBB\xBF[A]\nx=1\n");
    // The byte-order mark is kept on rewrite and is not taken into the first section's name.
    EXPECT_EQ(parsed(bom).toBytes(), bom);
    EXPECT_EQ(parsed(bom).readInteger(QStringLiteral("A"), QStringLiteral("x")), 1);
}

TEST(IniFile, WritesChangeOnlyTheirLines) {
    IniFile ini = parsed();
    // The file keeps the key's own spelling, "BaudRate", though it is written as "baudrate", and
    // only the first [MainOptions] changes.
    ini.writeInteger(QStringLiteral("MAINOPTIONS"), QStringLiteral("baudrate"), 19200);
    ini.writeString(QStringLiteral("Ports"), QStringLiteral("COM5"), QStringLiteral("/dev/ttyS9"));
    ini.writeBool(QStringLiteral("New"), QStringLiteral("On"), true);
    QByteArray expected = kOptions;
    expected.replace("BaudRate=9600", "BaudRate=19200");
    // A new key goes after the section's last line, the line without '=' included, and before the
    // blank line, with the document's CR LF.
    expected.replace("com4=/dev/pts/7\r\ngarbage line without equals\r\n",
                     "com4=/dev/pts/7\r\ngarbage line without equals\r\nCOM5=/dev/ttyS9\r\n");
    // The unterminated last line gets its CR LF, then a blank line, then the new section;
    // writeBool stores true as 1.
    expected += "\r\n\r\n[New]\r\nOn=1\r\n";
    EXPECT_EQ(ini.toBytes().toStdString(), expected.toStdString());
}

TEST(IniFile, ValueWithALineBreakStaysOnItsLine) {
    IniFile ini;
    ini.writeString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("one\ntwo\r[B]"));
    // A new document uses LF. CR and LF in a value each become a space, so "[B]" can't start a
    // section.
    EXPECT_EQ(ini.toBytes(), QByteArray("[A]\nk=one two [B]\n"));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("B")));
}

TEST(IniFile, SectionsKeysDeleteErase) {
    IniFile ini = parsed();
    // Section names come in file order with their own case, the duplicate included.
    EXPECT_EQ(ini.sections(),
              (QStringList{QStringLiteral("MainOptions"), QStringLiteral("Ports"),
                           QStringLiteral("Latin"), QStringLiteral("mainoptions")}));
    EXPECT_EQ(ini.keys(QStringLiteral("ports")),
              (QStringList{QStringLiteral("COM3"), QStringLiteral("com4")}));
    ini.deleteKey(QStringLiteral("Ports"), QStringLiteral("com3"));
    EXPECT_FALSE(ini.valueExists(QStringLiteral("Ports"), QStringLiteral("COM3")));
    ini.eraseSection(QStringLiteral("MainOptions"));
    // The later [mainoptions] is still in the text, so the answer false for any spelling shows
    // every section of that name is erased.
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("mainOptions")));
    // The leading comment stays, and the erased section's lines go with it.
    EXPECT_TRUE(ini.toBytes().startsWith("; driver options\r\n[Ports]\r\ncom4="));
}

TEST(IniFile, SaveAndLoadThroughAFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/Options.Ini");
    IniFile missing;
    // A failed load still keeps the path, and the save below succeeds.
    EXPECT_FALSE(missing.load(path));
    missing.writeString(QStringLiteral("Ports"), QStringLiteral("COM1"), QStringLiteral("/dev/a"));
    ASSERT_TRUE(missing.save());

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(kOptions);
    f.close();
    IniFile ini(path);
    ini.writeString(QStringLiteral("Ports"), QStringLiteral("COM3"), QStringLiteral("/dev/b"));
    ASSERT_TRUE(ini.save());
    IniFile back(path);
    EXPECT_EQ(back.readString(QStringLiteral("Ports"), QStringLiteral("COM3")),
              QStringLiteral("/dev/b"));
    QByteArray expected = kOptions;
    expected.replace("COM3=/dev/ttyUSB0", "COM3=/dev/b");
    EXPECT_EQ(back.toBytes(), expected);
    // With no path given, save fails.
    EXPECT_FALSE(IniFile().save());
}

} // namespace
