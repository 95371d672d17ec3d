#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vnt::host {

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

} // namespace vnt::host
