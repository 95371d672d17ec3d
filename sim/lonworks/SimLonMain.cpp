// vntsimlon: a simulated LonWorks network interface with its nodes, on the socket the driver's
// socket backend connects to (<folder>/<name>), for the demo and the end-to-end tests.
//
//   vntsimlon --name LON1 [--folder DIR] [--delay MS] [--resend-ms MS]
//             [--node S/N[,domains=0|1|both][,selfdoc=memory|query|none][,selfdoc-version=0]
//                        [,device-objects]]...
//             [--fault silent-interface|short-domain|lying-lengths|flood]...
//             [--fault S/N=silent|reject-writes|wrong-tags|selfdoc-count|selfdoc-unterminated
//                         |keeps-answering|file-lost:K|file-duplicated:K|file-reordered:K
//                         |file-oversized:K]...
//             [--file S/N=INDEX:SIZE]... [--value S/N/INDEX=HEX]...
//
// Without --node the network holds node 1/5 on domain 0 and node 1/6 on both domains, each with
// the default variables and files of TSimLonNetwork::AddNode. --folder defaults to the driver's
// default ($XDG_RUNTIME_DIR/vantrel/lon). Answers go out --delay ms after the request. The
// program prints one ready line once it listens and keeps serving while drivers connect,
// close and connect again.
#include "CommandLine.h"
#include "LdvLibrary.h"
#include "SimLonNetwork.h"
#include "SimLonSocketServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

using namespace vnt;
using namespace vnt::sim;

