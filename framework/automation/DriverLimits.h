#pragma once

#include <QString>
#include <QtGlobal>

namespace vnt {

// How much one host may make a driver hold. Both are kept in [Limits] of the program folder's
// Options.Ini and read when they are needed:
//   ObjectsPerClient=64   automation objects one bus connection may hold at a time
//   CaptureFileMiB=64     size of one capture file, in MiB
// A missing entry, or one that is not a whole number of at least 1, gives the default.
inline constexpr int kDefaultObjectsPerClient = 64;
inline constexpr int kDefaultCaptureFileMiB = 64;

struct DriverLimits {
    int objectsPerClient = kDefaultObjectsPerClient;
    qint64 captureFileBytes = qint64{kDefaultCaptureFileMiB} * 1024 * 1024;
};

// The limits as `optionsFile` gives them (defaults for a missing file).
DriverLimits ReadDriverLimits(const QString& optionsFile);
// The limits of the program folder: ExePath() + "Options.Ini".
DriverLimits ReadDriverLimits();

} // namespace vnt
