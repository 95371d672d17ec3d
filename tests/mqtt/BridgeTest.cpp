/*
 * Tests the MQTT bridge's parts one at a time. ParseBridgeConfig turns an INI-style text into
 * broker settings and sites with points. The Topics helpers turn names into topic levels, payloads
 * and write values. TPublishStore queues what goes to the broker. Most config tests start from
 * kGood and change one line of it by text replacement, so each case differs from a good config
 * only in the part it checks. The store tests call setState, addEvent, takeNext, reconnected and
 * putBack in the order a connection would.
 */
#include "BridgeConfig.h"
#include "PublishStore.h"
#include "Topics.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vnt::mqtt {
namespace {

// A configuration the parser must accept: one broker section and two site sections. The tests
// search for exact substrings of it, such as Port=1884 or a full Point line, so editing this text
// can break those cases at their contains check rather than in the parser.
const QByteArray kGood = R"([Broker]
Host=127.0.0.1
Port=1884
ClientId=plant-a
TopicPrefix=vnt/plant-a

[Site North]
Driver=VntModBus
OpenSite=DESCRIPTION=North COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT "PHONE=a b"
Interval=500
Point1={Supply Temp}{1-HReg1}
Point2={Setpoint}{1-HReg2}
Writable=Setpoint

[Site South]
Driver=bacnet
OpenSite=DESCRIPTION=South
Point1={}{2-AI1}
)";

TEST(BridgeConfig, ReadsBrokerSitesPointsAndWritablePoints) {
    QString error;
    const auto config = ParseBridgeConfig(kGood, QStringLiteral("/etc/x"), &error);
    ASSERT_TRUE(config) << error.toStdString();
    EXPECT_EQ(config->broker.port, 1884);
    EXPECT_EQ(config->broker.clientId, QStringLiteral("plant-a"));
    ASSERT_EQ(config->sites.size(), 2);
    const TBridgeSite& north = config->sites[0];
    EXPECT_EQ(north.name, QStringLiteral("North"));
    EXPECT_EQ(north.driver, QStringLiteral("VntModBus"));
    // The driver VntModBus is expected under the topic driver name modbus, so topicDriver is
    // derived from the driver, not copied from it.
    EXPECT_EQ(north.topicDriver, QStringLiteral("modbus"));
    EXPECT_EQ(north.intervalMs, 500);
    // The quoted PHONE=a b comes back as one openSite entry, with its quotes gone and its inner
    // space kept.
    EXPECT_EQ(north.openSite.last(), QStringLiteral("PHONE=a b"));
    ASSERT_EQ(north.points.size(), 2);
    EXPECT_EQ(north.points[0].name, QStringLiteral("Supply Temp"));
    EXPECT_EQ(north.points[0].address, QStringLiteral("1-HReg1"));
    // Only points named on the Writable line are writable: Setpoint is, Supply Temp is not.
    EXPECT_FALSE(north.points[0].writable);
    EXPECT_TRUE(north.points[1].writable);
    // A point without a name is named by its address; a driver by its short name.
    EXPECT_EQ(config->sites[1].driver, QStringLiteral("VntBACnetServer"));
    EXPECT_EQ(config->sites[1].points[0].name, QStringLiteral("2-AI1"));
    // HomeAssistant is off when the broker section leaves it out; the loop then shows that true,
    // 1, yes and On with a capital all turn it on.
    EXPECT_FALSE(config->broker.homeAssistant);
    for (const char* on : {"true", "1", "yes", "On"}) {
        QByteArray text = kGood;
        // Inserting right after Port=1884 keeps the new key inside the Broker section.
        text.replace("Port=1884", QByteArray("Port=1884\nHomeAssistant=") + on);
        const auto withDiscovery = ParseBridgeConfig(text, QStringLiteral("/etc/x"), &error);
        ASSERT_TRUE(withDiscovery) << on;
        EXPECT_TRUE(withDiscovery->broker.homeAssistant) << on;
    }
}

