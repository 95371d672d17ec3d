#include "VariantMarshalling.h"

#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QStringList>

namespace vnt {

namespace {

QVariant notText() {
    return QVariant::fromValue(ParamNotText{});
}

// Reads one parameter list, counting against the bounds as it goes. Every read of a container
// is paired with its end, and every value of a D-Bus argument is stepped over whether it is
// read or not, so the reader always leaves the argument consumed. Each element read counts as
// an entry, so no loop runs past kMaxParamEntries rounds whatever the message holds.
class Reader {
public:
    QVariant value(const QVariant& v, int depth);
    ParamsRefusal refusal() const { return refusal_; }
    qsizetype entries() const { return entries_; }

private:
    QVariant argument(const QDBusArgument& arg, int depth);
    QVariant list(const QVariantList& elements, int depth);
    // False, and the list refused, when a container at this depth is one too many.
    bool enter(int depth);
    // Counts entries and text; false once the list is refused.
    bool take(qsizetype entries, qsizetype text);
    bool refused() const { return refusal_ != ParamsRefusal::None; }
    void refuse(ParamsRefusal why) {
        if (!refused()) {
            refusal_ = why;
        }
    }

    ParamsRefusal refusal_ = ParamsRefusal::None;
    qsizetype entries_ = 0;
    qsizetype text_ = 0;
};

bool Reader::enter(int depth) {
    if (depth >= kMaxParamDepth) {
        refuse(ParamsRefusal::TooDeep);
    }
    return !refused();
}

bool Reader::take(qsizetype entries, qsizetype text) {
    if (refused()) {
        return false;
    }
    entries_ += entries;
    text_ += text;
    if (entries_ > kMaxParamEntries) {
        refuse(ParamsRefusal::TooManyEntries);
    } else if (text_ > kMaxParamText) {
        refuse(ParamsRefusal::TooMuchText);
    }
    return !refused();
}

QVariant Reader::value(const QVariant& v, int depth) {
    const QMetaType type = v.metaType();
    if (type == QMetaType::fromType<QDBusVariant>()) {
        if (!enter(depth)) {
            return {};
        }
        return value(v.value<QDBusVariant>().variant(), depth + 1);
    }
    if (type == QMetaType::fromType<QDBusArgument>()) {
        return argument(v.value<QDBusArgument>(), depth);
    }
    if (type == QMetaType::fromType<QDBusObjectPath>()) {
        const QString path = v.value<QDBusObjectPath>().path();
        take(0, path.size());
        return path;
    }
    if (type == QMetaType::fromType<QDBusSignature>()) {
        const QString signature = v.value<QDBusSignature>().signature();
        take(0, signature.size());
        return signature;
    }
    switch (type.id()) {
    case QMetaType::QString:
        take(0, v.toString().size());
        break;
    case QMetaType::QByteArray:
        take(0, v.toByteArray().size());
        break;
    case QMetaType::QStringList: {
        const QStringList strings = v.toStringList();
        qsizetype chars = 0;
        for (const QString& s : strings) {
            chars += s.size();
        }
        take(strings.size(), chars);
        break;
    }
    case QMetaType::QVariantList:
        // A caller on the driver's own connection hands its list over as it is.
        return list(v.toList(), depth);
    default:
        break;
    }
    return v;
}

QVariant Reader::list(const QVariantList& elements, int depth) {
    QVariantList out;
    if (enter(depth)) {
        for (const QVariant& element : elements) {
            if (!take(1, 0)) {
                break;
            }
            out.append(value(element, depth + 1));
        }
    }
    return out;
}

// Reads the one complete value at the argument's position and steps past it, whatever it is and
// whatever the bounds say. Ending a container also steps over its unread rest.
QVariant Reader::argument(const QDBusArgument& arg, int depth) {
    switch (arg.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        // One basic value, a whole string list or byte array, or one variant.
        return value(arg.asVariant(), depth);
    case QDBusArgument::ArrayType: {
        QVariantList out;
        const bool open = enter(depth);
        arg.beginArray();
        while (open && !arg.atEnd() && take(1, 0)) {
            out.append(argument(arg, depth + 1));
        }
        arg.endArray();
        return out;
    }
    case QDBusArgument::StructureType: {
        const bool open = enter(depth);
        arg.beginStructure();
        while (open && !arg.atEnd() && take(1, 0)) {
            argument(arg, depth + 1);
        }
        arg.endStructure();
        return notText();
    }
    case QDBusArgument::MapType: {
        const bool open = enter(depth);
        arg.beginMap();
        while (open && !arg.atEnd() && take(2, 0)) {
            arg.beginMapEntry();
            argument(arg, depth + 1);
            if (!refused()) {
                argument(arg, depth + 1);
            }
            arg.endMapEntry();
        }
        arg.endMap();
        return notText();
    }
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    // A value of a kind not read here (a file descriptor on a connection without descriptor
    // passing): stepped over.
    arg.asVariant();
    return notText();
}

} // namespace

QString ParamsRefusalText(ParamsRefusal refusal) {
    switch (refusal) {
    case ParamsRefusal::None:
        break;
    case ParamsRefusal::TooDeep:
        return QStringLiteral("nested deeper than %1 containers").arg(kMaxParamDepth);
    case ParamsRefusal::TooManyEntries:
        return QStringLiteral("more than %1 entries").arg(kMaxParamEntries);
    case ParamsRefusal::TooMuchText:
        return QStringLiteral("more than %1 characters of text").arg(kMaxParamText);
    }
    return {};
}

ParamsRead ParamsFromDBus(const QVariant& argument) {
    Reader reader;
    QVariant params = reader.value(argument, 0);
    if (reader.refusal() != ParamsRefusal::None) {
        return {std::nullopt, reader.refusal(), reader.entries()};
    }
    return {std::move(params), ParamsRefusal::None, reader.entries()};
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
