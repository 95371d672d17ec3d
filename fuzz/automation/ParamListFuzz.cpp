// Fuzzes the parameter-list helpers and the automation object with lists built from raw bytes.
// The bytes are split at NUL into elements; the first byte of each element picks its variant
// type (text, integer, real, boolean, bytes, nested list), as hosts can send any of them.
#include "ComDriverCommon.h"
#include "DriverProfile.h"
#include "VntDeviceDriver.h"

#include <QStringList>
#include <cstdint>
#include <cstdlib>

using namespace vnt;

namespace {

class NoWindowHost : public IDriverHost {
public:
    ISiteWindow* FindOrCreateSiteWindow(const TSite&) override { return nullptr; }
    int FirstFreeServerIndex() const override { return 0; }
    bool isMainWindowVisible() const override { return false; }
    void setMainWindowVisible(bool) override {}
    void addToSiteDatabase(const TSite&) override {}
};

QVariant element(const QByteArray& raw) {
    if (raw.isEmpty()) {
        return QString();
    }
    const QByteArray body = raw.mid(1);
    const QString text = QString::fromUtf8(body);
    switch (static_cast<unsigned char>(raw[0]) % 6) {
    case 0:
        return text;
    case 1:
        return text.toLongLong();
    case 2:
        return text.toDouble();
    case 3:
        return !body.isEmpty();
    case 4:
        return body;
    default:
        return QVariantList{text};
    }
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = input.split('\0');
    QVariantList list;
    QStringList strings;
    bool allText = true;
    for (const QByteArray& p : parts) {
        list.append(element(p));
        allText = allText && !p.isEmpty() && static_cast<unsigned char>(p[0]) % 6 == 0;
        strings.append(QString::fromUtf8(p.mid(1)));
    }

    const QString keys[] = {QStringLiteral("COMMAND"), QStringLiteral("DESCRIPTION"),
                            QStringLiteral("VERSIONCHECK"), QStringLiteral("POINT0"), QString()};
    for (const QString& key : keys) {
        QString text;
        try {
            if (FindString(list, key, text)) {
                // What was found is the rest of an element that begins with key '='.
                bool present = false;
                for (const QVariant& e : list) {
                    try {
                        present = present || ElementText(e) == key + QLatin1Char('=') + text;
                    } catch (const ParamListError&) {
                    }
                }
                check(present);
            }
            qint64 n = 0;
            double x = 0;
            bool b = false;
            FindInteger(list, key, n);
            FindReal(list, key, x);
            FindBoolean(list, key, b);
        } catch (const ParamListError&) {
            check(!allText); // only a nested list may fail to convert
        }
        // The same entries as a string list give the same answer as text elements.
        if (allText) {
            QString a;
            QString c;
            check(FindString(list, key, a) == FindString(QVariant(strings), key, c) && a == c);
        }
    }

    // The automation object answers every shape without failing.
    NoWindowHost host;
    for (DriverKind kind : {DriverKind::ModBus, DriverKind::LonWorks, DriverKind::Lighting}) {
        TVntDeviceDriver driver(DriverProfile::of(kind), host);
        driver.SetOptions(list);
        driver.SetOptions(QVariant(QStringList{QStringLiteral("VERSIONCHECK=1.7")}));
        check(!driver.OpenSite(list));
        const QVariant reply = driver.ExecuteCommand(list);
        check(reply.toStringList().value(0) == QStringLiteral("COMMANDSTATUS=FALSE"));
        check(driver.SendPointsList(list).toStringList().size() == 3);
        check(driver.CloseSite(list));
    }
    return 0;
}
