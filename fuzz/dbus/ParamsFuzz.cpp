// Fuzzes the reading of parameter lists as they arrive over D-Bus. The bytes build a value the
// way a host could send it (strings, numbers, byte arrays, string lists, arrays of variants,
// maps, structures, variants in variants, and long or many-entried ones to press on the bounds);
// it crosses a real peer-to-peer connection inside this process, so that the driver side sees
// it exactly as libdbus and Qt demarshal it, and ParamsFromDBus reads it there.
//
// Alongside, the builder works out what the reader must make of it: the containers, entries and
// text it counts, so whether the list is refused, and when it is taken, the very list.
//
// Grammar: one node is one opcode byte (taken modulo 12) and its operands; bytes past the end
// read as zero.
//   0 text        len, len bytes (a zero byte reads as '0')
//   1 long text   n: n * 4096 characters 'x' (while the whole stays under the build budget)
//   2 int32       4 bytes
//   3 double      2 bytes, as a whole number
//   4 boolean     1 byte
//   5 bytes       len, len bytes
//   6 strings     n, then n texts of len, bytes
//   7 many        hi, lo: (hi * 256 + lo) * 2 strings "K<i>=<i>"
//   8 array       n (modulo 8) nodes, as `av`; n of 7 means: one node, repeated (next byte) * 300
//   9 map         n (modulo 4) pairs: a text key and a node, as `a{sv}`
//  10 structure   a text and a node, as `(sv)`; or with a leading byte 255, a variant in a variant
//  11 plain arrays k (1 + k modulo 2 arrays), n (modulo 4) nodes: `aav` or `aaav` around them
#include "ComDriverCommon.h"
#include "VariantMarshalling.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <map>

using namespace vnt;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The driver's side of the connection: every method call is one parameter list.
class Reader final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        params = ParamsFromDBus(message.arguments().value(0));
        read = true;
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    bool read = false;
    ParamsRead params;
};

struct Peers {
    Peers() {
        qDBusRegisterMetaType<QList<QVariantList>>();
        qDBusRegisterMetaType<QList<QList<QVariantList>>>();
        server = new QDBusServer(QStringLiteral("unix:tmpdir=/tmp"));
        QObject::connect(server, &QDBusServer::newConnection, [this](const QDBusConnection& c) {
            driverSide = c;
            driverSide.registerVirtualObject(QStringLiteral("/params"), &reader);
            accepted = true;
        });
        connect();
    }
    void connect() {
        accepted = false;
        const QString name = QStringLiteral("fuzz%1").arg(++connections);
        client = QDBusConnection::connectToPeer(server->address(), name);
        while (!accepted && client.isConnected()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        check(accepted);
    }

    QDBusServer* server = nullptr;
    QDBusConnection client{QString()};
    QDBusConnection driverSide{QString()};
    Reader reader;
    bool accepted = false;
    int connections = 0;
};

Peers& peers() {
    static int argc = 1;
    static char name[] = "fuzz_dbus_params";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static Peers* p = new Peers;
    (void)app;
    return *p;
}

class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool atEnd() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A value to send, what the reader must make of it, and what it counts.
struct Node {
    QVariant wire;
    QVariant expected;
    int height = 0;        // containers on the deepest path through it, itself included
    qsizetype entries = 0; // values inside it
    qsizetype text = 0;    // characters and bytes in it
};

QVariant notText() {
    return QVariant::fromValue(ParamNotText{});
}

// Containers on the wire stay within what the bus accepts (64); the reader's own bound is 32.
// A container is built only with room for itself, its variants and a string list below it.
constexpr int kWireDepthBudget = 64;
// What one input may build in all: past the bounds, short of the bus's message size.
constexpr qsizetype kTextBudget = kMaxParamText + 4 * 1024 * 1024;
constexpr qsizetype kEntryBudget = 3 * kMaxParamEntries;

class Builder {
public:
    explicit Builder(Cursor& in) : in_(in) {}

