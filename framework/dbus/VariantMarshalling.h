#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QVariant>

namespace vnt {

// Bounds on one parameter list as it arrives. A host sends a flat list of some dozens of entries
// (a points list some thousands); the bounds are far above that, and keep what one message can
// make the driver build and walk finite.
//  - depth: containers (variant, array, structure, map) around any value, the outer variant
//    included. A usable list needs three (v, av, v); the bus itself carries up to 64.
//  - entries: values inside containers, nested ones included: each element of an array, each
//    field of a structure, each key and each value of a map, each string of a string list.
//  - text: characters of all strings (UTF-16 code units) plus bytes of all byte arrays; 16 Mi,
//    16 MiB of plain text.
inline constexpr int kMaxParamDepth = 32;
inline constexpr qsizetype kMaxParamEntries = 65536;
inline constexpr qsizetype kMaxParamText = qsizetype{16} * 1024 * 1024;

// Why a parameter list was refused.
enum class ParamsRefusal { None, TooDeep, TooManyEntries, TooMuchText };

// What the refusal means, for the log (never the values themselves).
QString ParamsRefusalText(ParamsRefusal refusal);

// A parameter list as it arrives in a D-Bus variant, turned into the framework's form: a
// QStringList, a QVariantList of plain values, or one plain value. An element that is itself a
// structure, a map or a nested list becomes a nested QVariantList (or QStringList), which the
// parameter-list helpers refuse as "does not convert to text".
//
// A list past one of the bounds above is read no further and refused as a whole: the result is
// a list whose only element is a nested list, so the operation answers false /
// COMMANDSTATUS=FALSE exactly as for any element that does not convert to text. The argument is
// always left consumed, whatever its shape. When refusal is given, it says which bound (None when
// the list was taken).
QVariant ParamsFromDBus(const QVariant& argument, ParamsRefusal* refusal = nullptr);

// A result list in the D-Bus form the hosts expect: `as` for short and exception replies,
// `av` of strings (and byte arrays) for success replies, `ay` for a bare byte array.
QDBusVariant ResultToDBus(const QVariant& result);

} // namespace vnt
