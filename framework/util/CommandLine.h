#pragma once

#include <QCommandLineParser>
#include <QStringList>

namespace vnt {

// Exit status shared by every program: 0 done, 1 the work failed, 2 a wrong command line.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Parses a program's command line. --help prints the usage on standard output and --version
// "<program> <version>", and both exit with 0. A wrong option, a missing value or (unless
// `positionalAllowed`) a stray argument is reported on standard error, naming the program and
// pointing at --help, and gives false: the caller then exits with ExitUsage.
bool ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                      bool positionalAllowed = false);

} // namespace vnt