namespace {

// The message goes to stderr with the program name in front, and the 2 returned becomes main's
// exit status.
int Fail(const QString& text) {
    std::fprintf(stderr, "vntsimlon: %s\n", qPrintable(text));
    return 2;
}

// "S/N" -> subnet 1..255, node 1..127.
bool ParseNodeAddress(const QString& text, int* subnet, int* node) {
    // For example, "1/5" gives subnet 1 and node 5. "1/5/3" fails on the part count, and "0/5"
    // fails on the range. Missing parts read as empty strings, whose conversion fails, and the out
    // parameters are written even when the result is false.
    const QStringList parts = text.split(QLatin1Char('/'));
    bool okS = false;
    bool okN = false;
    *subnet = parts.value(0).toInt(&okS);
    *node = parts.value(1).toInt(&okN);
    return parts.size() == 2 && okS && okN && *subnet >= 1 && *subnet <= 255 && *node >= 1 &&
           *node <= 127;
}

// Works in two passes. The first checks the address, refuses an address that is already on the
// network, and checks the domain items; it only lets through items that start with "selfdoc". The
// second pass runs after the node exists and checks those selfdoc items one by one.
bool AddNode(TSimLonNetwork& net, const QString& option) {
    const QStringList parts = option.split(QLatin1Char(','));
    int subnet = 0;
    int node = 0;
    if (!ParseNodeAddress(parts.value(0), &subnet, &node) || net.FindNode(subnet, node) != nullptr) {
        return false;
    }
    int domains = 1;
    for (const QString& item : parts.mid(1)) {
        if (item == QStringLiteral("domains=both")) {
            // Domains is a bit mask: domain 0 alone gives 1, domain 1 alone gives 2, and both give
            // 3.
            domains = 3;
        } else if (item == QStringLiteral("domains=1")) {
            domains = 2;
        } else if (item != QStringLiteral("domains=0") && !item.startsWith(QStringLiteral("selfdoc")) &&
                   item != QStringLiteral("device-objects")) {
            return false;
        }
    }
    TSimNode& n = net.AddNode(subnet, node, domains);
    for (const QString& item : parts.mid(1)) {
        if (item == QStringLiteral("selfdoc=query")) {
            n.SelfDoc = TSelfDocAccess::Query;
        } else if (item == QStringLiteral("selfdoc=none")) {
            n.SelfDoc = TSelfDocAccess::None;
        } else if (item == QStringLiteral("selfdoc-version=0")) {
            n.SelfDocVersion = 0;
        } else if (item == QStringLiteral("device-objects")) {
            n.EnableDeviceObjects();
        } else if (item.startsWith(QStringLiteral("selfdoc")) &&
                   item != QStringLiteral("selfdoc=memory")) {
            return false;
        }
    }
    return true;
}

// Options without '=' set network-wide faults. "S/N=kind[:K]" sets a fault on a node that must
// already exist, which is why main applies --node options before --fault.
bool ApplyFault(TSimLonNetwork& net, const QString& option) {
    const qsizetype eq = option.indexOf(QLatin1Char('='));
    if (eq < 0) {
        if (option == QStringLiteral("silent-interface")) {
            net.Faults.Silent = true;
        } else if (option == QStringLiteral("short-domain")) {
            net.Faults.ShortDomainAnswers = true;
        } else if (option == QStringLiteral("lying-lengths")) {
            net.Faults.LyingLengths = true;
        } else if (option == QStringLiteral("flood")) {
            net.Faults.Flood = true;
        } else {
            return false;
        }
        return true;
    }
    int subnet = 0;
    int node = 0;
    if (!ParseNodeAddress(option.left(eq), &subnet, &node)) {
        return false;
    }
    TSimNode* n = net.FindNode(subnet, node);
    if (n == nullptr) {
        return false;
    }
    // For example, "1/5=file-lost:2" splits into kind "file-lost" and packet number 2.
    const QStringList kind = option.mid(eq + 1).split(QLatin1Char(':'));
    const QString k = kind.value(0);
    bool okPacket = false;
    const int packet = kind.value(1).toInt(&okPacket);
    // The file faults need exactly one number from 0 to 5 after the colon, so "file-lost" alone or
    // "file-lost:6" is refused. The other kinds ignore anything after a colon.
    const bool packetOk = kind.size() == 2 && okPacket && packet >= 0 && packet <= 5;
    TSimNodeFaults& f = n->Faults;
    if (k == QStringLiteral("silent")) {
        f.Silent = true;
    } else if (k == QStringLiteral("reject-writes")) {
        f.RejectWrites = true;
    } else if (k == QStringLiteral("wrong-tags")) {
        f.WrongTags = true;
    } else if (k == QStringLiteral("selfdoc-count")) {
        f.SelfDocLyingCount = true;
    } else if (k == QStringLiteral("selfdoc-unterminated")) {
        f.SelfDocUnterminated = true;
    } else if (k == QStringLiteral("keeps-answering")) {
        f.KeepsAnsweringQueryId = true;
    } else if (k == QStringLiteral("file-lost") && packetOk) {
        f.FileLost = packet;
    } else if (k == QStringLiteral("file-duplicated") && packetOk) {
        f.FileDuplicated = packet;
    } else if (k == QStringLiteral("file-reordered") && packetOk) {
        f.FileReordered = packet;
    } else if (k == QStringLiteral("file-oversized") && packetOk) {
        f.FileOversized = packet;
    } else {
        return false;
    }
    return true;
}

// "S/N=INDEX:SIZE": a file of SIZE pattern bytes (at most 200000, to try files too large).
bool AddFile(TSimLonNetwork& net, const QString& option) {
    const qsizetype eq = option.indexOf(QLatin1Char('='));
    int subnet = 0;
    int node = 0;
    if (eq < 0 || !ParseNodeAddress(option.left(eq), &subnet, &node)) {
        return false;
    }
    TSimNode* n = net.FindNode(subnet, node);
    const QStringList f = option.mid(eq + 1).split(QLatin1Char(':'));
    bool okIndex = false;
    bool okSize = false;
    const int index = f.value(0).toInt(&okIndex);
    const int size = f.value(1).toInt(&okSize);
    // Index must fit in 16 bits and size may be 0, which gives an empty file.
    if (n == nullptr || f.size() != 2 || !okIndex || !okSize || index < 0 || index > 0xFFFF ||
        size < 0 || size > 200000) {
        return false;
    }
    Bytes data(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Byte i is (i*13 + index) mod 256; for index 2 the file starts 2, 15, 28, and so on.
        data[i] = static_cast<std::uint8_t>((i * 13 + static_cast<std::size_t>(index)) & 0xFF);
    }
    // Assigning by index replaces any file already there, including the default files that AddNode
    // creates.
    n->Files[index] = std::move(data);
    return true;
}

// "S/N/INDEX=HEX": the value of a variable (the variable is created when missing).
bool SetValue(TSimLonNetwork& net, const QString& option) {
    const qsizetype eq = option.indexOf(QLatin1Char('='));
    const QStringList where = option.left(eq).split(QLatin1Char('/'));
    int subnet = 0;
    int node = 0;
    bool okIndex = false;
    // The index is parsed before eq is checked, but the condition below refuses a missing '='
    // before anything is used.
    const int index = where.value(2).toInt(&okIndex);
    if (eq < 0 || where.size() != 3 || !okIndex || index < 0 || index > 4095 ||
        !ParseNodeAddress(where.value(0) + QLatin1Char('/') + where.value(1), &subnet, &node)) {
        return false;
    }
    TSimNode* n = net.FindNode(subnet, node);
    const QByteArray bytes = QByteArray::fromHex(option.mid(eq + 1).toLatin1());
    // The hex text must decode to between 1 and 228 bytes.
    if (n == nullptr || bytes.isEmpty() || bytes.size() > 228) {
        return false;
    }
    TSimVariable& v = n->Variables[index];
    // A variable reached through the map for the first time gets the name "nv<index>" only when it
    // has neither a name nor a doc string; for example, "1/5/9=0a0b" creates nv9 holding 0a 0b.
    if (v.Name.empty() && v.Doc.empty()) {
        v.Name = "nv" + std::to_string(index);
    }
    // The new value may have a different length from the old one. Network updates to this variable
    // must then carry the new length, because update() refuses any size mismatch.
    v.Value.assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace

// The steps run in this order: parse the options, check the name, build the nodes, then apply
// faults, files and values, which all look up nodes that must already exist. Next the server
// listens, the ready line is printed, and the Qt event loop runs until the program ends. A usage
// error exits with ExitUsage and every other setup error exits with 2.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated LonWorks network interface and nodes"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("name"), QStringLiteral("Device name (LON1)."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("folder"), QStringLiteral("Socket folder."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("delay"), QStringLiteral("Answer delay in ms."), QStringLiteral("ms")});
    parser.addOption({QStringLiteral("resend-ms"),
                      QStringLiteral("Send an unacknowledged file block again after ms."),
                      QStringLiteral("ms")});
    parser.addOption({QStringLiteral("node"), QStringLiteral("S/N[,options]"), QStringLiteral("node")});
    parser.addOption({QStringLiteral("fault"), QStringLiteral("Fault."), QStringLiteral("fault")});
    parser.addOption({QStringLiteral("file"), QStringLiteral("S/N=INDEX:SIZE"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("value"), QStringLiteral("S/N/INDEX=HEX"), QStringLiteral("value")});
    if (!vnt::ParseCommandLine(parser, QCoreApplication::arguments())) {
        return vnt::ExitUsage;
    }

    const QString name = parser.value(QStringLiteral("name"));
    if (!lonworks::IsValidLonDeviceName(name.toStdString())) {
        return Fail(QStringLiteral("--name must be 1 to 32 letters, digits, _ or -"));
    }
    // A relative --folder is made absolute, so the socket path in the ready line is absolute too.
    const QString folder = parser.isSet(QStringLiteral("folder"))
                               ? QDir(parser.value(QStringLiteral("folder"))).absolutePath()
                               : lonworks::DefaultLonSocketFolder();

    TSimLonNetwork network;
    const QStringList nodes = parser.values(QStringLiteral("node"));
    if (nodes.isEmpty()) {
        // Node 1/5 gets domain mask 1 (domain 0 only) and node 1/6 gets mask 3 (both domains).
        network.AddNode(1, 5, 1);
        network.AddNode(1, 6, 3);
    }
    // Each --node option adds a node, and the first bad one ends the program before the server
    // starts.
    for (const QString& option : nodes) {
        if (!AddNode(network, option)) {
            return Fail(QStringLiteral("bad node %1").arg(option));
        }
    }
    for (const QString& option : parser.values(QStringLiteral("fault"))) {
        if (!ApplyFault(network, option)) {
            return Fail(QStringLiteral("bad fault %1").arg(option));
        }
    }
    for (const QString& option : parser.values(QStringLiteral("file"))) {
        if (!AddFile(network, option)) {
            return Fail(QStringLiteral("bad file %1").arg(option));
        }
    }
    for (const QString& option : parser.values(QStringLiteral("value"))) {
        if (!SetValue(network, option)) {
            return Fail(QStringLiteral("bad value %1").arg(option));
        }
    }

    TSimLonSocketServer server(network, folder + QLatin1Char('/') + name);
    // Without --delay, the empty value converts to 0, so answers go out at once; text that is not
    // a number also gives 0.
    server.DelayMs = parser.value(QStringLiteral("delay")).toInt();
    // ResendMs is only overridden when the option is given, so otherwise the server keeps its own
    // default.
    if (parser.isSet(QStringLiteral("resend-ms"))) {
        server.ResendMs = parser.value(QStringLiteral("resend-ms")).toInt();
    }
    QString error;
    if (!server.Listen(&error)) {
        return Fail(error);
    }
    QStringList listed;
    for (const auto& n : network.Nodes()) {
        listed << QStringLiteral("%1/%2").arg(n->Subnet).arg(n->Node);
    }
    std::fprintf(stdout, "vntsimlon: %s listening on %s, nodes %s\n", qPrintable(name),
                 qPrintable(server.SocketPath()), qPrintable(listed.join(QLatin1Char(' '))));
    // Flushing makes sure a parent process reading stdout through a pipe sees the ready line
    // before the event loop starts waiting.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
