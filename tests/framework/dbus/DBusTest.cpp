#include "ComDriverCommon.h"
#include "DriverBusServer.h"
#include "DriverProfile.h"
#include "OpenSiteWindow.h"
#include "PrivateBus.h"
#include "PumpUntil.h"
#include "QtPrinters.h"
#include "ReleaseQueue.h"
#include "SiteWindowContract.h"
#include "VariantMarshalling.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace vnt;
using vnt::test::PrivateBus;

namespace {

using OpenWindow = test::OpenSiteWindow;

// A main window without site windows, or with the one window given.
class NoWindowHost : public IDriverHost {
public:
    ISiteWindow* FindOrCreateSiteWindow(const TSite&) override { return window; }
    ISiteWindow* window = nullptr;
    int FirstFreeServerIndex() const override { return 0; }
    bool isMainWindowVisible() const override { return false; }
    void setMainWindowVisible(bool) override {}
    void addToSiteDatabase(const TSite&) override {}
};

// The vnt.dbus messages while it lives, as "info: ..." and "warning: ...".
class LogCapture {
public:
    LogCapture() {
        instance_ = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        instance_ = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList take() {
        QMutexLocker lock(&mutex_);
        return std::exchange(lines_, {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (instance_ == nullptr || context.category == nullptr ||
            qstrcmp(context.category, "vnt.dbus") != 0) {
            return;
        }
        const QString level = type == QtInfoMsg      ? QStringLiteral("info: ")
                              : type == QtWarningMsg ? QStringLiteral("warning: ")
                                                     : QStringLiteral("other: ");
        QMutexLocker lock(&instance_->mutex_);
        instance_->lines_.append(level + text);
    }

    static inline LogCapture* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QMutex mutex_;
    QStringList lines_;
};

// True when looking for a key in the list is refused as "does not convert to text".
bool notText(const QVariant& params) {
    QString text;
    try {
        FindString(params, QStringLiteral("VERSIONCHECK"), text);
    } catch (const ParamListError&) {
        return true;
    }
    return false;
}

// n variants, each holding the next, around leaf.
QVariant variants(int n, QVariant leaf) {
    for (int i = 0; i < n; ++i) {
        leaf = QVariant::fromValue(QDBusVariant(leaf));
    }
    return leaf;
}

// n lists, each holding the next as its only element, around leaf. On the wire each level is an
// `av` in a variant.
QVariant lists(int n, QVariant leaf) {
    for (int i = 0; i < n; ++i) {
        leaf = QVariant(QVariantList{leaf});
    }
    return leaf;
}

// b arrays, one in the other, around a list of variants (b = 1: `av`, 2: `aav`, 3: `aaav`).
QVariant arrays(int b, const QVariantList& elements) {
    qDBusRegisterMetaType<QList<QVariantList>>();
    qDBusRegisterMetaType<QList<QList<QVariantList>>>();
    switch (b) {
    case 1:
        return QVariant(elements);
    case 2:
        return QVariant::fromValue(QList<QVariantList>{elements});
    default:
        return QVariant::fromValue(QList<QList<QVariantList>>{{elements}});
    }
}

const QString kVersion = QStringLiteral("VERSIONCHECK=1.7");
// Stands for a password in a list: it must never reach the log.
const QString kSecret = QStringLiteral("PASSWORD=hunter2-do-not-log");

// VERSIONCHECK, the secret, then fillers up to `entries` strings in all.
QStringList entries(qsizetype count) {
    QStringList l{kVersion, kSecret};
    l.reserve(count);
    while (l.size() < count) {
        l.append(QStringLiteral("K%1=%1").arg(l.size()));
    }
    return l;
}

// VERSIONCHECK, the secret, and one long entry, `chars` characters of text in all.
QStringList text(qsizetype chars) {
    const qsizetype rest = chars - kVersion.size() - kSecret.size() - 2;
    return {kVersion, kSecret, QStringLiteral("X=") + QString(rest, QLatin1Char('x'))};
}

QVariantList asVariants(const QStringList& strings) {
    QVariantList l;
    l.reserve(strings.size());
    for (const QString& s : strings) {
        l.append(s);
    }
    return l;
}

} // namespace

// ---- Parameter lists handed over as Qt values (a caller on the driver's own connection) ----

struct LocalCase {
    const char* name;
    std::function<QVariant()> make;
    ParamsRefusal refusal;
};

TEST(ParamsFromDBus, BoundsOnValuesHandedOverDirectly) {
    const QStringList plain{kVersion, QStringLiteral("B=2")};
    const LocalCase cases[] = {
        {"a string list", [&] { return QVariant(plain); }, ParamsRefusal::None},
        {"32 variants deep", [&] { return variants(32, plain); }, ParamsRefusal::None},
        {"33 variants deep", [&] { return variants(33, plain); }, ParamsRefusal::TooDeep},
        {"64 variants deep", [&] { return variants(64, plain); }, ParamsRefusal::TooDeep},
        {"1000 variants deep", [&] { return variants(1000, plain); }, ParamsRefusal::TooDeep},
        {"1000 lists deep", [&] { return lists(1000, plain); }, ParamsRefusal::TooDeep},
        {"65,536 strings", [] { return QVariant(entries(kMaxParamEntries)); }, ParamsRefusal::None},
        {"65,537 strings", [] { return QVariant(entries(kMaxParamEntries + 1)); },
         ParamsRefusal::TooManyEntries},
        {"65,537 values", [] { return QVariant(asVariants(entries(kMaxParamEntries + 1))); },
         ParamsRefusal::TooManyEntries},
        {"16 Mi characters", [] { return QVariant(text(kMaxParamText)); }, ParamsRefusal::None},
        {"one character more", [] { return QVariant(text(kMaxParamText + 1)); },
         ParamsRefusal::TooMuchText},
        {"one byte more", [] { return QVariant(QByteArray(kMaxParamText + 1, 'x')); },
         ParamsRefusal::TooMuchText},
    };
    for (const LocalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant in = c.make();
        const ParamsRead out = ParamsFromDBus(in);
        EXPECT_EQ(out.refusal, c.refusal);
        EXPECT_EQ(out.refused(), c.refusal != ParamsRefusal::None);
        // A refused list carries no list that could be read as an empty one.
        EXPECT_EQ(out.params.has_value(), c.refusal == ParamsRefusal::None);
        if (out.params) {
            QString version;
            EXPECT_TRUE(FindString(*out.params, QStringLiteral("VERSIONCHECK"), version));
            EXPECT_EQ(version, QStringLiteral("1.7"));
        }
    }
}

// An empty list is a list holding nothing, not a refusal; a list in a list is not text.
TEST(ParamsFromDBus, AnEmptyListIsTakenAndANestedOneIsNotText) {
    const ParamsRead empty = ParamsFromDBus(QVariant(QVariantList()));
    ASSERT_TRUE(empty.params.has_value());
    EXPECT_FALSE(empty.refused());
    EXPECT_EQ(empty.params->metaType().id(), QMetaType::QVariantList);
    EXPECT_TRUE(empty.params->toList().isEmpty());
    EXPECT_FALSE(notText(*empty.params));

    QVariantList nested;
    nested.append(QVariant(QVariantList()));
    const ParamsRead inList = ParamsFromDBus(QVariant(nested));
    ASSERT_TRUE(inList.params.has_value());
    EXPECT_TRUE(notText(*inList.params));
}

// ---- The driver's server on a private bus: every message crosses the wire ----

class DriverOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start";
        driverSide_ = bus_.connect(QStringLiteral("driver"));
        client_ = bus_.connect(QStringLiteral("client"));
        ASSERT_TRUE(driverSide_.isConnected());
        ASSERT_TRUE(client_.isConnected());
        server_ = std::make_unique<DriverBusServer>(profile_, host_, driverSide_);
        QString error;
        ASSERT_TRUE(server_->start(&error)) << error.toStdString();
    }