    Node node(int wireDepth) {
        const int op = in_.byte() % 12;
        if (op >= 8 && wireDepth + 5 > kWireDepthBudget) {
            return scalar(QVariant(op));
        }
        switch (op) {
        case 0:
            return string(shortText());
        case 1: {
            const qsizetype n = qsizetype{in_.byte()} * 4096;
            return string(textLeft(n) ? QString(n, QLatin1Char('x')) : QString());
        }
        case 2: {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
                v = (v << 8) | in_.byte();
            }
            return scalar(QVariant(static_cast<qint32>(v)));
        }
        case 3: {
            const auto hi = static_cast<std::uint16_t>(in_.byte() << 8);
            return scalar(QVariant(static_cast<double>(static_cast<qint16>(hi | in_.byte()))));
        }
        case 4:
            return scalar(QVariant((in_.byte() & 1) != 0));
        case 5: {
            QByteArray bytes;
            for (int n = in_.byte(); n > 0; --n) {
                bytes.append(static_cast<char>(in_.byte()));
            }
            text_ += bytes.size();
            return {bytes, bytes, 0, 0, bytes.size()};
        }
        case 6: {
            QStringList l;
            for (int n = in_.byte(); n > 0; --n) {
                l.append(shortText());
            }
            return strings(l);
        }
        case 7: {
            const int hi = in_.byte();
            qsizetype n = (qsizetype{hi} * 256 + in_.byte()) * 2;
            n = entriesLeft(n) ? n : 0;
            QStringList l;
            l.reserve(n);
            for (qsizetype i = 0; i < n; ++i) {
                const QString s = QStringLiteral("K%1=%1").arg(i);
                text_ += s.size();
                l.append(s);
            }
            return strings(l, false);
        }
        case 8:
            return array(wireDepth);
        case 9:
            return map(wireDepth);
        case 10:
            return in_.byte() == 255 ? variant(wireDepth) : structure(wireDepth);
        default:
            return plainArrays(wireDepth);
        }
    }

private:
    bool textLeft(qsizetype n) const { return text_ + n <= kTextBudget; }
    bool entriesLeft(qsizetype n) const { return entries_ + n <= kEntryBudget; }

    QString shortText() {
        QByteArray raw;
        for (int n = in_.byte(); n > 0; --n) {
            const char c = static_cast<char>(in_.byte());
            raw.append(c == 0 ? '0' : c);
        }
        return QString::fromLatin1(raw);
    }

    Node scalar(const QVariant& v) { return {v, v, 0, 0, 0}; }

    Node string(const QString& s) {
        text_ += s.size();
        return {s, s, 0, 0, s.size()};
    }

    Node strings(const QStringList& l, bool countText = true) {
        qsizetype chars = 0;
        for (const QString& s : l) {
            chars += s.size();
        }
        if (countText) {
            text_ += chars;
        }
        entries_ += l.size();
        return {l, l, 0, l.size(), chars};
    }

    // `av`: the array, and a variant around each element.
    Node array(int wireDepth) {
        int n = in_.byte() % 8;
        int repeat = 1;
        if (n == 7) {
            n = 1;
            repeat = in_.byte() * 300;
        }
        Node out{QVariantList{}, QVariantList{}, 1, 0, 0};
        QVariantList wire;
        QVariantList expected;
        for (int i = 0; i < n && !in_.atEnd(); ++i) {
            const Node child = node(wireDepth + 2);
            for (int r = 0;
                 r < repeat && entriesLeft(1 + child.entries) && textLeft(r == 0 ? 0 : child.text);
                 ++r) {
                wire.append(child.wire);
                expected.append(child.expected);
                out.height = std::max(out.height, 2 + child.height);
                out.entries += 1 + child.entries;
                out.text += child.text;
                entries_ += 1 + (r == 0 ? 0 : child.entries);
                text_ += r == 0 ? 0 : child.text;
            }
        }
        out.wire = wire;
        out.expected = expected;
        return out;
    }