TEST(BridgeConfig, RefusesWhatItCannotUseAndSaysWhere) {
    struct Case {
        const char* what;
        QByteArray from;
        QByteArray to;
        const char* says;
    };
    // Each case replaces from with to in kGood and expects the parse to fail with an error
    // containing says, which names the key, value or section at fault. An empty to deletes the
    // line, as for ClientId and the only point of South.
    const Case cases[] = {
        {"no client id", "ClientId=plant-a\n", "", "ClientId"},
        {"wildcard prefix", "TopicPrefix=vnt/plant-a", "TopicPrefix=vnt/#", "TopicPrefix"},
        {"password in the clear", "Port=1884", "Port=1884\nPassword=secret", "PasswordFile"},
        {"port out of range", "Port=1884", "Port=70000", "Port"},
        {"unknown driver", "Driver=bacnet", "Driver=bogus", "bogus"},
        {"bad point string", "Point1={}{2-AI1}", "Point1=2-AI1", "Point1"},
        {"duplicate point name", "Point2={Setpoint}{1-HReg2}", "Point2={Supply Temp}{1-HReg2}",
         "taken"},
        {"writable names no point", "Writable=Setpoint", "Writable=Nothing", "Nothing"},
        {"no points", "Point1={}{2-AI1}\n", "", "Point1"},
        {"unknown section", "[Site South]", "[Elsewhere]", "Elsewhere"},
        {"TLS client cert without a CA", "Port=1884", "Port=1884\nCertFile=a\nKeyFile=b",
         "CAFile"},
        {"interval too short", "Interval=500", "Interval=5", "Interval"},
        {"discovery neither true nor false", "Port=1884", "Port=1884\nHomeAssistant=maybe",
         "HomeAssistant"},
    };
    for (const Case& c : cases) {
        QByteArray text = kGood;
        // If from no longer occurs in kGood, replace would change nothing, and the case would
        // wrongly report that the good config was accepted.
        ASSERT_TRUE(text.contains(c.from)) << c.what;
        text.replace(c.from, c.to);
        QString error;
        EXPECT_FALSE(ParseBridgeConfig(text, QStringLiteral("/etc/x"), &error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << c.what << ": " << error.toStdString();
    }
}

// The relative PasswordFile path is resolved against the directory passed as the second argument,
// and only the first line of the file becomes the password.
TEST(BridgeConfig, ReadsThePasswordFromItsFileOnly) {
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("pass")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("s3cret\nignored\n");
    f.close();
    QByteArray text = kGood;
    text.replace("Port=1884", "Port=1884\nUsername=bridge\nPasswordFile=pass");
    QString error;
    const auto config = ParseBridgeConfig(text, dir.path(), &error);
    ASSERT_TRUE(config) << error.toStdString();
    EXPECT_EQ(config->broker.username, QStringLiteral("bridge"));
    EXPECT_EQ(config->broker.password, QStringLiteral("s3cret"));
    // A password file that cannot be read fails the parse, and the error names the path as
    // written.
    text.replace("PasswordFile=pass", "PasswordFile=missing");
    EXPECT_FALSE(ParseBridgeConfig(text, dir.path(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing")));
}

TEST(Topics, NamesNeverReachAnotherTopicOrBecomeWildcards) {
    // Slash, plus, hash and newline each become an underscore, and an empty name becomes a single
    // underscore, so these names stay one non-empty level with no wildcard.
    EXPECT_EQ(TopicLevel(QStringLiteral("a/b+c#d\n")), QStringLiteral("a_b_c_d_"));
    EXPECT_EQ(TopicLevel({}), QStringLiteral("_"));
    const QString site = SiteTopic(QStringLiteral("vnt/a"), QStringLiteral("modbus"),
                                   QStringLiteral("North/East"));
    EXPECT_EQ(site, QStringLiteral("vnt/a/modbus/North_East"));
    EXPECT_EQ(PointTopic(site, QStringLiteral("#")), QStringLiteral("vnt/a/modbus/North_East/points/_"));
    // The set subscription uses single-level wildcards, so it matches any driver, site and point
    // under the prefix.
    EXPECT_EQ(SetSubscription(QStringLiteral("vnt/a")), QStringLiteral("vnt/a/+/+/points/+/set"));
}

TEST(Topics, PointPayloadGivesNumbersAsNumbersAndTextAsText) {
    const auto value = [](const QString& v) {
        return PointPayload({}, {}, {}, v, QStringLiteral("good"), 1).value(QStringLiteral("value"));
    };
    // Plain decimal text becomes a JSON number. 007 stays text, since as a number it would lose
    // its leading zeros. 1e400 stays text, since it overflows a double.
    EXPECT_EQ(value(QStringLiteral("300")), QJsonValue(300.0));
    EXPECT_EQ(value(QStringLiteral("-2.5")), QJsonValue(-2.5));
    EXPECT_EQ(value(QStringLiteral("ON")), QJsonValue(QStringLiteral("ON")));
    EXPECT_EQ(value(QStringLiteral("007")), QJsonValue(QStringLiteral("007")));
    EXPECT_EQ(value(QStringLiteral("1e400")), QJsonValue(QStringLiteral("1e400")));
    // An empty value gives JSON null.
    EXPECT_TRUE(value(QString()).isNull());
    const QJsonObject p = PointPayload(QStringLiteral("North"), QStringLiteral("T"),
                                       QStringLiteral("1-HReg1"), QStringLiteral("1"),
                                       QStringLiteral("good"), 1765704600123);
    // The last argument is milliseconds since the epoch, printed as UTC ISO time with the
    // milliseconds kept (123 here).
    EXPECT_EQ(p.value(QStringLiteral("time")).toString(), QStringLiteral("2025-12-14T09:30:00.123Z"));
}

TEST(Topics, WriteValuesCannotChangeTheCommandTheyBecome) {
    struct Case {
        QByteArray payload;
        bool ok;
        const char* value;
    };
    // A value is accepted as bare text, with whitespace trimmed, or as the value field of a JSON
    // object, where true becomes 1. Payloads with braces or control bytes, empty ones, and text of
    // 65 or more characters are refused with a reason.
    const Case cases[] = {
        {"55", true, "55"},
        {" 21.5 \n", true, "21.5"},
        {R"({"value": 12})", true, "12"},
        {R"({"value": "ON"})", true, "ON"},
        {R"({"value": true})", true, "1"},
        {R"({"other": 1})", false, ""},
        {"", false, ""},
        {"1}{VALUE=2", false, ""},
        {"{x}", false, ""},
        {"1\x01", false, ""},
        {QByteArray(65, '1'), false, ""},
        {QByteArray(100000, '1'), false, ""},
    };
    for (const Case& c : cases) {
        QString value;
        QString why;
        // Only the first 40 bytes of the payload go into the failure message, which keeps the
        // 100000-byte case readable.
        EXPECT_EQ(WriteValue(c.payload, &value, &why), c.ok) << c.payload.left(40).toStdString();
        if (c.ok) {
            EXPECT_EQ(value, QLatin1String(c.value));
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
}

TEST(PublishStore, KeepsTheLatestStateOfATopicAndEveryEventInOrder) {
    // With capacity 3, setting a state twice before it is sent leaves one pending entry holding
    // the latest payload, so pending counts a, b and the event.
    TPublishStore store(3);
    EXPECT_TRUE(store.setState(QStringLiteral("a"), "1"));
    EXPECT_TRUE(store.setState(QStringLiteral("a"), "2")); // replaces the one not sent yet
    EXPECT_TRUE(store.setState(QStringLiteral("b"), "1"));
    store.addEvent(QStringLiteral("e"), "x");
    EXPECT_EQ(store.pending(), 3);
    auto m = store.takeNext();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->topic, QStringLiteral("a"));
    EXPECT_EQ(m->payload, QByteArray("2"));
    // States go out retained and events do not. Here they come out in the order they were added.
    EXPECT_TRUE(m->retain);
    EXPECT_EQ(store.takeNext()->topic, QStringLiteral("b"));
    m = store.takeNext();
    EXPECT_EQ(m->topic, QStringLiteral("e"));
    EXPECT_FALSE(m->retain);
    EXPECT_FALSE(store.takeNext());
    // The same state again is nothing new.
    EXPECT_FALSE(store.setState(QStringLiteral("a"), "2"));
    EXPECT_EQ(store.pending(), 0);
}

TEST(PublishStore, SendsEveryStateAgainAfterAReconnectAndBoundsEvents) {
    TPublishStore store(2);
    store.setState(QStringLiteral("a"), "1");
    store.setState(QStringLiteral("b"), "1");
    while (store.takeNext()) {
    }
    // After reconnected, every known state is queued again even though each was already taken, so
    // a new broker session receives them all.
    store.reconnected();
    EXPECT_EQ(store.pending(), 2);
    const auto m = store.takeNext();
    ASSERT_TRUE(m);
    // putBack returns a taken message to the front, so the next takeNext yields it again.
    store.putBack(*m); // the broker went again before it took the message
    EXPECT_EQ(store.takeNext()->topic, m->topic);
    while (store.takeNext()) {
    }
    // Five events into a store bounded at 2 keep the newest two, 3 and 4, and count the three
    // older ones as dropped.
    for (int i = 0; i < 5; ++i) {
        store.addEvent(QStringLiteral("e"), QByteArray::number(i));
    }
    EXPECT_EQ(store.pending(), 2);
    EXPECT_EQ(store.droppedEvents(), 3);
    EXPECT_EQ(store.takeNext()->payload, QByteArray("3"));
    EXPECT_EQ(store.takeNext()->payload, QByteArray("4"));
}

} // namespace
} // namespace vnt::mqtt