    void TearDown() override {
        server_.reset();
        ReleaseQueue::flush(); // released objects leave the window while it is there
    }

    // A call as a host makes it, answered by the server while this waits.
    QDBusMessage call(QDBusConnection& from, const QString& path, const QString& member,
                      const QVariantList& arguments = {},
                      const QString& iface = QStringLiteral("com.vantrel.IVntDeviceDriver")) {
        QDBusMessage m = QDBusMessage::createMethodCall(profile_.busName, path, iface, member);
        m.setArguments(arguments);
        return from.call(m, QDBus::BlockWithGui, 120000);
    }
    QDBusMessage callWithList(QDBusConnection& from, const QString& path, const QString& member,
                              const QVariant& params) {
        return call(from, path, member, {QVariant::fromValue(QDBusVariant(params))});
    }
    QString createInstance(QDBusConnection& from) {
        const QDBusMessage r =
            call(from, profile_.classObjectPath, QStringLiteral("CreateInstance"), {},
                 QStringLiteral("com.vantrel.ClassFactory"));
        return r.arguments().value(0).value<QDBusObjectPath>().path();
    }

    static QStringList strings(const QDBusMessage& reply) {
        const QVariant v = reply.arguments().value(0).value<QDBusVariant>().variant();
        if (v.metaType().id() == QMetaType::QStringList) {
            return v.toStringList();
        }
        QStringList out;
        const QDBusArgument arg = v.value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            out.append(arg.asVariant().value<QDBusVariant>().variant().toString());
        }
        arg.endArray();
        return out;
    }

