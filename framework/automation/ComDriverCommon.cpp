/*
 * Reads and builds KEY=VALUE parameter lists that arrive as a QVariant holding a string list, a
 * variant list or one value. The readers turn elements into text through ElementText, which throws
 * ParamListError for an element it cannot render. FindString finds the first matching entry, and
 * the typed readers and the Or forms convert its value. ParamIndex hashes the same entries once,
 * so that many keys can be looked up.
 */
#include "ComDriverCommon.h"

#include <QByteArray>
#include <QStringList>
#include <cmath>

namespace vnt {

namespace {

bool isList(const QVariant& v) {
    const int type = v.metaType().id();
    return type == QMetaType::QStringList || type == QMetaType::QVariantList;
}

} // namespace

QString ElementText(const QVariant& element) {
    switch (element.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::QString:
        return element.toString();
    case QMetaType::Bool:
        return element.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QByteArray:
        return QString::fromLatin1(element.toByteArray());
    case QMetaType::Double:
    case QMetaType::Float:
        // Uses fifteen significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
        return QString::number(element.toDouble(), 'g', 15);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
        return element.toString();
    default:
        break;
    }
    // Other types are accepted when QVariant can turn them into text. Lists are refused even where
    // such a conversion exists, so a nested list throws.
    if (element.canConvert<QString>() && !isList(element)) {
        return element.toString();
    }
    throw ParamListError("parameter list element does not convert to text");
}

qsizetype ParamCount(const QVariant& list) {
    switch (list.metaType().id()) {
    case QMetaType::UnknownType:
        return 0;
    case QMetaType::QStringList:
        return list.toStringList().size();
    case QMetaType::QVariantList:
        return list.toList().size();
    default:
        return 1;
    }
}

QString BuildStringEntry(const QString& key, const QString& text) {
    return key + QLatin1Char('=') + text;
}

QString BuildIntegerEntry(const QString& key, qint64 n) {
    return key + QLatin1Char('=') + QString::number(n);
}

QString BuildBooleanEntry(const QString& key, bool b) {
    return key + (b ? QStringLiteral("=TRUE") : QStringLiteral("=FALSE"));
}

bool FindString(const QVariant& list, const QString& key, QString& text) {
    text.clear();
    // The '=' in the prefix keeps apart keys that start alike: POINT1 does not match "POINT10=5".
    const QString prefix = key + QLatin1Char('=');
    auto match = [&](const QString& entry) {
        if (entry.startsWith(prefix)) {
            text = entry.mid(prefix.size());
            return true;
        }
        return false;
    };
    switch (list.metaType().id()) {
    case QMetaType::UnknownType:
        return false;
    case QMetaType::QStringList: {
        for (const QString& entry : list.toStringList()) {
            if (match(entry)) {
                return true;
            }
        }
        return false;
    }
    case QMetaType::QVariantList: {
        const QVariantList elements = list.toList();
        // Elements are converted one by one until a match. An unconvertible element after the
        // match is never read, while one before it throws.
        for (const QVariant& element : elements) {
            if (match(ElementText(element))) {
                return true;
            }
        }
        return false;
    }
    default:
        return match(ElementText(list));
    }
}

bool FindInteger(const QVariant& list, const QString& key, qint64& n) {
    n = 0;
    QString text;
    if (!FindString(list, key, text)) {
        return false;
    }
    bool ok = false;
    // Decimal only, after trimming: " 42 " gives 42, while "0x10" or "1.5" fail and leave n at 0.
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok) {
        return false;
    }
    n = value;
    return true;
}

bool FindBoolean(const QVariant& list, const QString& key, bool& b) {
    QString text;
    const bool found = FindString(list, key, text);
    // The comparison is case-sensitive: "true" or "1" count as found with b false, so BooleanOr
    // returns false rather than the fallback.
    b = found && text == QStringLiteral("TRUE");
    return found;
}

bool FindReal(const QVariant& list, const QString& key, double& x) {
    x = 0.0;
    QString text;
    if (!FindString(list, key, text)) {
        return false;
    }
    text = text.trimmed();
    bool ok = false;
    double value = text.toDouble(&ok);
    if (!ok) {
        QString swapped = text;
        // The value is retried with the comma taken as the decimal point, so "3,5" gives 3.5.
        // Non-finite results such as "inf" are refused below.
        swapped.replace(QLatin1Char(','), QLatin1Char('.'));
        value = swapped.toDouble(&ok);
    }
    if (!ok || !std::isfinite(value)) {
        return false;
    }
    x = value;
    return true;
}

ParamIndex::ParamIndex(const QVariant& list) {
    // Entries without '=' are skipped, and the key is everything before the first '='.
    auto add = [this](const QString& entry) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            const QString key = entry.left(eq);
            // Keeping the first occurrence matches FindString, which stops at its first match.
            if (!values_.contains(key)) { // the first occurrence wins
                values_.insert(key, entry.mid(eq + 1));
            }
        }
    };
    switch (list.metaType().id()) {
    case QMetaType::UnknownType:
        break;
    case QMetaType::QStringList:
        for (const QString& entry : list.toStringList()) {
            add(entry);
        }
        break;
    case QMetaType::QVariantList:
        // Every element is converted here, so an unconvertible element anywhere in the list makes
        // the constructor throw ParamListError.
        for (const QVariant& element : list.toList()) {
            add(ElementText(element));
        }
        break;
    default:
        add(ElementText(list));
        break;
    }
}

bool ParamIndex::find(const QString& key, QString& text) const {
    const auto it = values_.constFind(key);
    text = it == values_.constEnd() ? QString() : *it;
    return it != values_.constEnd();
}

QString StringOr(const QVariant& list, const QString& key, const QString& fallback) {
    QString text;
    return FindString(list, key, text) ? text : fallback;
}

qint64 IntegerOr(const QVariant& list, const QString& key, qint64 fallback) {
    // A value that does not convert reads as if the key were absent.
    qint64 n = 0;
    return FindInteger(list, key, n) ? n : fallback;
}

bool BooleanOr(const QVariant& list, const QString& key, bool fallback) {
    bool b = false;
    return FindBoolean(list, key, b) ? b : fallback;
}

QStringList BraceFields(const QString& text) {
    QStringList fields;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), from);
        if (open < 0) {
            break;
        }
        // Text between fields is skipped and braces do not nest: "{a{b}}x{c}" gives "a{b" and "c".
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0) {
            break;
        }
        fields.append(text.mid(open + 1, close - open - 1));
        from = close + 1;
    }
    return fields;
}

} // namespace vnt
