/*
 * Finds and keeps the program's data folder, where files such as Help.Hlp and Units.Txt live,
 * along with a driver display name, both held in function-local statics. InitExePath chooses the
 * folder in this order: a --home argument, the VNT_HOME variable, the system instance folder when
 * --system is given, the executable's folder when it is writable, then a per-user data folder.
 * ExePath runs that choice once on first use when start-up did not.
 */
#include "SystemMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace vnt {

namespace {

// An empty path means no folder has been chosen yet; ExePath tests for that.
QString& exePathStore() {
    static QString path;
    return path;
}

QString& displayNameStore() {
    static QString name;
    return name;
}

QString withSlash(const QString& folder) {
    // The path is stored absolute, cleaned and ending in '/', so callers append file names
    // directly.
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return path;
}

QString homeArgument(const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // The first "--home X" or "--home=X" wins. A "--home" given as the last argument is
        // ignored, and an empty "--home=" counts as none.
        if (arg == QLatin1String("--home") && i + 1 < arguments.size()) {
            return arguments.at(i + 1);
        }
        if (arg.startsWith(QLatin1String("--home="))) {
            return arg.mid(7);
        }
    }
    return {};
}

} // namespace

void InitExePath(const QStringList& arguments, const QString& executablePath,
                 const QString& executableName) {
    QString folder = homeArgument(arguments);
    if (folder.isEmpty()) {
        folder = qEnvironmentVariable("VNT_HOME");
    }
    QString name = executableName;
    if (name.isEmpty()) {
        name = QFileInfo(executablePath).fileName();
    }
    if (folder.isEmpty() && arguments.contains(QStringLiteral("--system"))) {
        folder = SystemInstanceFolder(name);
    }
    if (folder.isEmpty() && !executablePath.isEmpty()) {
        const QFileInfo exe(executablePath);
        const QFileInfo dir(exe.absolutePath());
        // The executable's folder is used only when its directory can be written to.
        if (dir.isDir() && dir.isWritable()) {
            folder = exe.absolutePath();
        }
    }
    if (folder.isEmpty()) {
        QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        if (dataHome.isEmpty()) {
            dataHome = QDir::homePath() + QStringLiteral("/.local/share");
        }
        // Without XDG_DATA_HOME this is ~/.local/share/vantrel/ followed by the executable name.
        folder = dataHome + QStringLiteral("/vantrel/") + name;
    }
    // Creates the folder and any missing parents; a failure is not reported.
    QDir().mkpath(folder);
    exePathStore() = withSlash(folder);
}

QString SystemInstanceFolder(const QString& executableName) {
    // VNT_STATE_ROOT is joined by string-literal concatenation, so it has to expand to a string
    // literal.
    return QStringLiteral(VNT_STATE_ROOT "/") + executableName;
}

void SetExePath(const QString& folder) {
    exePathStore() = withSlash(folder);
}

QString ExePath() {
    if (exePathStore().isEmpty()) {
        // Not set at start-up (tools, tests): computed once from the running program.
        if (QCoreApplication::instance() != nullptr) {
            InitExePath(QCoreApplication::arguments(), QCoreApplication::applicationFilePath(),
                        QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        } else {
            // Without an application object there are no arguments and no executable path, so the
            // folder comes from VNT_HOME or from the per-user data folder under the name vnt.
            InitExePath({}, {}, QStringLiteral("vnt"));
        }
    }
    return exePathStore();
}

QString DriverDisplayName() {
    return displayNameStore();
}

void SetDriverDisplayName(const QString& name) {
    displayNameStore() = name;
}

QString HelpFilePath() {
    return ExePath() + QStringLiteral("Help.Hlp");
}

QStringList LoadUnitsList() {
    QFile file(ExePath() + QStringLiteral("Units.Txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {};
    }
    // Lists kept on this system are UTF-8; one carried over from a Windows workstation is in its
    // 8-bit code page, read here as Latin-1 so that no byte is lost.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (utf8.hasError()) {
        text = QString::fromLatin1(data);
    }
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    // CRLF is replaced before a lone CR, or each CRLF would become two breaks: "a\r\nb\r\n" gives
    // the lines "a" and "b", and an empty file gives no lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break does not start another line.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

void SaveUnitsList(const QStringList& units) {
    QFile file(ExePath() + QStringLiteral("Units.Txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    QByteArray data;
    for (const QString& line : units) {
        // Every line, the last one included, ends with LF, which LoadUnitsList drops again, so a
        // saved list loads back unchanged when no item holds CR or LF. Write errors are not
        // reported.
        data += line.toUtf8();
        data += '\n';
    }
    file.write(data);
}

} // namespace vnt
