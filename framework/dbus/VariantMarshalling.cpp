#include "VariantMarshalling.h"

#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QStringList>

namespace vnt {

namespace {

constexpr int kMaxDepth = 64;

QVariant unwrap(const QVariant& v, int depth);

QVariant fromArgument(const QDBusArgument& arg, int depth) {
    if (depth > kMaxDepth) {
        return QVariantList{QVariantList{}};
    }
    switch (arg.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        return unwrap(arg.asVariant(), depth + 1);
    case QDBusArgument::ArrayType: {
        QVariantList list;
        arg.beginArray();
        while (!arg.atEnd()) {
            list.append(fromArgument(arg, depth + 1));
        }
        arg.endArray();
        return list;
    }
    case QDBusArgument::StructureType: {
        arg.beginStructure();
        while (!arg.atEnd()) {
            fromArgument(arg, depth + 1);
        }
        arg.endStructure();
        return QVariantList{QVariantList{}}; // not text
    }
    case QDBusArgument::MapType: {
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            fromArgument(arg, depth + 1);
            fromArgument(arg, depth + 1);
            arg.endMapEntry();
        }
        arg.endMap();
        return QVariantList{QVariantList{}};
    }
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    return QVariantList{QVariantList{}};
}

QVariant unwrap(const QVariant& v, int depth) {
    if (v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>()) {
        return unwrap(v.value<QDBusVariant>().variant(), depth + 1);
    }
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return fromArgument(v.value<QDBusArgument>(), depth + 1);
    }
    if (v.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return v.value<QDBusObjectPath>().path();
    }
    if (v.metaType() == QMetaType::fromType<QDBusSignature>()) {
        return v.value<QDBusSignature>().signature();
    }
    return v;
}

} // namespace

QVariant ParamsFromDBus(const QVariant& argument) {
    return unwrap(argument, 0);
}

QDBusVariant ResultToDBus(const QVariant& result) {
    switch (result.metaType().id()) {
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
        return QDBusVariant(result);
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& element : result.toList()) {
            out.append(element.metaType().id() == QMetaType::QByteArray
                           ? element
                           : QVariant(element.toString()));
        }
        return QDBusVariant(QVariant(out));
    }
    default:
        return QDBusVariant(QVariant(QStringList{result.toString()}));
    }
}

} // namespace vnt