    const DriverProfile& profile_ = DriverProfile::of(DriverKind::ModBus);
    OpenWindow window_;
    LogCapture log_;
    PrivateBus bus_;
    NoWindowHost host_;
    QDBusConnection driverSide_{QString()};
    QDBusConnection client_{QString()};
    std::unique_ptr<DriverBusServer> server_;
};

struct WireCase {
    const char* name;
    std::function<QVariant()> make;
    bool setOptions;     // the answer of SetOptions
    const char* refused; // the reason logged, or nullptr when the list is taken
};

// Each list goes to SetOptions (which answers true for an acceptable VERSIONCHECK) and to
// ExecuteCommand and SendPointsList: every one is answered, a refused list with false /
// COMMANDSTATUS=FALSE and one warning that gives the reason and none of the values.
TEST_F(DriverOnBus, EveryParameterListIsAnsweredAndOversizeOrDeepListsAreRefused) {
    const QString path = createInstance(client_);
    ASSERT_FALSE(path.isEmpty());
    const QStringList plain{kVersion, kSecret};
    const WireCase cases[] = {
        {"a string list", [&] { return QVariant(plain); }, true, nullptr},
        {"a list of variants",
         [&] {
             return QVariant(QVariantList{kVersion, 5, true});
         },
         true, nullptr},
        {"a nested list", [&] { return lists(1, plain); }, false, nullptr},
        {"a map",
         [&] {
             return QVariant(QVariantMap{{kVersion, kSecret}});
         },
         false, nullptr},
        // v, then 15 times av and v: 31 containers.
        {"15 levels of lists", [&] { return lists(15, plain); }, false, nullptr},
        {"16 levels of lists", [&] { return lists(16, plain); }, false,
         "nested deeper than 32 containers"},
        // 64 containers in all, the deepest message the bus carries.
        {"31 levels of lists", [&] { return lists(31, plain); }, false,
         "nested deeper than 32 containers"},
        {"65,536 strings", [] { return QVariant(entries(kMaxParamEntries)); }, true, nullptr},
        {"65,537 strings", [] { return QVariant(entries(kMaxParamEntries + 1)); }, false,
         "more than 65536 entries"},
        {"65,537 variants", [] { return QVariant(asVariants(entries(kMaxParamEntries + 1))); },
         false, "more than 65536 entries"},
        {"65,537 variants one level down",
         [] {
             return QVariant(QVariantList{kVersion, asVariants(entries(kMaxParamEntries))});
         },
         false, "more than 65536 entries"},
        {"16 Mi characters", [] { return QVariant(text(kMaxParamText)); }, true, nullptr},
        {"one character more", [] { return QVariant(text(kMaxParamText + 1)); }, false,
         "more than 16777216 characters of text"},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant params = c.make();
        log_.take();
        const QDBusMessage set = callWithList(client_, path, QStringLiteral("SetOptions"), params);
        ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
        EXPECT_EQ(set.arguments().value(0).toBool(), c.setOptions);
        const QStringList logged = log_.take();
        if (c.refused != nullptr) {
            EXPECT_EQ(logged, QStringList{QStringLiteral("warning: refused the parameter list of "
                                                         "SetOptions on %1: %2")
                                              .arg(path, QLatin1String(c.refused))});
        } else {
            EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
        }
        const QDBusMessage exec =
            callWithList(client_, path, QStringLiteral("ExecuteCommand"), params);
        ASSERT_EQ(exec.type(), QDBusMessage::ReplyMessage) << exec.errorMessage().toStdString();
        EXPECT_EQ(strings(exec).value(0), QStringLiteral("COMMANDSTATUS=FALSE"));
        const QDBusMessage points =
            callWithList(client_, path, QStringLiteral("SendPointsList"), params);
        // A refused list says why; a list that reached the object (which has no site) does not.
        const QString error = strings(points).value(1);
        if (c.refused != nullptr) {
            EXPECT_TRUE(error.startsWith(
                QStringLiteral("COMMANDERROR=the parameter list was refused: %1")
                    .arg(QLatin1String(c.refused))))
                << error.toStdString();
            EXPECT_EQ(strings(exec).value(1), error);
        } else {
            EXPECT_EQ(strings(points),
                      (QStringList{QStringLiteral("COMMANDSTATUS=FALSE"), QString(), QString()}));
        }
        for (const QString& line : log_.take()) {
            EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();
        }
    }
    EXPECT_EQ(server_->liveObjects(), 1);
}

