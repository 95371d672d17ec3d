#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace vnt {

// COM numbers as the sites give them map to device files. The program installs the mapping
// of the [Ports] section of its Options.Ini (COM3=/dev/ttyUSB0) at start-up; a number without
// an entry is /dev/ttyS<n-1>. A host never names a device path itself, so nothing it sends
// becomes a path.
//
// A number that has an entry uses that entry or nothing: an entry that is empty or not an
// absolute path makes the port fail to open (with the reason), it never falls back to
// /dev/ttyS<n-1>, which would be some other line.

// What the map says about one COM number: nullopt when it has no entry, otherwise the entry
// as written (trimmed), usable or not.
using TComportResolver = std::function<std::optional<QString>(int comNumber)>;

// How one COM number resolves.
struct TComportTarget {
    // The device file to open; empty when there is none (n < 1, or an unusable entry).
    QString path;
    // True when the map has an entry for the number.
    bool mapped = false;
    // Why an entry is unusable, e.g. the [Ports] entry "ttyUSB0" is not an absolute device
    // path; empty when the entry is usable or there is none.
    QString problem;
};

TComportTarget ResolveComport(int comNumber);
// The device file for COM number n; empty for n < 1 and for an unusable entry.
QString ComportDevice(int comNumber);
// Installs a resolver (nullptr: no entries, every number is /dev/ttyS<n-1>).
void SetComportResolver(TComportResolver resolver);
// Installs a fixed table (COM number -> entry as written).
void SetComportMap(std::map<int, QString> map);
// Reads the [Ports] section of an INI file (COMn=path lines) into a table; a missing file
// gives an empty table. Every key COM<n> with n >= 1 is kept with its value as written (the
// first of a number wins), usable or not: ResolveComport judges it.
std::map<int, QString> ReadComportMap(const QString& iniPath);
// Installs the table of programFolder + "Options.Ini" (the program folder, ending in '/').
void LoadComportMapFromOptions(const QString& programFolder);

} // namespace vnt
