/*
 * Reads the [Limits] section of an options file into a DriverLimits, falling back to the compiled
 * default for each entry separately.
 */
#include "DriverLimits.h"

#include "IniFile.h"
#include "Logging.h"
#include "SystemMain.h"

#include <QFileInfo>

namespace vnt {

namespace {

const QString kLimits = QStringLiteral("Limits");

// A whole number of at least 1 and at most `most`; else the default, with a warning.
qint64 positive(const IniFile& ini, const QString& key, qint64 fallback, qint64 most) {
    // An absent key gives the default silently; only a value that is present but unusable logs a
    // warning.
    if (!ini.valueExists(kLimits, key)) {
        return fallback;
    }
    const QString text = ini.readString(kLimits, key).trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < 1 || value > most) {
        qCWarning(lcApp).noquote()
            << QStringLiteral("[Limits] %1=%2 of %3 is not a whole number from 1 to %4: %5 is used")
                   .arg(key, text, ini.path())
                   .arg(most)
                   .arg(fallback);
        return fallback;
    }
    return value;
}

} // namespace

DriverLimits ReadDriverLimits(const QString& optionsFile) {
    DriverLimits limits;
    // A missing file is not opened and gives all defaults without warnings.
    if (!QFileInfo::exists(optionsFile)) {
        return limits;
    }
    const IniFile ini(optionsFile);
    limits.objectsPerClient = static_cast<int>(
        positive(ini, QStringLiteral("ObjectsPerClient"), kDefaultObjectsPerClient, 1 << 20));
    // Both caps are 1 << 20, that is 1048576. The MiB value is a qint64 before it is multiplied:
    // CaptureFileMiB=16 gives 16777216 bytes, and the largest, 2^40 bytes, fits.
    limits.captureFileBytes =
        positive(ini, QStringLiteral("CaptureFileMiB"), kDefaultCaptureFileMiB, 1 << 20) * 1024 *
        1024;
    return limits;
}

DriverLimits ReadDriverLimits() {
    return ReadDriverLimits(ExePath() + QStringLiteral("Options.Ini"));
}

} // namespace vnt
