#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

namespace vnt {

// Parameter and result lists of the automation interface.
//
// A parameter list arrives as a variant: a list whose elements convert to text (QStringList or
// QVariantList), or one value that converts to text. Each element is one entry KEY=VALUE; keys
// are upper-case words matched exactly, values are everything after the first '='.

// Raised when a parameter list holds an element that does not convert to text (a nested list,
// a structure). Every automation operation catches it and answers false or COMMANDSTATUS=FALSE.
class ParamListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of one element, as the host's variant conversion would give it.
QString ElementText(const QVariant& element);

// Number of elements (a non-list value counts as one; an invalid variant as none).
qsizetype ParamCount(const QVariant& list);

QString BuildStringEntry(const QString& key, const QString& text);
QString BuildIntegerEntry(const QString& key, qint64 n);
QString BuildBooleanEntry(const QString& key, bool b);

// The first element whose text begins with key + '='; its text after the first '='.
bool FindString(const QVariant& list, const QString& key, QString& text);
// FindString, then a decimal conversion; a value that does not convert gives false and 0.
bool FindInteger(const QVariant& list, const QString& key, qint64& n);
// Found whenever the key is present; b is true only for the exact value TRUE.
bool FindBoolean(const QVariant& list, const QString& key, bool& b);
// FindString, then a conversion with the workstation's decimal separator (a point here, and a
// comma is taken as well); a value that does not convert gives false and 0.0.
bool FindReal(const QVariant& list, const QString& key, double& x);

// A parameter list indexed once by key, for reading many keys of a long list (POINT0..POINTn):
// the same answers as FindString for keys without '=', in constant time per key.
class ParamIndex {
public:
    explicit ParamIndex(const QVariant& list);
    bool find(const QString& key, QString& text) const;

private:
    QHash<QString, QString> values_;
};

// The brace fields of a point string, in order: "{a}{b}{c}" gives a, b, c. A field whose closing
// brace is missing ends the list: a damaged entry yields fewer fields, never a field read past
// the text.
QStringList BraceFields(const QString& text);

// Convenience forms for absent-means-default reading.
QString StringOr(const QVariant& list, const QString& key, const QString& fallback = {});
qint64 IntegerOr(const QVariant& list, const QString& key, qint64 fallback = 0);
bool BooleanOr(const QVariant& list, const QString& key, bool fallback = false);

} // namespace vnt
