// The diagnostics interface on the class object, over a private bus of the test's own: sites and
// their status as JSON, traces started and stopped through the source, trace files read back
// only from the trace folder, arguments checked as the automation interface checks them.
#include "DiagnosticsBus.h"
#include "DriverBusServer.h"
#include "DriverProfile.h"
#include "PrivateBus.h"
#include "QtPrinters.h"
#include "ReleaseQueue.h"
#include "SiteWindowContract.h"
#include "Snapshot.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace vnt;
using vnt::test::PrivateBus;

namespace {

// Host handed to the server: it never yields a site window, reports index 0 and a hidden main
// window, and drops site additions, so these tests exercise only the class object's own
// interfaces.
class NoWindowHost : public IDriverHost {
public:
    ISiteWindow* FindOrCreateSiteWindow(const TSite&) override { return nullptr; }
    int FirstFreeServerIndex() const override { return 0; }
    bool isMainWindowVisible() const override { return false; }
    void setMainWindowVisible(bool) override {}
    void addToSiteDatabase(const TSite&) override {}
};

// Builds a snapshot with fixed driver, port and link Up, and counters of 12 requests, 10 answers
// and 2 timeouts (the 2 is checked over the bus); site("North", 3) gets points {1}{HR}{0},
// {1}{HR}{1}, {1}{HR}{2}, each with the same value and quality "good".
TSiteSnapshot site(const QString& name, int points = 0, const QString& value = QStringLiteral("21.5")) {
    TSiteSnapshot s;
    s.Driver = QStringLiteral("VntModBus");
    s.Site = name;
    s.Port = QStringLiteral("COM1 (/dev/ttyUSB0)");
    s.Clients = 1;
    s.State = TLinkState::Up;
    s.SinceMs = 1'800'000'000'000;
    s.TakenMs = 1'800'000'060'000;
    s.Counters.Requests = 12;
    s.Counters.Answers = 10;
    s.Counters.Timeouts = 2;
    for (int i = 0; i < points; ++i) {
        s.Points.append({QStringLiteral("{1}{HR}{%1}").arg(i), value, QStringLiteral("good"),
                         1'800'000'059'000, 1'800'000'059'000});
    }
    return s;
}

// Sites held by the test; a trace writes a few bytes into a file of the folder.
class FakeSource : public IDiagnosticsSource {
public:
    // The list GetSites and GetStatus answer from; tests change it directly between calls, as when
    // "Readonly" is appended or the list is replaced by one large site.
    QList<TSiteSnapshot> sites;
    // Ends in a slash, since paths are made by plain concatenation of folder and file name.
    QString folder;
    QString tracing; // the site traced now
    int points = 0;  // points each site has when asked for them

    // An empty name selects every site, any other name only exact matches; each snapshot is taken
    // by value, so clearing its points leaves the stored list whole, e.g. ("North", false) returns
    // one snapshot with an empty point list.
    QList<TSiteSnapshot> siteSnapshots(const QString& name, bool withPoints) const override {
        QList<TSiteSnapshot> out;
        for (TSiteSnapshot s : sites) {
            if (name.isEmpty() || s.Site == name) {
                if (!withPoints) {
                    s.Points.clear();
                }
                out.append(s);
            }
        }
        return out;
    }
    // "Readonly" fails with a message the server must pass through as the error text; any other
    // site becomes the traced one and gets a file holding "trace of <name>", 14 bytes for North,
    // which the read cases below count on.
    bool startTrace(const QString& name, QString* result) override {
        if (name == QStringLiteral("Readonly")) {
            *result = QStringLiteral("cannot write the trace");
            return false;
        }
        tracing = name;
        *result = folder + name + QStringLiteral("-20270115-080000.pcap");
        QFile f(*result);
        // A file that cannot be created fails the running test here rather than in a later read.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("trace of " + name.toUtf8());
        return true;
    }
    // Succeeds only for the site now traced and returns the same path startTrace gave; stopping
    // North with no trace running returns false, which the server reports as TraceFailed.
    bool stopTrace(const QString& name, QString* result) override {
        if (tracing != name) {
            *result = QStringLiteral("no trace runs on site \"%1\"").arg(name);
            return false;
        }
        tracing.clear();
        *result = folder + name + QStringLiteral("-20270115-080000.pcap");
        return true;
    }
};

// Each test gets its own bus daemon, temporary folder and two connections: the server answers on
// the driver side, calls go out on the client side.
class DiagnosticsOnBus : public ::testing::Test {
protected:
    // The bus must have an address before any connection is made, and the trace folder and source
    // sites are set up before the server is given the source and started.
    void SetUp() override {
        ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(dir_.isValid());
        // The trailing slash is kept, so folder_ + name forms a path inside Traces.
        folder_ = dir_.filePath(QStringLiteral("Traces/"));
        ASSERT_TRUE(QDir().mkpath(folder_));
        source_.folder = folder_;
        source_.sites = {site(QStringLiteral("North"), 3), site(QStringLiteral("South"), 2)};
        driverSide_ = bus_.connect(QStringLiteral("driver"));
        client_ = bus_.connect(QStringLiteral("client"));
        server_ = std::make_unique<DriverBusServer>(profile_, host_, driverSide_);
        server_->setDiagnostics(&source_, folder_);
        QString error;
        ASSERT_TRUE(server_->start(&error)) << error.toStdString();
    }
    // The server goes first, while the bus and both connections still live; those members are
    // destroyed only after TearDown returns, the connections before bus_, whose destructor then
    // closes them and stops the daemon.
    void TearDown() override {
        server_.reset();
        ReleaseQueue::flush();
    }