// One SendPointsList carries COMMAND and 65,535 points, the most the entry bound lets through. A
// longer list is refused, and the host reads why and what to do instead; the log says the same.
TEST_F(DriverOnBus, APointsListPastTheEntryBoundIsRefusedWithWhy) {
    host_.window = &window_;
    const QString path = createInstance(client_);
    callWithList(client_, path, QStringLiteral("SetOptions"), QStringList{kVersion});
    ASSERT_TRUE(callWithList(client_, path, QStringLiteral("OpenSite"),
                             QStringList{QStringLiteral("DESCRIPTION=North")})
                    .arguments()
                    .value(0)
                    .toBool());
    const auto pointsList = [](qsizetype points) {
        QStringList l{QStringLiteral("COMMAND=SENDPOINTSLIST")};
        l.reserve(points + 1);
        for (qsizetype i = 0; i < points; ++i) {
            l.append(QStringLiteral("POINT%1={P}{%1}").arg(i));
        }
        return l;
    };
    const QString why = QStringLiteral(
        "more than 65536 entries; a points list holds at most 65535 points (POINT0 to "
        "POINT65534) beside its COMMAND, and a site polls more when they come from several "
        "clients");
    struct Case {
        qsizetype points;
        QStringList reply;
    };
    const Case cases[] = {
        {65535, {QStringLiteral("COMMANDSTATUS=TRUE"), QString(), QString()}},
        {65536,
         {QStringLiteral("COMMANDSTATUS=FALSE"),
          QStringLiteral("COMMANDERROR=the parameter list was refused: ") + why, QString()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        log_.take();
        for (const bool asVariantList : {false, true}) {
            const QStringList list = pointsList(c.points);
            const QDBusMessage reply =
                callWithList(client_, path, QStringLiteral("SendPointsList"),
                             asVariantList ? QVariant(asVariants(list)) : QVariant(list));
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage)
                << reply.errorMessage().toStdString();
            EXPECT_EQ(strings(reply), c.reply);
        }
        const QStringList logged = log_.take();
        if (c.reply.value(1).isEmpty()) {
            EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
        } else {
            const QString line =
                QStringLiteral("warning: refused the parameter list of SendPointsList on %1: %2")
                    .arg(path, why);
            EXPECT_EQ(logged, (QStringList{line, line}));
        }
    }
}

// Arrays of variants nested to every depth the bus carries, in every alignment of plain arrays
// (`aav`, `aaav`) and arrays of variants: each list is answered at once, the deep ones refused
// with a warning. Reading once stopped at its depth limit without stepping over the value there,
// and looped for ever on one of these.
TEST_F(DriverOnBus, ArraysOfVariantsNestedToAnyDepthTheBusCarriesAreAnswered) {
    const QString path = createInstance(client_);
    ASSERT_FALSE(path.isEmpty());
    log_.take();
    for (int levels = 0; levels <= 31; ++levels) {
        for (int b = 1; b <= 3; ++b) {
            // v, then per level an array and a variant, then b arrays and the element's variant.
            const int containers = 2 + 2 * levels + b;
            if (containers > 64) {
                continue; // the bus carries no deeper message
            }
            SCOPED_TRACE(testing::Message() << levels << " levels, " << b << " arrays");
            const QVariant params = lists(levels, arrays(b, {kVersion}));
            const QDBusMessage set =
                callWithList(client_, path, QStringLiteral("SetOptions"), params);
            ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
            // Only the flat `av` is a list of text.
            EXPECT_EQ(set.arguments().value(0).toBool(), levels == 0 && b == 1);
            const QDBusMessage exec =
                callWithList(client_, path, QStringLiteral("ExecuteCommand"), params);
            ASSERT_EQ(exec.type(), QDBusMessage::ReplyMessage);
            EXPECT_EQ(strings(exec).value(0), QStringLiteral("COMMANDSTATUS=FALSE"));
            const QStringList refused{
                QStringLiteral("warning: refused the parameter list of SetOptions on %1: nested "
                               "deeper than 32 containers")
                    .arg(path),
                QStringLiteral("warning: refused the parameter list of ExecuteCommand on %1: "
                               "nested deeper than 32 containers")
                    .arg(path)};
            EXPECT_EQ(log_.take(), containers > kMaxParamDepth ? refused : QStringList{});
        }
    }
}

// A message nested deeper than the bus allows (64 containers) never reaches the driver: the bus
// drops its sender, whose objects go with it. The driver keeps serving everyone else. (Past
// some hundred levels libdbus cannot even build the message; the driver's own bound on such
// values is shown above with values handed over directly.)
TEST_F(DriverOnBus, AMessageTooDeepForTheBusLeavesTheDriverServing) {
    for (int depth : {32, 64, 100}) {
        SCOPED_TRACE(depth);
        const QString name = QStringLiteral("too-deep-%1").arg(depth);
        QDBusConnection sender = bus_.connect(name);
        const QString path = createInstance(sender);
        ASSERT_FALSE(path.isEmpty());
        const QDBusMessage r = callWithList(sender, path, QStringLiteral("ExecuteCommand"),
                                            lists(depth, QStringList{kVersion}));
        EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Disconnected"));
        EXPECT_TRUE(vnt::test::PumpUntil([&] { return server_->liveObjects() == 0; }, 30000));
        bus_.disconnect(name);
    }
    const QString mine = createInstance(client_);
    ASSERT_FALSE(mine.isEmpty());
    const QDBusMessage set =
        callWithList(client_, mine, QStringLiteral("SetOptions"), QStringList{kVersion});
    EXPECT_TRUE(set.arguments().value(0).toBool());
}

// Who may call, and what is logged about objects and refused calls.
TEST_F(DriverOnBus, RefusedCallsAndObjectLivesAreLogged) {
    auto stranger = std::make_optional(bus_.connect(QStringLiteral("stranger")));
    const QString me = client_.baseService();
    const QString them = stranger->baseService();
    log_.take();

    const QString path = createInstance(client_);
    EXPECT_EQ(
        log_.take(),
        QStringList{QStringLiteral("info: automation object %1 created for %2").arg(path, me)});

    const QDBusMessage denied =
        callWithList(*stranger, path, QStringLiteral("SetOptions"), QStringList{kVersion, kSecret});
    EXPECT_EQ(denied.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(log_.take(), QStringList{QStringLiteral("warning: refused SetOptions on %1 from "
                                                      "%2: the object belongs to %3")
                                           .arg(path, them, me)});

    const QDBusMessage wrong = call(client_, path, QStringLiteral("OpenSite"), {QVariant(kSecret)});
    EXPECT_EQ(wrong.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(log_.take(), QStringList{QStringLiteral("warning: refused OpenSite on %1: arguments "
                                                      "of signature \"s\", not one variant")
                                           .arg(path)});

    const QDBusMessage released =
        call(client_, path, QStringLiteral("Release"), {}, QStringLiteral("com.vantrel.Object"));
    EXPECT_EQ(released.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(log_.take(), QStringList{QStringLiteral("info: automation object %1 released by "
                                                      "its owner")
                                           .arg(path)});

    // The stranger's two objects go when it leaves the bus.
    const QString first = createInstance(*stranger);
    const QString second = createInstance(*stranger);
    ASSERT_EQ(server_->liveObjects(), 2);
    log_.take();
    stranger.reset(); // the last reference: the connection closes
    bus_.disconnect(QStringLiteral("stranger"));
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return server_->liveObjects() == 0; }, 30000));
    EXPECT_EQ(
        log_.take(),
        (QStringList{QStringLiteral("info: %1 left the bus with 2 automation object(s)").arg(them),
                     QStringLiteral("info: automation object %1 released: its owner left the bus")
                         .arg(first),
                     QStringLiteral("info: automation object %1 released: its owner left the bus")
                         .arg(second)}));
}

// A second driver finds its bus name taken: the reason names the holder, its process and its
// program.
TEST_F(DriverOnBus, ATakenBusNameIsReportedWithItsHolder) {
    QDBusConnection second = bus_.connect(QStringLiteral("second-driver"));
    DriverBusServer other(profile_, host_, second);
    QString error;
    EXPECT_FALSE(other.start(&error));
    EXPECT_EQ(error, QStringLiteral("the bus name com.vantrel.VntModBus is already owned by %1 "
                                    "(pid %2, %3)")
                         .arg(driverSide_.baseService())
                         .arg(getpid())
                         .arg(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))));
    // The holder keeps its name.
    EXPECT_EQ(second.interface()->serviceOwner(profile_.busName).value(),
              driverSide_.baseService());
}

