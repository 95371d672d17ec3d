/*
 * Reads and writes the TPF0 object image that PropertyStream.h lays out. Reading goes through a
 * bounded Cursor. ReadComponent checks the signature, reads the class name and object name as
 * length-prefixed short strings, and then reads name and value pairs through readValue until it
 * meets an empty name. After that it demands a zero child-end byte. Writer appends the same layout
 * to one buffer: the constructor writes the header, each write call adds one property, and finish
 * adds the two end bytes, so finish comes last.
 */
#include "PropertyStream.h"

#include <QtEndian>

namespace vnt::pstream {

bool Cursor::readByte(quint8& out) {
    if (remaining() < 1) {
        return false;
    }
    out = *pos++;
    return true;
}

bool Cursor::readBytes(qsizetype n, QByteArray& out) {
    if (n < 0 || remaining() < n) {
        return false;
    }
    out = QByteArray(reinterpret_cast<const char*>(pos), n);
    pos += n;
    return true;
}

// Assembles the value little-endian from the last byte down, so bytes 34 12 with width 2 give
// 0x1234. Widths outside 1..4 are refused, and on failure the cursor does not move.
bool Cursor::readLE(int width, quint32& out) {
    if (width < 1 || width > 4 || remaining() < width) {
        return false;
    }
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | pos[i];
    }
    pos += width;
    out = value;
    return true;
}

