#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace vnt {

// The binary component image ("TPF0" property stream) in which the site file and the watch files
// keep their records: signature "TPF0", class name, object name, the properties (name, value
// type, value), an end byte for the properties and one for the (absent) child objects.
//
// Strings are 8-bit text of the workstation's Windows code page; they are mapped to Latin-1 here,
// which gives every byte a character and back, so a record written by a Windows build reads and
// rewrites byte for byte. A text holding characters beyond Latin-1 is written as a UTF-8 string
// (value type 20) so that nothing is lost.
namespace pstream {

enum ValueType : quint8 {
    vaNull = 0,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaString = 6,
    vaFalse = 8,
    vaTrue = 9,
    vaLString = 12,
    vaUtf8String = 20,
};

struct Value {
    enum class Kind { Integer, Boolean, String };
    Kind kind = Kind::Integer;
    qint32 integer = 0;
    bool boolean = false;
    QString text;
};

struct Property {
    QByteArray name;
    Value value;
};

// One object image as read.
struct Component {
    QByteArray className;
    QByteArray objectName;
    std::vector<Property> properties;
};

// A bounded read cursor: reads never go past `end`; a read that would fails and leaves the
// cursor where it was.
struct Cursor {
    const uchar* pos = nullptr;
    const uchar* end = nullptr;

    explicit Cursor(QByteArrayView data)
        : pos(reinterpret_cast<const uchar*>(data.data())), end(pos + data.size()) {}
    qsizetype remaining() const { return end - pos; }
    bool readByte(quint8& out);
    bool readBytes(qsizetype n, QByteArray& out);
    bool readLE(int width, quint32& out);
};

// Reads one object image at the start of `data`; `consumed` (when given) receives its length so
// that images following one another in one stream can be read in turn. Nothing on any fault:
// truncation, a bad signature, an unknown value type, or a nested child object.
std::optional<Component> ReadComponent(QByteArrayView data, qsizetype* consumed = nullptr);

// Writes one object image: begin, the properties in order, finish.
class Writer {
public:
    Writer(const QByteArray& className, const QByteArray& objectName = {});
    // The smallest of types 2, 3 and 4 that holds the value.
    void writeInteger(const QByteArray& name, qint32 value);
    // Type 9 for true, 8 for false.
    void writeBoolean(const QByteArray& name, bool value);
    // Type 6 below 256 bytes, else 12; type 20 (UTF-8) for text beyond Latin-1.
    void writeString(const QByteArray& name, const QString& value);
    // Ends the image and answers it.
    QByteArray finish();

private:
    void writeName(const QByteArray& name);
    QByteArray out_;
};

} // namespace pstream
} // namespace vnt
