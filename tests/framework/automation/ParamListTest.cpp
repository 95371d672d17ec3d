/*
 * Tests the parameter-list helpers. The Find functions look up a KEY=VALUE entry in a QVariant
 * list, or in a single value, and convert its value; ParamIndex must answer each key exactly as
 * FindString does. The Build functions make entries, and the Reply functions lay out the result
 * lists the host reads, with status, command, error and data at fixed positions. The command table
 * maps command names to codes and to the first status text shown while each command runs.
 */
#include "ComDriverCommon.h"
#include "DriverCommands.h"
#include "VntDeviceDriver.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace vnt;

namespace {

// Wraps UTF-8 literals in a QStringList inside a QVariant, the shape the driver receives.
QVariant list(std::initializer_list<const char*> entries) {
    QStringList l;
    for (const char* e : entries) {
        l.append(QString::fromUtf8(e));
    }
    return l;
}

} // namespace

// Keys match case-sensitively and only up to the first '='. The first occurrence wins, so North is
// found and South is not. The value is everything after that '=', so SP1 gives "a=b". A missing
// key answers false and empties the output, clearing the earlier "a=b". EMPTY= is found with an
// empty value.
TEST(ParamList, FindStringTakesTheFirstOccurrenceAndTheWholeValue) {
    const QVariant p =
        list({"DESCRIPTION=North", "SP1=a=b", "DESCRIPTION=South", "lower=x", "EMPTY="});
    QString text;
    ASSERT_TRUE(FindString(p, QStringLiteral("DESCRIPTION"), text));
    EXPECT_EQ(text, QStringLiteral("North"));
    ASSERT_TRUE(FindString(p, QStringLiteral("SP1"), text));
    EXPECT_EQ(text, QStringLiteral("a=b"));
    EXPECT_FALSE(FindString(p, QStringLiteral("LOWER"), text));
    EXPECT_TRUE(text.isEmpty());
    ASSERT_TRUE(FindString(p, QStringLiteral("EMPTY"), text));
    EXPECT_TRUE(text.isEmpty());
    // A key is only a key up to its '=': DESC does not match DESCRIPTION=...
    EXPECT_FALSE(FindString(p, QStringLiteral("DESC"), text));
}

TEST(ParamList, ShapesOfTheList) {
    QString text;
    // One value that is not a list counts as one element.
    EXPECT_TRUE(
        FindString(QVariant(QStringLiteral("COMMAND=SITETIME")), QStringLiteral("COMMAND"), text));
    EXPECT_EQ(text, QStringLiteral("SITETIME"));
    // Elements of any type that converts to text.
    const QVariant mixed =
        QVariantList{QVariant(42), QVariant(QStringLiteral("COMPORT=3")), QVariant(true)};
    EXPECT_TRUE(FindString(mixed, QStringLiteral("COMPORT"), text));
    EXPECT_EQ(ParamCount(mixed), 3);
    // Empty and invalid lists hold nothing.
    EXPECT_FALSE(FindString(QVariant(), QStringLiteral("COMMAND"), text));
    EXPECT_FALSE(FindString(QVariant(QStringList{}), QStringLiteral("COMMAND"), text));
    EXPECT_EQ(ParamCount(QVariant()), 0);
    // A nested list does not convert to text: the operation's handler answers false.
    const QVariant nested = QVariantList{QVariant(QVariantList{QStringLiteral("A=1")})};
    EXPECT_THROW(FindString(nested, QStringLiteral("A"), text), ParamListError);
}

// found and value are what FindInteger should return and write. A value of 0 on failure shows the
// output is overwritten even when nothing is found.
struct NumberCase {
    const char* name;
    const char* entry;
    bool found;
    qint64 value;
};

class FindIntegerTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(FindIntegerTable, Converts) {
    const NumberCase& c = GetParam();
    // Starting at -1 makes a failing lookup's write of 0 visible.
    qint64 n = -1;
    EXPECT_EQ(FindInteger(QVariant(QString::fromUtf8(c.entry)), QStringLiteral("N"), n), c.found);
    EXPECT_EQ(n, c.value);
}

