/*
 * Parses the [LonWorks] options, builds the matching descriptor library and keeps the one library
 * bound for the process. LoadLdvLibraryFromOptions runs the chain ReadLdvOptions, then
 * MakeLdvLibrary, then SetLdvLibrary. LdvLibrary hands out the bound instance as a shared pointer,
 * so a caller holding it keeps that library alive even after a rebind.
 */
#include "LdvLibrary.h"

#include "IniFile.h"
#include "LdvDeviceLibraries.h"
#include "Logging.h"

#include <QDir>
#include <QStandardPaths>

namespace vnt::lonworks {

namespace {

std::shared_ptr<TLdvLibrary>& bound() {
    // A function-local static is constructed on first use, so binding works at any point of
    // start-up whatever order static objects are initialised in.
    static std::shared_ptr<TLdvLibrary> library;
    return library;
}

const QString kSection = QStringLiteral("LonWorks");

} // namespace

bool IsValidLonDeviceName(std::string_view name) {
    // Only ASCII letters, digits, '_' and '-' pass. 'LON1' and 'lon_1-a' are accepted, while
    // 'lon/1', 'lon.1', the empty name and any 33-character name are refused; without '/' or '.',
    // a name cannot leave its folder.
    if (name.empty() || name.size() > kMaxLonDeviceName) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

TLdvOptions ReadLdvOptions(const QString& iniPath) {
    TLdvOptions options;
    IniFile ini;
    if (!ini.load(iniPath)) {
        // A file that will not load gives the defaults: the socket backend, the default folder and
        // no devices.
        return options;
    }
    const QString backend = ini.readString(kSection, QStringLiteral("Backend")).trimmed();
    if (!backend.isEmpty()) {
        // The value is lower-cased, so 'Socket' and 'SOCKET' select the same backend; an empty
        // value keeps the default.
        options.Backend = backend.toLower();
    }
    options.SocketFolder = ini.readString(kSection, QStringLiteral("SocketFolder")).trimmed();
    // Every key of the section other than Backend and SocketFolder is a device entry.
    for (const QString& key : ini.keys(kSection)) {
        const QString name = key.trimmed();
        if (name.compare(QStringLiteral("Backend"), Qt::CaseInsensitive) == 0 ||
            name.compare(QStringLiteral("SocketFolder"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        const QString upper = name.toUpper();
        // Keys that differ only in case collide once upper-cased, and the first one in the order
        // ini.keys gives wins.
        if (options.Devices.count(upper) == 0) {
            options.Devices[upper] = ini.readString(kSection, key).trimmed();
        }
    }
    return options;
}

QString DefaultLonSocketFolder() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is ignored, the same as an unset one.
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) {
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    // cleanPath drops the doubled slash when the runtime folder ends in '/'.
    return QDir::cleanPath(runtime + QStringLiteral("/vantrel/lon"));
}

std::shared_ptr<TLdvLibrary> MakeLdvLibrary(const TLdvOptions& options, QString* problem) {
    auto fail = [problem](const QString& why) -> std::shared_ptr<TLdvLibrary> {
        if (problem != nullptr) {
            *problem = why;
        }
        return nullptr;
    };
    // The comparison is exact, so options built without ReadLdvOptions must already be lower case.
    if (options.Backend == QStringLiteral("socket")) {
        const QString folder =
            options.SocketFolder.isEmpty() ? DefaultLonSocketFolder() : options.SocketFolder;
        if (!QDir::isAbsolutePath(folder)) {
            // Relative to what? Guessing a folder would reach some other program's socket.
            return fail(QStringLiteral("the [LonWorks] SocketFolder \"%1\" is not an absolute path")
                            .arg(folder));
        }
        return std::make_shared<TLdvSocketLibrary>(QDir::cleanPath(folder));
    }
    if (options.Backend == QStringLiteral("chardev")) {
        // The table is passed as it stands; a relative or empty path is refused name by name when
        // that device is opened.
        return std::make_shared<TLdvCharDeviceLibrary>(options.Devices);
    }
    return fail(QStringLiteral("the [LonWorks] Backend \"%1\" is neither socket nor chardev")
                    .arg(options.Backend));
}

std::shared_ptr<TLdvLibrary> LdvLibrary() {
    return bound();
}

void SetLdvLibrary(std::shared_ptr<TLdvLibrary> library) {
    bound() = std::move(library);
}

void LoadLdvLibraryFromOptions(const QString& programFolder) {
    QString problem;
    // The program folder is joined to the file name with no separator, so it must end in '/'.
    auto library = MakeLdvLibrary(ReadLdvOptions(programFolder + QStringLiteral("Options.Ini")),
                                  &problem);
    if (!library) {
        qCWarning(lcLon).noquote() << "LonWorks interface library not loaded:" << problem;
    } else {
        qCInfo(lcLon).noquote() << "LonWorks interface library:"
                                << QString::fromStdString(library->ldv_get_version());
    }
    // The result is bound even when it is null, so a failed load unbinds any library bound before.
    SetLdvLibrary(std::move(library));
}

} // namespace vnt::lonworks
