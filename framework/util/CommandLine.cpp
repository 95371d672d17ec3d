/*
 * Parses a program's command line with Qt's parser and handles the options every program shares. A
 * parse error or an unwanted positional argument prints one line on standard error and returns
 * false. --help and --version print their text and end the process from inside QCommandLineParser,
 * so they never return.
 */
#include "CommandLine.h"

#include <QCoreApplication>
#include <cstdio>

namespace vnt {

namespace {

void usageError(const QString& text) {
    // The line reads "<application name>: <reason> (--help lists the options)" and is written in
    // the local 8-bit encoding.
    const QString line = QCoreApplication::applicationName() + QStringLiteral(": ") + text +
                         QStringLiteral(" (--help lists the options)\n");
    std::fputs(line.toLocal8Bit().constData(), stderr);
}

} // namespace

bool ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                      bool positionalAllowed) {
    if (!parser.parse(arguments)) {
        usageError(parser.errorText());
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // --help is tested before --version, so a command line that has both shows the help.
        parser.showHelp(ExitOk);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    if (!positionalAllowed && !parser.positionalArguments().isEmpty()) {
        usageError(QStringLiteral("unexpected argument \"%1\"")
                       .arg(parser.positionalArguments().constFirst()));
        return false;
    }
    return true;
}

} // namespace vnt