// Spaces around the number are trimmed. A fraction, text, an empty value and a number too large
// for qint64 are all rejected. The lambda turns each case name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindIntegerTable,
    ::testing::Values(NumberCase{"plain", "N=12", true, 12},
                      NumberCase{"negative", "N=-7", true, -7},
                      NumberCase{"spaces", "N= 5 ", true, 5},
                      NumberCase{"fraction", "N=1.5", false, 0},
                      NumberCase{"text", "N=abc", false, 0}, NumberCase{"empty", "N=", false, 0},
                      NumberCase{"hugeNumber", "N=99999999999999999999999", false, 0},
                      NumberCase{"absent", "M=1", false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The index is built once from the list. Each key is checked against FindString for both the
// answer and the text: a repeated key, a value holding '=', an empty value, a missing key, an
// entry with no '=' and the empty key.
TEST(ParamList, IndexAnswersLikeFindString) {
    const QVariant p =
        list({"POINT0={a}{1}", "POINT1=x=y", "POINT0=second", "NOEQUALS", "POINT2="});
    const ParamIndex index(p);
    for (const char* key : {"POINT0", "POINT1", "POINT2", "POINT3", "NOEQUALS", ""}) {
        SCOPED_TRACE(key);
        QString a;
        QString b;
        EXPECT_EQ(index.find(QString::fromLatin1(key), a),
                  FindString(p, QString::fromLatin1(key), b));
        EXPECT_EQ(a, b);
    }
}

// A key that is found answers true, but the flag is true only for exactly TRUE. A missing key
// answers false and still sets the flag to false.
TEST(ParamList, BooleanIsTrueOnlyForExactTRUE) {
    bool b = true;
    EXPECT_TRUE(FindBoolean(QVariant(QStringLiteral("B=TRUE")), QStringLiteral("B"), b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(FindBoolean(QVariant(QStringLiteral("B=True")), QStringLiteral("B"), b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(FindBoolean(QVariant(QStringLiteral("B=1")), QStringLiteral("B"), b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(FindBoolean(QVariant(QStringLiteral("C=TRUE")), QStringLiteral("B"), b));
    EXPECT_FALSE(b);
}

// Either a point or a comma is taken as the decimal mark. Text that is not a number answers false
// and writes 0, and nan is rejected too.
TEST(ParamList, RealAcceptsPointAndComma) {
    double x = -1;
    EXPECT_TRUE(FindReal(QVariant(QStringLiteral("V=1.708")), QStringLiteral("V"), x));
    EXPECT_DOUBLE_EQ(x, 1.708);
    EXPECT_TRUE(FindReal(QVariant(QStringLiteral("V=1,7")), QStringLiteral("V"), x));
    EXPECT_DOUBLE_EQ(x, 1.7);
    EXPECT_FALSE(FindReal(QVariant(QStringLiteral("V=one")), QStringLiteral("V"), x));
    EXPECT_DOUBLE_EQ(x, 0.0);
    EXPECT_FALSE(FindReal(QVariant(QStringLiteral("V=nan")), QStringLiteral("V"), x));
}

// The value is written as given, with no escaping of '=', and booleans are written in upper case.
TEST(ParamList, BuildEntries) {
    EXPECT_EQ(BuildStringEntry(QStringLiteral("K"), QStringLiteral("a=b")),
              QStringLiteral("K=a=b"));
    EXPECT_EQ(BuildIntegerEntry(QStringLiteral("K"), -12), QStringLiteral("K=-12"));
    EXPECT_EQ(BuildBooleanEntry(QStringLiteral("K"), true), QStringLiteral("K=TRUE"));
    EXPECT_EQ(BuildBooleanEntry(QStringLiteral("K"), false), QStringLiteral("K=FALSE"));
}

// Index 0 holds the status, 1 the command, and 2 COMMANDERROR or an empty text; result entries
// follow from index 3. Five entries therefore make eight in all.
TEST(ResultList, SuccessReplyPlacesResultDataFromIndexThree) {
    const QVariantList five = SuccessReply(QStringLiteral("COMMANDSTATUS"), {},
                                           QStringList{QStringLiteral("A=1"), QStringLiteral("B=2"),
                                                       QStringLiteral("C=3"), QStringLiteral("D=4"),
                                                       QStringLiteral("E=5")})
                                  .toList();
    ASSERT_EQ(five.size(), 8); // bounds 0..7
    EXPECT_EQ(five[0].toString(), QStringLiteral("COMMANDSTATUS=TRUE"));
    EXPECT_EQ(five[1].toString(), QStringLiteral("COMMAND=COMMANDSTATUS"));
    EXPECT_EQ(five[2].toString(), QString());
    EXPECT_EQ(five[3].toString(), QStringLiteral("A=1"));
    EXPECT_EQ(five[7].toString(), QStringLiteral("E=5"));

    // An empty scalar result still takes index 3, so the list has four entries.
    const QVariantList scalar =
        SuccessReply(QStringLiteral("COMMANDSTATUS"), QStringLiteral("warn"), QVariant(QString()))
            .toList();
    ASSERT_EQ(scalar.size(), 4);
    EXPECT_EQ(scalar[2].toString(), QStringLiteral("COMMANDERROR=warn"));
    EXPECT_EQ(scalar[3].toString(), QString());
}

TEST(ResultList, ShortAndExceptionShapes) {
    // A short reply has two entries: the status, then COMMANDERROR or an empty text. An exception
    // reply adds a third empty entry.
    EXPECT_EQ(ShortReply(QStringLiteral("FALSE")).toStringList(),
              (QStringList{QStringLiteral("COMMANDSTATUS=FALSE"), QString()}));
    EXPECT_EQ(
        ShortReply(QStringLiteral("LOCKED"), QStringLiteral("why")).toStringList(),
        (QStringList{QStringLiteral("COMMANDSTATUS=LOCKED"), QStringLiteral("COMMANDERROR=why")}));
    EXPECT_EQ(ExceptionReply(true).toStringList(),
              (QStringList{QStringLiteral("COMMANDSTATUS=TRUE"), QString(), QString()}));
}

// Codes run from 4 to 18 with no 11, so FirstStatusText(11) is empty. Several commands share a
// status text.
TEST(CommandTable, NamesAndCodes) {
    struct Row {
        const char* name;
        int code;
        const char* status;
    };
    const Row rows[] = {{"SITETIME", 4, "Reading Site Time..."},
                        {"SITESTATUS", 5, "Reading Site Status..."},
                        {"POINTVERIFY", 6, "Verifying Point Address..."},
                        {"GETDATA", 7, "Reading Data..."},
                        {"SENDDATA", 8, "Writing Data..."},
                        {"SENDPOINTSLIST", 9, "Writing Data..."},
                        {"GETPOINTSLIST", 10, "Reading Data..."},
                        {"POINTMODIFY", 12, "Modifying Point..."},
                        {"POINTGETDISABLED", 13, "Reading Point State..."},
                        {"POINTGETVALUE", 14, "Reading Point Value..."},
                        {"GETALARMS", 15, "Reading Data..."},
                        {"GETSCHEDULE", 16, "Reading Schedule..."},
                        {"SETSCHEDULE", 17, "Writing Schedule..."},
                        {"GETTRENDDATA", 18, "Reading Trend Data..."}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CommandCodeOf(QString::fromLatin1(r.name)), r.code);
        EXPECT_EQ(FirstStatusText(r.code), QString::fromLatin1(r.status));
    }
    // COMMANDSTATUS has no code, and the name lookup is case-sensitive, so sitetime is not found.
    EXPECT_FALSE(CommandCodeOf(QStringLiteral("COMMANDSTATUS")));
    EXPECT_FALSE(CommandCodeOf(QStringLiteral("sitetime")));
    EXPECT_TRUE(FirstStatusText(11).isEmpty());
}
