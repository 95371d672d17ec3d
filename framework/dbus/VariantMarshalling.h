#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QVariant>

namespace vnt {

// A parameter list as it arrives in a D-Bus variant, turned into the framework's form: a
// QStringList, a QVariantList of plain values, or one plain value. An element that is itself a
// structure, a map or a nested list becomes a nested QVariantList, which the parameter-list
// helpers refuse as "does not convert to text".
QVariant ParamsFromDBus(const QVariant& argument);

// A result list in the D-Bus form the hosts expect: `as` for short and exception replies,
// `av` of strings (and byte arrays) for success replies, `ay` for a bare byte array.
QDBusVariant ResultToDBus(const QVariant& result);

} // namespace vnt