    // Addresses the profile's bus name and class object path; an empty iface sends the call
    // without an interface. BlockWithGui waits in a local event loop, which lets the server,
    // served on a connection in this same process, dispatch the call; the timeout is 120 seconds.
    QDBusMessage call(const QString& member, const QVariantList& arguments = {},
                      const QString& iface = kDiagnosticsInterface) {
        QDBusMessage m =
            QDBusMessage::createMethodCall(profile_.busName, profile_.classObjectPath, iface, member);
        m.setArguments(arguments);
        return client_.call(m, QDBus::BlockWithGui, 120000);
    }
    // Parses the first reply argument as a JSON array; an error reply or a text that is not an
    // array gives an empty array, which the size assertions then catch.
    static QJsonArray json(const QDBusMessage& reply) {
        return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    }
    void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        // An ASSERT in a void helper returns only from the helper; the calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // A reference to the shared ModBus profile, which supplies the bus name and object path for
    // every call.
    const DriverProfile& profile_ = DriverProfile::of(DriverKind::ModBus);
    PrivateBus bus_;
    QTemporaryDir dir_;
    QString folder_;
    FakeSource source_;
    NoWindowHost host_;
    // Unconnected placeholders until SetUp assigns the connections opened on the private bus.
    QDBusConnection driverSide_{QString()};
    QDBusConnection client_{QString()};
    std::unique_ptr<DriverBusServer> server_;
};

} // namespace

TEST_F(DiagnosticsOnBus, SitesAndTheirStatusAsJson) {
    // Site names come back as a string list, in the source's order.
    const QDBusMessage sites = call(QStringLiteral("GetSites"));
    ASSERT_EQ(sites.type(), QDBusMessage::ReplyMessage) << sites.errorMessage().toStdString();
    EXPECT_EQ(sites.signature(), QStringLiteral("as"));
    EXPECT_EQ(sites.arguments().value(0).toStringList(),
              (QStringList{QStringLiteral("North"), QStringLiteral("South")}));

    // Every site without points; one site with its points.
    const QDBusMessage all = call(QStringLiteral("GetStatus"), {QString(), false});
    // An empty site name with withPoints false asks for every site, stripped of points.
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    EXPECT_EQ(all.signature(), QStringLiteral("s"));
    const QJsonArray both = json(all);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[1][QStringLiteral("site")].toString(), QStringLiteral("South"));
    EXPECT_EQ(both[0][QStringLiteral("link")].toString(), QStringLiteral("up"));
    // The 2 is the timeout count that site() puts in every snapshot.
    EXPECT_EQ(both[0][QStringLiteral("counters")][QStringLiteral("timeouts")].toInt(), 2);
    EXPECT_TRUE(both[0][QStringLiteral("points")].toArray().isEmpty());

    const QJsonArray north = json(call(QStringLiteral("GetStatus"), {QStringLiteral("North"), true}));
    ASSERT_EQ(north.size(), 1);
    // The reply object equals the serializer's output for the stored snapshot, so the bus layer
    // adds and drops nothing for a site this small.
    EXPECT_EQ(north[0].toObject(), SnapshotToJson(source_.sites[0]));
    EXPECT_EQ(north[0][QStringLiteral("points")].toArray().size(), 3);
    // The truncation key appears only when points were dropped.
    EXPECT_FALSE(north[0].toObject().contains(QStringLiteral("points_truncated")));

    // The interface may be left out of the call, as with the class factory.
    EXPECT_EQ(call(QStringLiteral("GetSites"), {}, QString()).arguments().value(0).toStringList().size(),
              2);
    // The class factory is still served beside it.
    const QDBusMessage created =
        call(QStringLiteral("CreateInstance"), {}, QStringLiteral("com.vantrel.ClassFactory"));
    // Both the factory and diagnostics interfaces answer on the same object path.
    EXPECT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
}