namespace {

// Reads one length byte, then that many bytes. A length of 0 yields an empty array, which
// ReadComponent takes as the end of the properties.
bool readShortString(Cursor& cursor, QByteArray& out) {
    quint8 length = 0;
    return cursor.readByte(length) && cursor.readBytes(length, out);
}

// Sets only the fields of `value` that its kind uses. Any type byte not handled below, vaNull
// included, fails the whole read.
bool readValue(Cursor& cursor, Value& value) {
    quint8 type = 0;
    if (!cursor.readByte(type)) {
        return false;
    }
    quint32 raw = 0;
    QByteArray bytes;
    switch (type) {
    case vaInt8:
        if (!cursor.readLE(1, raw)) {
            return false;
        }
        value.kind = Value::Kind::Integer;
        // Sign-extends through the narrow type: raw 0xFF becomes -1, while raw 0x7F stays 127.
        value.integer = static_cast<qint8>(static_cast<quint8>(raw));
        return true;
    case vaInt16:
        if (!cursor.readLE(2, raw)) {
            return false;
        }
        value.kind = Value::Kind::Integer;
        value.integer = static_cast<qint16>(static_cast<quint16>(raw));
        return true;
    case vaInt32:
        if (!cursor.readLE(4, raw)) {
            return false;
        }
        value.kind = Value::Kind::Integer;
        value.integer = static_cast<qint32>(raw);
        return true;
    case vaFalse:
    case vaTrue:
        value.kind = Value::Kind::Boolean;
        value.boolean = type == vaTrue;
        return true;
    case vaString:
        if (!readShortString(cursor, bytes)) {
            return false;
        }
        value.kind = Value::Kind::String;
        value.text = QString::fromLatin1(bytes);
        return true;
    case vaLString:
    case vaUtf8String:
        // The length is checked against what is left before anything is allocated.
        if (!cursor.readLE(4, raw) || raw > static_cast<quint64>(cursor.remaining()) ||
            !cursor.readBytes(static_cast<qsizetype>(raw), bytes)) {
            return false;
        }
        value.kind = Value::Kind::String;
        value.text = type == vaLString ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<Component> ReadComponent(QByteArrayView data, qsizetype* consumed) {
    Cursor cursor(data);
    QByteArray signature;
    if (!cursor.readBytes(4, signature) || signature != QByteArrayLiteral("TPF0")) {
        return std::nullopt;
    }
    Component component;
    // An empty class name is refused, but an empty object name is allowed.
    if (!readShortString(cursor, component.className) || component.className.isEmpty() ||
        !readShortString(cursor, component.objectName)) {
        return std::nullopt;
    }
    for (;;) {
        Property property;
        if (!readShortString(cursor, property.name)) {
            return std::nullopt;
        }
        if (property.name.isEmpty()) {
            break; // end of properties
        }
        if (!readValue(cursor, property.value)) {
            return std::nullopt;
        }
        component.properties.push_back(std::move(property));
    }
    // The records kept in these files own no child objects.
    quint8 childEnd = 0xFF;
    // Any child object would start with a nonzero byte here, so only images without children are
    // accepted.
    if (!cursor.readByte(childEnd) || childEnd != 0) {
        return std::nullopt;
    }
    // Example: a 20-byte image at the start of a 50-byte view leaves 30 bytes, so consumed is 20
    // and the next image begins at that offset.
    if (consumed != nullptr) {
        *consumed = data.size() - cursor.remaining();
    }
    return component;
}

Writer::Writer(const QByteArray& className, const QByteArray& objectName) {
    out_ += QByteArrayLiteral("TPF0");
    // Names longer than 255 bytes are cut to 255, so that their length still fits in its one byte.
    out_ += static_cast<char>(static_cast<quint8>(qMin(className.size(), qsizetype(255))));
    out_ += className.left(255);
    out_ += static_cast<char>(static_cast<quint8>(qMin(objectName.size(), qsizetype(255))));
    out_ += objectName.left(255);
}

void Writer::writeName(const QByteArray& name) {
    const QByteArray shortName = name.left(255);
    // Property names get the same cut: a 300-byte name is written as its first 255 bytes.
    out_ += static_cast<char>(static_cast<quint8>(shortName.size()));
    out_ += shortName;
}

void Writer::writeInteger(const QByteArray& name, qint32 value) {
    writeName(name);
    char bytes[4];
    // Example: 100 takes type 2 and one byte; 200 takes type 3 with bytes C8 00; 40000 takes type
    // 4 with four bytes.
    if (value >= -128 && value <= 127) {
        out_ += static_cast<char>(vaInt8);
        out_ += static_cast<char>(static_cast<qint8>(value));
    } else if (value >= -32768 && value <= 32767) {
        out_ += static_cast<char>(vaInt16);
        qToLittleEndian(static_cast<qint16>(value), bytes);
        out_.append(bytes, 2);
    } else {
        out_ += static_cast<char>(vaInt32);
        qToLittleEndian(value, bytes);
        out_.append(bytes, 4);
    }
}

void Writer::writeBoolean(const QByteArray& name, bool value) {
    writeName(name);
    out_ += static_cast<char>(value ? vaTrue : vaFalse);
}

void Writer::writeString(const QByteArray& name, const QString& value) {
    writeName(name);
    bool latin1 = true;
    // A single character above U+00FF forces UTF-8 for the whole text: é (U+00E9) stays Latin-1,
    // but € (U+20AC) does not.
    for (const QChar c : value) {
        if (c.unicode() > 0xFF) {
            latin1 = false;
            break;
        }
    }
    const QByteArray bytes = latin1 ? value.toLatin1() : value.toUtf8();
    char length[4];
    // A Latin-1 text of 300 bytes therefore goes out as type 12 with a four-byte length. UTF-8
    // text always takes the long form, whatever its size.
    if (latin1 && bytes.size() < 256) {
        out_ += static_cast<char>(vaString);
        out_ += static_cast<char>(static_cast<quint8>(bytes.size()));
    } else {
        out_ += static_cast<char>(latin1 ? vaLString : vaUtf8String);
        qToLittleEndian(static_cast<quint32>(bytes.size()), length);
        out_.append(length, 4);
    }
    out_ += bytes;
}

QByteArray Writer::finish() {
    // These two zero bytes are what ReadComponent expects: an empty name that ends the properties,
    // then a zero child-end byte.
    out_ += '\0'; // end of properties
    out_ += '\0'; // end of child objects
    return out_;
}

} // namespace vnt::pstream
