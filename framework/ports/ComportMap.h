#pragma once

#include <QString>
#include <functional>
#include <map>

namespace vnt {

// COM numbers as the sites give them map to device files. The program installs the mapping
// of the [Ports] section of its Options.Ini (COM3=/dev/ttyUSB0) at start-up; a number without
// an entry is /dev/ttyS<n-1>. A host never names a device path itself, so nothing it sends
// becomes a path.
using TComportResolver = std::function<QString(int comNumber)>;

// The device file for COM number n (empty for n < 1).
QString ComportDevice(int comNumber);
// Installs a resolver; an empty result from it falls back to /dev/ttyS<n-1>.
void SetComportResolver(TComportResolver resolver);
// Installs a fixed table (COM number -> device path).
void SetComportMap(std::map<int, QString> map);
// Reads the [Ports] section of an INI file (COMn=path lines) into a table; a missing file
// gives an empty table.
std::map<int, QString> ReadComportMap(const QString& iniPath);
// Installs the table of programFolder + "Options.Ini" (the program folder, ending in '/').
void LoadComportMapFromOptions(const QString& programFolder);

} // namespace vnt