TEST_F(DiagnosticsOnBus, UnknownSitesAndBadArgumentsAreRefused) {
    struct Case {
        const char* name;
        QString member;
        QVariantList arguments;
        QString error;
    };
    const QString noSite = QStringLiteral("com.vantrel.Error.NoSuchSite");
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString unknown = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    // The empty name means every site for GetStatus but no site at all for traces; argument types
    // must match exactly, so an int where a bool, string or 64-bit offset is expected, a missing
    // argument or an extra one is refused as InvalidArgs before the source is asked.
    const Case cases[] = {
        {"status of an unknown site", QStringLiteral("GetStatus"), {QStringLiteral("West"), false},
         noSite},
        {"trace of an unknown site", QStringLiteral("StartTrace"), {QStringLiteral("West")}, noSite},
        {"stop on an unknown site", QStringLiteral("StopTrace"), {QStringLiteral("West")}, noSite},
        {"trace of the empty site", QStringLiteral("StartTrace"), {QString()}, noSite},
        {"stop on the empty site", QStringLiteral("StopTrace"), {QString()}, noSite},
        {"stop with no trace", QStringLiteral("StopTrace"), {QStringLiteral("North")},
         QStringLiteral("com.vantrel.Error.TraceFailed")},
        {"status without withPoints", QStringLiteral("GetStatus"), {QStringLiteral("North")},
         invalid},
        {"status with a number", QStringLiteral("GetStatus"), {QStringLiteral("North"), 1}, invalid},
        {"sites with an argument", QStringLiteral("GetSites"), {QStringLiteral("North")}, invalid},
        {"trace of no site", QStringLiteral("StartTrace"), {}, invalid},
        {"trace of a number", QStringLiteral("StartTrace"), {7}, invalid},
        {"read with a 32-bit offset", QStringLiteral("ReadTrace"),
         {QStringLiteral("x.pcap"), 0, 10u}, invalid},
        {"read with no count", QStringLiteral("ReadTrace"),
         {QStringLiteral("x.pcap"), qint64(0)}, invalid},
        {"a method it has not", QStringLiteral("SetPoint"), {QStringLiteral("North")}, unknown},
    };
    // SCOPED_TRACE tags any failure with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDBusMessage r = call(c.member, c.arguments);
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(r.errorName(), c.error) << r.errorMessage().toStdString();
    }
    // A trace the source cannot write says why.
    source_.sites.append(site(QStringLiteral("Readonly")));
    // "Readonly" is now a known site, so the call gets past the name check and reaches the source,
    // whose message becomes the error message unchanged.
    const QDBusMessage r = call(QStringLiteral("StartTrace"), {QStringLiteral("Readonly")});
    EXPECT_EQ(r.errorName(), QStringLiteral("com.vantrel.Error.TraceFailed"));
    EXPECT_EQ(r.errorMessage(), QStringLiteral("cannot write the trace"));
}

