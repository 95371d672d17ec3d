#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QVariant>
#include <optional>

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

// What reading a parameter list gave: the list, or the bound it was refused for. A refused list
// carries no list at all, so that nothing downstream can mistake it for an empty one.
struct ParamsRead {
    std::optional<QVariant> params; // empty when refused
    ParamsRefusal refusal = ParamsRefusal::None;
    qsizetype entries = 0; // entries read (up to the bound)

    bool refused() const { return refusal != ParamsRefusal::None; }
};

// An element that does not convert to text: what a structure, a map or a value of a kind not read
// here becomes. It is its own type, which converts to nothing, so the parameter-list helpers refuse
// it wherever it sits, alone or in a list.
struct ParamNotText {
    bool operator==(const ParamNotText&) const = default;
};

// A parameter list as it arrives in a D-Bus variant, turned into the framework's form: a
// QStringList, a QVariantList of plain values, or one plain value. A nested list becomes a nested
// QVariantList (or QStringList), a structure or a map a ParamNotText; the parameter-list helpers
// refuse both as "does not convert to text".
//
// A list past one of the bounds above is read no further and refused as a whole: the result holds
// no list and says which bound. The argument is always left consumed, whatever its shape.
ParamsRead ParamsFromDBus(const QVariant& argument);

// A result list in the D-Bus form the hosts expect: `as` for short and exception replies,
// `av` of strings (and byte arrays) for success replies, `ay` for a bare byte array.
QDBusVariant ResultToDBus(const QVariant& result);

} // namespace vnt
