#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace vnt::host {

// A driver of the family as its hosts reach it: executable, short name (as in MQTT topics) and
// the path of its class object; its bus name is "com.vantrel." and the executable.
struct DriverAddress {
    const char* executable;
    const char* shortName;
    const char* classPath;
};
inline constexpr DriverAddress kDrivers[] = {
    {"VntAndoverCom", "andover", "/VntAndoverComDriver"},
    {"VntIntelligentLighting", "lighting", "/VntIntelligentLightingDriver"},
    {"VntBACnetServer", "bacnet", "/VntBACnetServerDriver"},
    {"VntModBus", "modbus", "/VntModBusCom"},
    {"VntLonWorks", "lonworks", "/VntLonWorksCom"},
};

// Whether a command's status (what follows COMMANDSTATUS=) ends it: TRUE, FALSE or LOCKED.
bool CommandEnded(const QString& status);

// One line of a vnthost script: an operation and its parameter entries.
struct ScriptStep {
    QString operation;   // canonical name: SetOptions, OpenSite, CloseSite, ExecuteCommand, ...
    QStringList entries; // KEY=VALUE
    bool poll = true;    // ExecuteCommand / OpenSite / CloseSite: poll until the command ends
    double seconds = 0;  // Wait
};

// Parses one script line; words are split like a shell does (quotes keep spaces). Answers
// nothing for blank lines and comments; error says what is wrong with a bad line.
std::optional<ScriptStep> ParseScriptLine(const QString& line, QString* error);

// The operations a script may use, for the usage text.
QString ScriptHelp();

// One answer as the JSON object vnthost --json prints: "op" (the operation) and "params" (the
// entries sent) and then the answer. A list answer has its KEY=VALUE entries split into members
// (a key met more than once becomes an array of its values in order), its other entries, empty
// ones included, in order in "items" (a nested list as an array, byte arrays in it as hex
// strings) and its byte arrays in "bytes"; a bare byte array becomes "bytes": ["<hex>"]; a boolean
// or a text goes to "result". Keys are upper case, the members vnthost adds lower case, so they
// never collide. `value` holds what QtDBus unmarshalled into plain types: bool, QString,
// QByteArray, QStringList or QVariantList (of those).
QJsonObject AnswerJson(const QString& operation, const QStringList& params, const QVariant& value);

// The usage text of --json.
QString JsonHelp();

} // namespace vnt::host