    // `a{sv}`: the map, and a variant around each value (the entries are not counted).
    Node map(int wireDepth) {
        std::map<QString, Node> pairs;
        for (int n = in_.byte() % 4; n > 0 && !in_.atEnd(); --n) {
            const QString key = shortText();
            pairs[key] = node(wireDepth + 3);
        }
        Node out{QVariant(), notText(), 1, 0, 0};
        QVariantMap wire;
        for (const auto& [key, value] : pairs) {
            wire.insert(key, value.wire);
            out.height = std::max(out.height, 2 + value.height);
            out.entries += 2 + value.entries;
            out.text += key.size() + value.text;
        }
        entries_ += 2 * static_cast<qsizetype>(pairs.size());
        out.wire = wire;
        return out;
    }

    // `(sv)`: the structure, and a variant around its second field.
    Node structure(int wireDepth) {
        const QString name = shortText();
        const Node child = node(wireDepth + 2);
        QDBusArgument arg;
        arg.beginStructure();
        arg << name << QDBusVariant(child.wire);
        arg.endStructure();
        entries_ += 2;
        text_ += name.size();
        return {QVariant::fromValue(arg), notText(), 2 + child.height, 2 + child.entries,
                name.size() + child.text};
    }

    // One or two arrays around an `av`: no variant between them.
    Node plainArrays(int wireDepth) {
        const int extra = 1 + in_.byte() % 2;
        QVariantList wire;
        QVariantList expected;
        Node out{QVariant(), QVariant(), extra + 1, extra, 0};
        for (int n = in_.byte() % 4; n > 0 && !in_.atEnd(); --n) {
            const Node child = node(wireDepth + extra + 2);
            wire.append(child.wire);
            expected.append(child.expected);
            out.height = std::max(out.height, extra + 2 + child.height);
            out.entries += 1 + child.entries;
            out.text += child.text;
            entries_ += 1;
        }
        entries_ += extra;
        if (extra == 1) {
            out.wire = QVariant::fromValue(QList<QVariantList>{wire});
            out.expected = QVariantList{QVariant(expected)};
        } else {
            out.wire = QVariant::fromValue(QList<QList<QVariantList>>{{wire}});
            // Spelled out: a braced list of one list is that list itself to some compilers.
            out.expected = QVariantList{QVariant(QVariantList{QVariant(expected)})};
        }
        return out;
    }

    // A variant holding a variant.
    Node variant(int wireDepth) {
        const Node child = node(wireDepth + 1);
        return {QVariant::fromValue(QDBusVariant(child.wire)), child.expected, 1 + child.height,
                child.entries, child.text};
    }

    Cursor& in_;
    qsizetype text_ = 0;    // built so far, for the budget
    qsizetype entries_ = 0; // built so far, for the budget
};

// Nothing of D-Bus is left in what the reader gives.
bool plain(const QVariant& v) {
    const QMetaType type = v.metaType();
    if (type == QMetaType::fromType<QDBusVariant>() ||
        type == QMetaType::fromType<QDBusArgument>()) {
        return false;
    }
    if (type.id() == QMetaType::QVariantList) {
        for (const QVariant& e : v.toList()) {
            if (!plain(e)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Peers& p = peers();
    Cursor in(data, size);
    Builder builder(in);
    const Node root = builder.node(1);

    QDBusMessage call =
        QDBusMessage::createMethodCall(QString(), QStringLiteral("/params"),
                                       QStringLiteral("com.vantrel.Fuzz"), QStringLiteral("Read"));
    call.setArguments({QVariant::fromValue(QDBusVariant(root.wire))});
    p.reader.read = false;
    const QDBusMessage reply = p.client.call(call, QDBus::BlockWithGui);
    check(reply.type() == QDBusMessage::ReplyMessage);
    check(p.reader.read);

    // The outer variant is a container too.
    const bool refused = 1 + root.height > kMaxParamDepth || root.entries > kMaxParamEntries ||
                         root.text > kMaxParamText;
    check(p.reader.params.refused() == refused);
    // A refused list carries no list at all; a taken one always does.
    check(p.reader.params.params.has_value() == !refused);
    if (!refused) {
        check(plain(*p.reader.params.params));
        check(*p.reader.params.params == root.expected);
    }
    p.reader.params = ParamsRead();
    return 0;
}
