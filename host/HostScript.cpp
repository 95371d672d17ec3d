/*
 * Turns host script lines into steps and host answers into one-line JSON objects. A script line is
 * trimmed and split with shell-style quoting. Its first word is then looked up,
 * case-insensitively, in an alias table that gives the operation and whether polling follows it. A
 * bad line still yields a step, named "Error", with the reason written through the error pointer.
 * Blank and '#' lines yield no step at all. An answer is laid out by the type of its value: byte
 * arrays as hex, lists split into KEY=VALUE members and positional items, and anything else as one
 * result.
 */
#include "HostScript.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

namespace vnt::host {

// A status counts as ended only on an exact, case-sensitive match of one of these three words; any
// other text, such as an empty one, means the command is still running.
bool CommandEnded(const QString& status) {
    return status == QStringLiteral("TRUE") || status == QStringLiteral("FALSE") ||
           status == QStringLiteral("LOCKED");
}


namespace {

struct OpName {
    const char* word;
    const char* operation;
    bool poll;
};

// Matching is by whole-word equality, so each alias ("open", "exec", "points") needs its own row.
// The poll flag is the only difference between "send" and "execute".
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
    // Quoted parts stay one word, so "POINT={a b}{1-HReg1}" reaches the step as a single entry. A
    // line with only an unclosed quote can split to nothing and is skipped like a blank one.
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
                    // An Error step instead of nullopt keeps a bad line apart from a skipped one.
                    // The error pointer is written only on these two returns.
                    return ScriptStep{QStringLiteral("Error"), {}, false, 0};
                }
                return step;
            }
            // The remaining words, already unquoted, are kept as given. Only the operation word is
            // lowercased.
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

namespace {

// Qt writes lowercase hex, so bytes 0x01 0x03 become "0103".
QString hexOf(const QVariant& v) {
    return QString::fromLatin1(v.toByteArray().toHex());
}

bool isBytes(const QVariant& v) {
    return v.metaType().id() == QMetaType::QByteArray;
}

// A QStringList counts as a list too; toList turns it into string variants.
bool isList(const QVariant& v) {
    return v.metaType().id() == QMetaType::QVariantList ||
           v.metaType().id() == QMetaType::QStringList;
}

// A nested value as it appears among "items": texts as they are, byte arrays in hex.
QJsonValue itemJson(const QVariant& v) {
    if (isBytes(v)) {
        return hexOf(v);
    }
    if (v.metaType().id() == QMetaType::Bool) {
        return v.toBool();
    }
    if (isList(v)) {
        QJsonArray a;
        for (const QVariant& e : v.toList()) {
            a.append(itemJson(e));
        }
        return a;
    }
    return v.toString();
}

} // namespace

QJsonObject AnswerJson(const QString& operation, const QStringList& params, const QVariant& value) {
    QJsonObject o;
    o.insert(QStringLiteral("op"), operation);
    o.insert(QStringLiteral("params"), QJsonArray::fromStringList(params));
    // A bare byte array gives "bytes": ["0103"] with no result member.
    if (isBytes(value)) {
        o.insert(QStringLiteral("bytes"), QJsonArray{hexOf(value)});
        return o;
    }
    if (!isList(value)) {
        o.insert(QStringLiteral("result"), value.metaType().id() == QMetaType::Bool
                                               ? QJsonValue(value.toBool())
                                               : QJsonValue(value.toString()));
        return o;
    }
    // Member keys must start with an uppercase letter. Because of this they can never overwrite
    // the lowercase "op", "params", "items" or "bytes".
    static const QRegularExpression key(QStringLiteral("^[A-Z][A-Z0-9_]*$"));
    QJsonArray items;
    QJsonArray bytes;
    for (const QVariant& e : value.toList()) {
        if (isBytes(e)) {
            bytes.append(hexOf(e));
            continue;
        }
        if (isList(e)) {
            items.append(itemJson(e));
            continue;
        }
        const QString text = e.toString();
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        // The "eq > 0" test sends "=5" and texts without '=' to items, since they have no name.
        const QString name = eq > 0 ? text.left(eq) : QString();
        if (name.isEmpty() || !key.match(name).hasMatch()) {
            // Empty entries too: result lists are positional ("results from index 3").
            items.append(text);
            continue;
        }
        const QString entry = text.mid(eq + 1);
        const auto it = o.constFind(name);
        if (it == o.constEnd()) {
            o.insert(name, entry);
        } else if (it->isArray()) {
            QJsonArray values = it->toArray();
            values.append(entry);
            o.insert(name, values);
        } else {
            o.insert(name, QJsonArray{*it, entry});
        }
    }
    if (!items.isEmpty()) {
        o.insert(QStringLiteral("items"), items);
    }
    if (!bytes.isEmpty()) {
        o.insert(QStringLiteral("bytes"), bytes);
    }
    return o;
}

QString JsonHelp() {
    return QStringLiteral(
        "With --json every answer is one JSON object on one line, e.g.\n"
        "  "
        "{\"COMMAND\":\"COMMANDSTATUS\",\"COMMANDSTATUS\":\"TRUE\",\"VALUE\":\"300\",\"items\":["
        "\"\",\"\"],\n"
        "   \"op\":\"ExecuteCommand\",\"params\":[\"COMMAND=COMMANDSTATUS\"]}\n"
        "KEY=VALUE entries become members (a key given more than once: an array of its values\n"
        "in order); the other entries, empty ones included, go to \"items\" in order, byte\n"
        "arrays as hex to \"bytes\" (a bare byte array: \"bytes\": [\"0103\"]); a boolean or\n"
        "text answer to \"result\". A failure is an object {\"error\": \"...\"} in order with\n"
        "the answers (its text also goes to standard error).\n");
}

} // namespace vnt::host
