#include "HostScript.h"

#include <QProcess>

namespace vnt::host {

namespace {

struct OpName {
    const char* word;
    const char* operation;
    bool poll;
};

constexpr OpName kOps[] = {
    {"setoptions", "SetOptions", false},
    {"opensite", "OpenSite", true},
    {"open", "OpenSite", true},
    {"closesite", "CloseSite", true},
    {"close", "CloseSite", true},
    {"executecommand", "ExecuteCommand", true},
    {"execute", "ExecuteCommand", true},
    {"exec", "ExecuteCommand", true},
    {"send", "ExecuteCommand", false},
    {"poll", "Poll", false},
    {"sendpointslist", "SendPointsList", false},
    {"points", "SendPointsList", false},
    {"release", "Release", false},
    {"wait", "Wait", false},
};

} // namespace

std::optional<ScriptStep> ParseScriptLine(const QString& line, QString* error) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) {
        return std::nullopt;
    }
    QStringList words = QProcess::splitCommand(trimmed);
    if (words.isEmpty()) {
        return std::nullopt;
    }
    const QString word = words.takeFirst().toLower();
    for (const OpName& op : kOps) {
        if (word == QLatin1String(op.word)) {
            ScriptStep step;
            step.operation = QString::fromLatin1(op.operation);
            step.poll = op.poll;
            if (step.operation == QStringLiteral("Wait")) {
                bool ok = false;
                step.seconds = words.value(0).toDouble(&ok);
                if (!ok || step.seconds < 0 || words.size() != 1) {
                    *error = QStringLiteral("wait takes one number of seconds: %1").arg(trimmed);
                    return ScriptStep{QStringLiteral("Error"), {}, false, 0};
                }
                return step;
            }
            step.entries = words;
            return step;
        }
    }
    *error = QStringLiteral("unknown operation \"%1\"").arg(word);
    return ScriptStep{QStringLiteral("Error"), {}, false, 0};
}

QString ScriptHelp() {
    return QStringLiteral(
        "Script lines: the arguments, all checked before the first runs; without arguments,\n"
        "standard input, each line run as it arrives (a bad line there ends the session).\n"
        "  SetOptions KEY=VALUE...      e.g. SetOptions VERSIONCHECK=1.7\n"
        "  OpenSite KEY=VALUE...        open, then poll COMMANDSTATUS until connected\n"
        "  Execute KEY=VALUE...         ExecuteCommand, then poll until the command ends\n"
        "  Send KEY=VALUE...            ExecuteCommand once, without polling\n"
        "  Poll                         one COMMAND=COMMANDSTATUS\n"
        "  Points KEY=VALUE...          SendPointsList (COMMAND=SENDPOINTSLIST is added)\n"
        "  CloseSite                    close, then poll until disconnected\n"
        "  Wait SECONDS                 pause the script\n"
        "  Release                      release the object (also done at the end)\n"
        "Quote entries holding spaces: Execute COMMAND=POINTVERIFY \"POINT={a b}{1-HReg1}\"\n");
}

} // namespace vnt::host