TEST_F(DiagnosticsOnBus, ATraceIsStartedStoppedAndReadBack) {
    const QDBusMessage started = call(QStringLiteral("StartTrace"), {QStringLiteral("North")});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << started.errorMessage().toStdString();
    const QString path = started.arguments().value(0).toString();
    // The reply is the full path the source returned, inside the trace folder.
    EXPECT_EQ(path, folder_ + QStringLiteral("North-20270115-080000.pcap"));
    EXPECT_EQ(source_.tracing, QStringLiteral("North"));
    const QDBusMessage stopped = call(QStringLiteral("StopTrace"), {QStringLiteral("North")});
    EXPECT_EQ(stopped.arguments().value(0).toString(), path);
    EXPECT_TRUE(source_.tracing.isEmpty());

    // ReadTrace takes a bare file name, looked up in the trace folder.
    const QString name = QStringLiteral("North-20270115-080000.pcap");
    struct Read {
        qint64 offset;
        uint count;
        QByteArray bytes;
    };
    // Against the 14-byte file "trace of North": offset 0 with count 1000 gives all 14, offset 6
    // with count 2 gives "of", offset 14 (the end) and 1000 (past it) give empty replies rather
    // than errors, and a count of 0 gives nothing.
    const Read reads[] = {
        {0, 1000, "trace of North"}, {6, 2, "of"}, {14, 10, ""}, {1000, 10, ""}, {0, 0, ""},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.offset);
        // Offset is passed as qint64 and count as uint to match the method's signature; other
        // types are refused, as the earlier table shows.
        const QDBusMessage m = call(QStringLiteral("ReadTrace"), {name, r.offset, r.count});
        ASSERT_EQ(m.type(), QDBusMessage::ReplyMessage) << m.errorMessage().toStdString();
        EXPECT_EQ(m.signature(), QStringLiteral("ay"));
        EXPECT_EQ(m.arguments().value(0).toByteArray(), r.bytes);
    }
    // At most 1 MiB a call, however many are asked for.
    writeFile(folder_ + QStringLiteral("big.pcap"), QByteArray(3 * 1024 * 1024, 'x'));
    // A count of 0xffffffff on a 3 MiB file is cut to 1,048,576 bytes.
    const QDBusMessage big =
        call(QStringLiteral("ReadTrace"), {QStringLiteral("big.pcap"), qint64(0), 0xffffffffu});
    EXPECT_EQ(big.arguments().value(0).toByteArray().size(), 1024 * 1024);
}

TEST_F(DiagnosticsOnBus, ReadTraceReadsNothingOutsideTheTraceFolder) {
    // A file beside the folder, a folder inside it, and a link in it that leads out.
    writeFile(dir_.filePath(QStringLiteral("secret")), "not a trace");
    // sub/inner.pcap exists, so its refusal below comes from the slash in the name, not from a
    // missing file.
    ASSERT_TRUE(QDir(folder_).mkdir(QStringLiteral("sub")));
    writeFile(folder_ + QStringLiteral("sub/inner.pcap"), "inner");
    // A symbolic link inside the folder whose target lies outside it.
    ASSERT_TRUE(QFile::link(dir_.filePath(QStringLiteral("secret")),
                            folder_ + QStringLiteral("link.pcap")));
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString missing = QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");
    struct Case {
        QString name;
        qint64 offset;
        QString error;
    };
    // Names with a path separator, an absolute path, "..", "." or the empty name are InvalidArgs
    // whether or not a file exists there; plain names that are not readable regular files in the
    // folder (the outward link, the sub directory, a missing file, a name that exists only beside
    // the folder) are FileNotFound; a negative offset is InvalidArgs even on link.pcap, so the
    // offset is checked before the file.
    const Case cases[] = {
        {QStringLiteral("../secret"), 0, invalid},
        {dir_.filePath(QStringLiteral("secret")), 0, invalid},
        {QStringLiteral("/etc/passwd"), 0, invalid},
        {QStringLiteral("sub/inner.pcap"), 0, invalid},
        {QStringLiteral(".."), 0, invalid},
        {QStringLiteral("."), 0, invalid},
        {QString(), 0, invalid},
        {QStringLiteral("link.pcap"), 0, missing},
        {QStringLiteral("sub"), 0, missing},
        {QStringLiteral("none.pcap"), 0, missing},
        {QStringLiteral("secret"), 0, missing},
        {QStringLiteral("link.pcap"), -1, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Offset stays qint64 and count uint, so only the name or offset can cause the refusal.
        const QDBusMessage r = call(QStringLiteral("ReadTrace"), {c.name, c.offset, 100u});
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(r.errorName(), c.error) << r.errorMessage().toStdString();
    }
}

TEST_F(DiagnosticsOnBus, IntrospectionListsTheInterface) {
    const QDBusMessage r = call(QStringLiteral("Introspect"), {},
                                QStringLiteral("org.freedesktop.DBus.Introspectable"));
    const QString xml = r.arguments().value(0).toString();
    // Both interfaces are served on the class object and listed in one document.
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"com.vantrel.ClassFactory\">")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"com.vantrel.IVntDiagnostics\">")));
    // Interfaces come before the objects below the class object.
    call(QStringLiteral("CreateInstance"), {}, QStringLiteral("com.vantrel.ClassFactory"));
    // After one CreateInstance the class object has a child node named "1".
    const QString withChild = call(QStringLiteral("Introspect"), {},
                                   QStringLiteral("org.freedesktop.DBus.Introspectable"))
                                  .arguments()
                                  .value(0)
                                  .toString();
    EXPECT_LT(withChild.indexOf(QStringLiteral("com.vantrel.IVntDiagnostics")),
              withChild.indexOf(QStringLiteral("<node name=\"1\"/>")));
    // Greater than 0 also proves the node is present, since a missing one gives -1.
    EXPECT_GT(withChild.indexOf(QStringLiteral("<node name=\"1\"/>")), 0);
    // Checks the first document, taken before any instance existed.
    for (const char* method : {"GetSites", "GetStatus", "StartTrace", "StopTrace", "ReadTrace"}) {
        EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"%1\">").arg(QLatin1String(method))))
            << method;
    }
}