// A parameter list that is no list of texts, or one refused past a bound, opens no site (it used
// to open one named "" in every driver, and a refused list read as an empty one with clang). The
// reason is logged and answered to the next COMMANDSTATUS poll.
TEST_F(DriverOnBus, OpenSiteRefusesAListThatIsNotTextAndTellsWhy) {
    host_.window = &window_;
    qDBusRegisterMetaType<QVariantMap>();
    QDBusArgument structure;
    structure.beginStructure();
    structure << QStringLiteral("DESCRIPTION=North") << QDBusVariant(QVariant(1));
    structure.endStructure();
    struct Case {
        const char* name;
        QVariant params;
        const char* reason;
    };
    const Case cases[] = {
        {"an int32", QVariant(qint32{5}),
         "the parameter list is a number, not a list of KEY=VALUE texts"},
        {"NaN", QVariant(std::nan("")),
         "the parameter list is a number, not a list of KEY=VALUE texts"},
        {"a truth value", QVariant(true),
         "the parameter list is a truth value, not a list of KEY=VALUE texts"},
        {"bytes", QVariant(QByteArray("DESCRIPTION=North")),
         "the parameter list is a byte array, not a list of KEY=VALUE texts"},
        {"a map", QVariant(QVariantMap{{QStringLiteral("DESCRIPTION"), QStringLiteral("North")}}),
         "the parameter list is a value that is not text (a map or a structure), not a list of "
         "KEY=VALUE texts"},
        {"a structure", QVariant::fromValue(structure),
         "the parameter list is a value that is not text (a map or a structure), not a list of "
         "KEY=VALUE texts"},
        {"a map in a list",
         QVariant(QVariantList{QStringLiteral("DESCRIPTION=North"),
                               QVariant(QVariantMap{{QStringLiteral("A"), 1}})}),
         "an entry of the parameter list is not text"},
        {"too deep", lists(16, QStringList{QStringLiteral("DESCRIPTION=North")}),
         "the parameter list was refused: nested deeper than 32 containers"},
        {"too many entries", QVariant(entries(kMaxParamEntries + 1)),
         "the parameter list was refused: more than 65536 entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = createInstance(client_);
        ASSERT_FALSE(path.isEmpty());
        const QDBusMessage set =
            callWithList(client_, path, QStringLiteral("SetOptions"), QStringList{kVersion});
        ASSERT_TRUE(set.arguments().value(0).toBool());
        const QDBusMessage open = callWithList(client_, path, QStringLiteral("OpenSite"), c.params);
        ASSERT_EQ(open.type(), QDBusMessage::ReplyMessage) << open.errorMessage().toStdString();
        EXPECT_FALSE(open.arguments().value(0).toBool());
        const QDBusMessage status = callWithList(client_, path, QStringLiteral("ExecuteCommand"),
                                                 QStringList{QStringLiteral("COMMAND=SITESTATUS")});
        EXPECT_EQ(strings(status),
                  (QStringList{QStringLiteral("COMMANDSTATUS=FALSE"),
                               QStringLiteral("COMMANDERROR=") + QLatin1String(c.reason)}));
        call(client_, path, QStringLiteral("Release"), {}, QStringLiteral("com.vantrel.Object"));
    }
    EXPECT_TRUE(window_.attached.isEmpty()) << window_.attached.join(u',').toStdString();

    // A list of texts still opens the site, and the reason is gone.
    const QString path = createInstance(client_);
    callWithList(client_, path, QStringLiteral("SetOptions"), QStringList{kVersion});
    const QDBusMessage open = callWithList(client_, path, QStringLiteral("OpenSite"),
                                           QVariantList{QStringLiteral("DESCRIPTION=North"), 7});
    EXPECT_TRUE(open.arguments().value(0).toBool());
    EXPECT_EQ(window_.attached, QStringList{QStringLiteral("North")});
}

// Without an accepted VERSIONCHECK the answer is false, and the host reads what to send.
TEST_F(DriverOnBus, OpenSiteBeforeTheVersionCheckSaysWhatToSend) {
    host_.window = &window_;
    const QString path = createInstance(client_);
    const QDBusMessage open = callWithList(client_, path, QStringLiteral("OpenSite"),
                                           QStringList{QStringLiteral("DESCRIPTION=North")});
    EXPECT_FALSE(open.arguments().value(0).toBool());
    const QDBusMessage status = callWithList(client_, path, QStringLiteral("ExecuteCommand"),
                                             QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")});
    EXPECT_EQ(strings(status),
              (QStringList{QStringLiteral("COMMANDSTATUS=FALSE"),
                           QStringLiteral("COMMANDERROR=no interface version was accepted: send "
                                          "SetOptions VERSIONCHECK=1.7 first")}));
    EXPECT_TRUE(window_.attached.isEmpty());
}

// One client holds at most objectsPerClient() objects; another client is not affected, a
// released object makes room, and everything goes when the client leaves the bus. A client
// refused in a loop is logged once, and the count when it leaves.
TEST_F(DriverOnBus, ObjectsPerClientAreBounded) {
    EXPECT_EQ(server_->objectsPerClient(), 64); // the default
    server_->setObjectsPerClient(3);
    auto greedy = std::make_optional(bus_.connect(QStringLiteral("greedy")));
    const QString them = greedy->baseService();
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths.append(createInstance(*greedy));
        ASSERT_FALSE(paths.back().isEmpty());
    }
    log_.take();
    for (int i = 0; i < 5; ++i) {
        const QDBusMessage refused =
            call(*greedy, profile_.classObjectPath, QStringLiteral("CreateInstance"), {},
                 QStringLiteral("com.vantrel.ClassFactory"));
        EXPECT_EQ(refused.errorName(), QStringLiteral("com.vantrel.Error.TooManyObjects"));
        EXPECT_EQ(refused.errorMessage(),
                  QStringLiteral("This client already holds 3 automation objects, the most one "
                                 "client may hold; release one first"));
    }
    EXPECT_EQ(log_.take(),
              QStringList{QStringLiteral("warning: refused CreateInstance from %1: it holds 3 "
                                         "automation objects, the most one client may hold "
                                         "([Limits] ObjectsPerClient)")
                              .arg(them)});
    EXPECT_EQ(server_->liveObjects(), 3);

    // Another client is served.
    EXPECT_FALSE(createInstance(client_).isEmpty());
    EXPECT_EQ(server_->liveObjects(), 4);

    // A release makes room for one.
    call(*greedy, paths.front(), QStringLiteral("Release"), {}, QStringLiteral("com.vantrel.Object"));
    EXPECT_FALSE(createInstance(*greedy).isEmpty());
    EXPECT_EQ(server_->liveObjects(), 4);
    log_.take();
    EXPECT_TRUE(call(*greedy, profile_.classObjectPath, QStringLiteral("CreateInstance"), {},
                     QStringLiteral("com.vantrel.ClassFactory"))
                    .errorName() == QStringLiteral("com.vantrel.Error.TooManyObjects"));
    call(*greedy, profile_.classObjectPath, QStringLiteral("CreateInstance"), {},
         QStringLiteral("com.vantrel.ClassFactory"));

    // Leaving the bus releases its objects.
    greedy.reset();
    bus_.disconnect(QStringLiteral("greedy"));
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return server_->liveObjects() == 1; }, 30000));
    const QStringList logged = log_.take();
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.last(),
              QStringLiteral("warning: refused 1 further CreateInstance calls from %1").arg(them));
}
