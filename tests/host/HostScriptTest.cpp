/*
 * Checks that AnswerJson turns an operation name, its parameters and the value it returned into
 * one JSON object, by comparing the compact serialization with an exact expected text. Each table
 * row becomes one instance of a parameterized test named after the row. Across the rows, op and
 * params are always present, and a bool or a text goes under result. A list is spread out instead:
 * KEY=VALUE texts become members of their own, other texts and nested lists go to items in order,
 * and byte arrays become hex strings under bytes.
 */
#include "HostScript.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

// vnthost --json: one answer as one compact JSON object, keys and values split.
namespace {

using vnt::host::AnswerJson;

// Builds a QVariantList from a braced list, so a row can mix texts, byte arrays, booleans and a
// nested list; calling it inside itself gives the nested list of the
// VariantListWithBytesAndANestedList row.
QVariantList variants(std::initializer_list<QVariant> items) {
    return QVariantList(items);
}

// One table row: name labels the generated test, operation and params are passed through, and
// value is a QVariant so one row type can carry a bool, a text, a string list, a byte array or a
// variant list.
struct AnswerCase {
    const char* name;
    const char* operation;
    QStringList params;
    // A bool or a text ends up under result, but a list does not: its entries are split into
    // members, items and bytes, and an empty list adds nothing beyond op and params.
    QVariant value;
    // Upper-case answer keys sort ahead of the lower-case bytes, items, op and params, which is
    // why every expected text lists them first; a repeated key such as ALARM becomes an array in
    // entry order, b, a, c.
    const char* json; // compact, members in QJsonObject's (sorted) order
};

class AnswerJsonTable : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerJsonTable, SplitsTheAnswer) {
    const AnswerCase& c = GetParam();
    // The operation text is widened from Latin-1; every operation name in the table is plain
    // ASCII.
    const QJsonObject o = AnswerJson(QString::fromLatin1(c.operation), c.params, c.value);
    // Comparing serialized text rather than objects also pins member order and escaping: quotes,
    // tab and backslash come out escaped, while the U with diaeresis stays as its two UTF-8 bytes.
    EXPECT_EQ(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), c.json);
}

// The last argument names each generated test after its row, so row names must stay unique and
// usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerJsonTable,
    testing::Values(
        AnswerCase{"BooleanAnswer",
                   "SetOptions",
                   {QStringLiteral("VERSIONCHECK=1.7")},
                   true,
                   R"({"op":"SetOptions","params":["VERSIONCHECK=1.7"],"result":true})"},
        AnswerCase{"FalseIsKept",
                   "OpenSite",
                   {},
                   false,
                   R"({"op":"OpenSite","params":[],"result":false})"},
        AnswerCase{"TextAnswer",
                   "CreateInstance",
                   {},
                   QStringLiteral("/VntModBusCom/1"),
                   R"({"op":"CreateInstance","params":[],"result":"/VntModBusCom/1"})"},
        AnswerCase{"KeysAndValues",
                   "ExecuteCommand",
                   {QStringLiteral("COMMAND=COMMANDSTATUS")},
                   QStringList{QStringLiteral("COMMANDSTATUS=TRUE"),
                               QStringLiteral("COMMAND=COMMANDSTATUS"), QString(),
                               QStringLiteral("VALUE=300")},
                   R"({"COMMAND":"COMMANDSTATUS","COMMANDSTATUS":"TRUE","VALUE":"300",)"
                   R"("items":[""],"op":"ExecuteCommand","params":["COMMAND=COMMANDSTATUS"]})"},
        // A value is everything after the first "="; an empty value stays a member.
        AnswerCase{"ValueHoldingEquals",
                   "ExecuteCommand",
                   {},
                   QStringList{QStringLiteral("POINT0={Supply}{VALUE=21.5}"),
                               QStringLiteral("COMMANDERROR=")},
                   R"({"COMMANDERROR":"","POINT0":"{Supply}{VALUE=21.5}","op":"ExecuteCommand",)"
                   R"("params":[]})"},
        AnswerCase{"RepeatedKeyBecomesAnArrayInOrder",
                   "ExecuteCommand",
                   {},
                   QStringList{QStringLiteral("ALARM=b"), QStringLiteral("COMMANDSTATUS=TRUE"),
                               QStringLiteral("ALARM=a"), QStringLiteral("ALARM=c")},
                   R"({"ALARM":["b","a","c"],"COMMANDSTATUS":"TRUE","op":"ExecuteCommand",)"
                   R"("params":[]})"},
        // Texts that are not KEY=VALUE keep their order, empty ones included (the four empty
        // results of LOCKCLIENT).
        AnswerCase{"OtherEntriesGoToItems",
                   "ExecuteCommand",
                   {},
                   QStringList{QStringLiteral("COMMANDSTATUS=TRUE"), QStringLiteral("Site: North"),
                               QString(), QStringLiteral("lower=case"), QStringLiteral("=x"),
                               QStringLiteral("9KEY=1"), QStringLiteral("Offline")},
                   R"({"COMMANDSTATUS":"TRUE","items":["Site: North","","lower=case","=x",)"
                   R"("9KEY=1","Offline"],"op":"ExecuteCommand","params":[]})"},
        AnswerCase{"VariantListWithBytesAndANestedList",
                   "ExecuteCommand",
                   {},
                   variants({QStringLiteral("COMMANDSTATUS=TRUE"), QByteArray("\x01\x03\xff", 3),
                             QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}),
                             variants({QByteArray("\x0a", 1), true}), QByteArray()}),
                   R"({"COMMANDSTATUS":"TRUE","bytes":["0103ff",""],"items":[["a","b"],)"
                   R"(["0a",true]],"op":"ExecuteCommand","params":[]})"},
        AnswerCase{"BareBytes",
                   "ExecuteCommand",
                   {QStringLiteral("COMMAND=COMMANDSTATUS")},
                   QByteArray("\x01\x03\x02\x01\x2c\xb8\x09", 7),
                   R"({"bytes":["010302012cb809"],"op":"ExecuteCommand",)"
                   R"("params":["COMMAND=COMMANDSTATUS"]})"},
        AnswerCase{"EmptyList",
                   "ExecuteCommand",
                   {},
                   QStringList{},
                   R"({"op":"ExecuteCommand","params":[]})"},
        AnswerCase{"TextIsNotEscapedAway",
                   "OpenSite",
                   {QStringLiteral("DESCRIPTION=Nord \"Ü\"")},
                   QStringList{QStringLiteral("COMMANDERROR=Port \"COM1\"\tbusy\\")},
                   "{\"COMMANDERROR\":\"Port \\\"COM1\\\"\\tbusy\\\\\",\"op\":\"OpenSite\","
                   "\"params\":[\"DESCRIPTION=Nord \\\"\xc3\x9c\\\"\"]}"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