// A site of 65,535 points crosses the bus whole; points that would take the answer past its
// bound are left out, and the answer says how many.
TEST_F(DiagnosticsOnBus, TheStatusOfALargeSiteStaysWithinItsBound) {
    // 65,535 points with the short value "21.5" fit within the budget, so all of them arrive.
    source_.sites = {site(QStringLiteral("Large"), 65535)};
    const QDBusMessage whole = call(QStringLiteral("GetStatus"), {QStringLiteral("Large"), true});
    ASSERT_EQ(whole.type(), QDBusMessage::ReplyMessage) << whole.errorMessage().toStdString();
    const QJsonArray large = json(whole);
    ASSERT_EQ(large.size(), 1);
    EXPECT_EQ(large[0][QStringLiteral("points")].toArray().size(), 65535);
    EXPECT_FALSE(large[0].toObject().contains(QStringLiteral("points_truncated")));

    // Each point's value is now 400 characters, enough that 65,535 points exceed the budget and
    // some must be dropped.
    source_.sites = {site(QStringLiteral("Long"), 65535, QString(400, u'v'))};
    const QDBusMessage cut = call(QStringLiteral("GetStatus"), {QString(), true});
    ASSERT_EQ(cut.type(), QDBusMessage::ReplyMessage) << cut.errorMessage().toStdString();
    // The budget counts UTF-8 bytes of the reply text, not characters.
    EXPECT_LE(cut.arguments().value(0).toString().toUtf8().size(), kStatusReplyBudget);
    const QJsonObject longSite = json(cut)[0].toObject();
    const qsizetype kept = longSite[QStringLiteral("points")].toArray().size();
    EXPECT_GT(kept, 30000);
    // Kept points plus the count in points_truncated always give back the 65,535 the site has.
    EXPECT_EQ(kept + longSite[QStringLiteral("points_truncated")].toInteger(), 65535);
}

// The bound over several sites: every site keeps its fields, the points go in order while they
// fit, and only sites that lost points say so.
TEST(StatusJson, PointsPastTheBudgetAreLeftOutInOrder) {
    // Two sites of 10 points each; StatusJson without a budget gives the reference output.
    const QList<TSiteSnapshot> sites{site(QStringLiteral("A"), 10), site(QStringLiteral("B"), 10)};
    const QByteArray whole = StatusJson(sites);
    // Budgets of the exact size, one byte less (forcing at least one point out), half the size,
    // and 100 bytes, which is less than the two sites take even without points.
    for (const qsizetype budget : {whole.size(), whole.size() - 1, whole.size() / 2, qsizetype(100)}) {
        SCOPED_TRACE(budget);
        const QByteArray out = StatusJson(sites, budget);
        const QJsonArray array = QJsonDocument::fromJson(out).array();
        ASSERT_EQ(array.size(), 2);
        qsizetype pointsKept = 0;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject o = array[i].toObject();
            EXPECT_EQ(o[QStringLiteral("site")].toString(), sites[i].Site);
            const qsizetype kept = o[QStringLiteral("points")].toArray().size();
            const qsizetype dropped = o[QStringLiteral("points_truncated")].toInteger();
            EXPECT_EQ(kept + dropped, 10);
            // The key is present exactly when points were dropped, never as a zero.
            EXPECT_EQ(o.contains(QStringLiteral("points_truncated")), dropped > 0);
            // B keeps points only once A kept all of its own.
            if (i == 1 && kept > 0) {
                EXPECT_EQ(array[0][QStringLiteral("points")].toArray().size(), 10);
            }
            pointsKept += kept;
        }
        // A budget of the full size must reproduce the unbounded output byte for byte.
        if (budget >= whole.size()) {
            EXPECT_EQ(out, whole);
        } else {
            EXPECT_LT(pointsKept, 20);
            // Bounded, unless even the sites without points do not fit.
            if (budget > 1000) {
                EXPECT_LE(out.size(), budget);
            }
        }
    }
}
