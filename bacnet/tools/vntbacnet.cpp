#include "BACnetTool.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A command-line tool: its standard error carries the answers' error texts, so the link's
    // own info messages stay off unless asked for (QT_LOGGING_RULES).
    QLoggingCategory::setFilterRules(QStringLiteral("vnt.*.info=false"));
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    if (!args.empty() && args[0] == "--version") {
        std::cout << "vntbacnet " << VNT_VERSION << '\n';
        return 0;
    }
    return vnt::bacnet::RunBACnetTool(args, std::cout, std::cerr);
}
