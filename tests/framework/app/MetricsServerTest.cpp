/*
 * Tests TMetricsServer in two ways: over real loopback TCP sockets, and by calling its answer
 * method directly. They also test MetricsPortFromOptions and StartMetricsServer, which take the
 * port from an INI file. FakeSource hands the server one fixed site and records how it was asked.
 * Client collects every byte a socket receives and splits out the status line, headers and body.
 * Each socket step waits in a way that spins the Qt event loop, so the server's handlers run
 * between client steps.
 */
#include "MetricsServer.h"

#include "LogCapture.h"
#include "VirtualClock.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace vnt;

namespace {

// Upper bound for every wait. Each wait returns as soon as its condition holds, so a large value
// only matters on slow machines.
constexpr int kWaitMs = 10000;

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// Records each siteSnapshots call: how many there were, which site was asked for, and whether
// points were wanted. Both trace calls refuse with "no".
class FakeSource : public IDiagnosticsSource {
public:
    QList<TSiteSnapshot> siteSnapshots(const QString& site, bool withPoints) const override {
        // The counters are mutable because siteSnapshots is const.
        ++calls;
        askedSite = site;
        askedPoints = withPoints;
        return sites;
    }
    bool startTrace(const QString&, QString* result) override {
        *result = S("no");
        return false;
    }
    bool stopTrace(const QString&, QString* result) override {
        *result = S("no");
        return false;
    }

    QList<TSiteSnapshot> sites;
    mutable int calls = 0;
    // Starts non-empty so a test can tell an empty site argument apart from no call at all.
    mutable QString askedSite = S("unset");
    mutable bool askedPoints = false;
};

// One link that is up, with 7 requests, 2 timeouts and two points. The second point's quality
// "never read" is expected in the scrape as quality="never_read".
TSiteSnapshot north() {
    TSiteSnapshot s;
    s.Driver = S("modbus");
    s.Site = S("North");
    s.Port = S("COM1");
    s.State = TLinkState::Up;
    s.Counters.Requests = 7;
    s.Counters.Timeouts = 2;
    s.Points.append(TPointSnapshot{S("40001"), S("12"), S("good"), 1, 1});
    s.Points.append(TPointSnapshot{S("40002"), S(""), S("never read"), 0, 0});
    return s;
}

// One client over loopback: everything it received, and whether the server closed on it.
class Client {
public:
    explicit Client(quint16 port) {
        // The handler is connected before connectToHost, so no bytes arriving early are missed.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { got += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Connecting is asynchronous. This returns at once if already connected, and otherwise blocks
    // until connected or kWaitMs passes.
    bool connected() {
        return socket.state() == QAbstractSocket::ConnectedState ||
               socket.waitForConnected(kWaitMs);
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    bool waitClosed() {
        // qWaitFor spins the event loop, so readyRead keeps filling got while this waits for the
        // server to close.
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               kWaitMs);
    }
    // The status line of the answer.
    QByteArray status() const { return got.left(got.indexOf("\r\n")); }
    // Only the head before the first blank line is searched, and names match case-insensitively.
    // For "Content-Length: 12\r", mid(15) gives " 12\r", and trimmed gives "12". Returns empty
    // when the header is absent.
    QByteArray header(const QByteArray& name) const {
        const QByteArray head = got.left(got.indexOf("\r\n\r\n"));
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':')) {
                return line.mid(name.size() + 1).trimmed();
            }
        }
        return {};
    }
    QByteArray body() const {
        // Everything after the first blank line. Empty if the head never ended.
        const qsizetype end = got.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : got.mid(end + 4);
    }

    QTcpSocket socket;
    QByteArray got;
};

class MetricsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The site is set before listening, so every request sees it. Port 0 lets the system
        // choose a free port.
        source.sites = {north()};
        QString error;
        ASSERT_TRUE(server.listen(0, &error)) << error.toStdString();
    }
    FakeSource source;
    // Declared after source, so source is built before the server that refers to it and destroyed
    // after it.
    TMetricsServer server{source};
};

TEST_F(MetricsServerTest, AScrapeOverLoopbackAnswersTheSeries) {
    Client c(server.serverPort());
    ASSERT_TRUE(c.connected());
    c.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/plain\r\n\r\n");
    // Waiting for the close first ensures the whole answer is in got before it is inspected.
    ASSERT_TRUE(c.waitClosed()) << c.got.constData();
    EXPECT_EQ(c.status(), QByteArray("HTTP/1.1 200 OK"));
    EXPECT_TRUE(c.header("Content-Type").startsWith("text/plain; version=0.0.4"))
        << c.header("Content-Type").constData();
    // The declared length must match the body bytes actually received.
    EXPECT_EQ(c.header("Content-Length").toLongLong(), c.body().size());
    const QByteArray body = c.body();
    for (const char* series :
         {"vnt_requests_total{driver=\"modbus\",site=\"North\",port=\"COM1\"} 7\n",
          "vnt_timeouts_total{driver=\"modbus\",site=\"North\",port=\"COM1\"} 2\n",
          "vnt_link_up{driver=\"modbus\",site=\"North\",port=\"COM1\"} 1\n",
          "vnt_points{driver=\"modbus\",site=\"North\",port=\"COM1\",quality=\"never_read\"} 1\n",
          "# TYPE vnt_bytes_total counter\n"}) {
        EXPECT_TRUE(body.contains(series)) << series;
    }
    // Every site, with its points (for their qualities).
    EXPECT_EQ(source.askedSite, QString());
    EXPECT_TRUE(source.askedPoints);
    // The connection count falls back to 0 once the server has closed the connection.
    EXPECT_EQ(server.connections(), 0);
}

// What each request head is answered with.
TEST_F(MetricsServerTest, AnswersByMethodAndPath) {
    // Each case gives a request head, the expected status line, and whether any bytes follow the
    // blank line. HEAD alone gets no body; error answers carry one.
    const struct {
        const char* head;
        const char* status;
        bool body;
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"GET /metrics?name[]=vnt_link_up HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", false},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", true},
        {"GET /metrics/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", true},
        {"GET /../metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", true},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         true},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", true},
        {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"GET /metrics SPDY/3\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
    };
    for (const auto& c : cases) {
        // Called directly with no socket, so only the text handling is tested.
        const QByteArray answer = server.answer(c.head);
        EXPECT_EQ(answer.left(answer.indexOf("\r\n")), QByteArray(c.status)) << c.head;
        const qsizetype end = answer.indexOf("\r\n\r\n");
        ASSERT_GT(end, 0) << c.head;
        // A body exists when the answer is longer than the head plus the 4 bytes of "\r\n\r\n".
        EXPECT_EQ(answer.size() > end + 4, c.body) << c.head;
        EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n")) << c.head;
        if (QByteArray(c.status).contains("405")) {
            EXPECT_TRUE(answer.contains("\r\nAllow: GET, HEAD\r\n")) << c.head;
        }
    }
    // Only a scrape reads the sites.
    EXPECT_EQ(source.calls, 3);
}

TEST_F(MetricsServerTest, AWrongPathOverTheWireIsNotFound) {
    Client c(server.serverPort());
    ASSERT_TRUE(c.connected());
    c.send("GET /debug HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(c.waitClosed());
    EXPECT_EQ(c.status(), QByteArray("HTTP/1.1 404 Not Found"));
    EXPECT_EQ(source.calls, 0);
}

// A head that never ends is not kept: past 8 KiB the connection is answered and closed.
TEST_F(MetricsServerTest, AnOverlongHeadIsRefusedAndClosed) {
    Client c(server.serverPort());
    ASSERT_TRUE(c.connected());
    c.send("GET /metrics HTTP/1.1\r\n");
    // The filler alone is MaxHeadBytes long, so the head passes the bound before any blank line
    // can arrive.
    c.send("X-Filler: " + QByteArray(TMetricsServer::MaxHeadBytes, 'a') + "\r\n");
    ASSERT_TRUE(c.waitClosed());
    EXPECT_EQ(c.status(), QByteArray("HTTP/1.1 431 Request Header Fields Too Large"));
    EXPECT_EQ(source.calls, 0);
    EXPECT_EQ(server.connections(), 0);

    // A head just within the bound is served.
    Client d(server.serverPort());
    ASSERT_TRUE(d.connected());
    const QByteArray start = "GET /metrics HTTP/1.1\r\nX-Filler: ";
    // The bytes sent total exactly MaxHeadBytes, counting the final "\r\n\r\n". With 33 bytes of
    // start and a bound of 8192, the filler is 8155 bytes.
    d.send(start + QByteArray(TMetricsServer::MaxHeadBytes - start.size() - 4, 'b') + "\r\n\r\n");
    ASSERT_TRUE(d.waitClosed());
    EXPECT_EQ(d.status(), QByteArray("HTTP/1.1 200 OK"));
}

// Connections that send nothing are closed after 5 s on the clock, and while 8 are open, a
// ninth is turned away.
TEST_F(MetricsServerTest, IdleConnectionsCloseAndAtMostEightAreServed) {
    // While scoped is alive, the server's idle timers run on virtual time, so only advance() can
    // fire them.
    test::VirtualClock clock;
    ScopedClock scoped(clock);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < TMetricsServer::MaxConnections; ++i) {
        idle.push_back(std::make_unique<Client>(server.serverPort()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // A client can report connected before the server has accepted it, so this waits for the
    // server's own count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() == 8; }, kWaitMs));
    // An unfinished head. This client is later closed at the same moment as the others, with
    // nothing received, so a partial head earns neither an answer nor extra time.
    idle.front()->send("GET /met");
    Client ninth(server.serverPort());
    ASSERT_TRUE(ninth.connected());
    // The ninth is accepted at TCP level, then answered 503 and closed.
    ASSERT_TRUE(ninth.waitClosed());
    EXPECT_EQ(ninth.status(), QByteArray("HTTP/1.1 503 Service Unavailable"));
    // The refused connection is not counted.
    EXPECT_EQ(server.connections(), 8);

    clock.advance(TMetricsServer::IdleMs - 1);
    // Processes pending events so that a timer firing too early would show up here.
    QTest::qWait(0);
    for (const auto& c : idle) {
        EXPECT_EQ(c->socket.state(), QAbstractSocket::ConnectedState);
    }
    clock.advance(1);
    for (const auto& c : idle) {
        EXPECT_TRUE(c->waitClosed());
        EXPECT_TRUE(c->got.isEmpty());
    }
    EXPECT_EQ(server.connections(), 0);
    // Closing a connection also stops its timer.
    EXPECT_EQ(clock.activeTimers(), 0);

    // Room again.
    Client again(server.serverPort());
    ASSERT_TRUE(again.connected());
    again.send("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(again.waitClosed());
    EXPECT_EQ(again.status(), QByteArray("HTTP/1.1 200 OK"));
}

TEST(MetricsOptionsTest, PortFromOptions) {
    // Section and key names match case-insensitively and values are trimmed. Out-of-range,
    // negative or non-numeric values give 0 plus an error. The key under another section is
    // ignored.
    const struct {
        const char* ini;
        quint16 port;
        bool error;
    } cases[] = {
        {"", 0, false},
        {"[Diagnostics]\r\n", 0, false},
        {"[Diagnostics]\r\nMetricsPort=0\r\n", 0, false},
        {"[Diagnostics]\r\nMetricsPort=9464\r\n", 9464, false},
        {"[diagnostics]\r\nmetricsport = 9100 \r\n", 9100, false},
        {"[Diagnostics]\r\nMetricsPort=65536\r\n", 0, true},
        {"[Diagnostics]\r\nMetricsPort=-1\r\n", 0, true},
        {"[Diagnostics]\r\nMetricsPort=on\r\n", 0, true},
        {"[Other]\r\nMetricsPort=9100\r\n", 0, false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        // The same file is rewritten for each case; Truncate drops the previous case's text.
        QFile file(dir.filePath(S("Options.Ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.ini);
        file.close();
        QString error;
        EXPECT_EQ(MetricsPortFromOptions(file.fileName(), &error), c.port) << c.ini;
        EXPECT_EQ(!error.isEmpty(), c.error) << c.ini;
    }
    QString error;
    // A missing file means no metrics port, and it is not an error.
    EXPECT_EQ(MetricsPortFromOptions(dir.filePath(S("missing.ini")), &error), 0);
    EXPECT_TRUE(error.isEmpty());
}

// A port that is taken costs the metrics, not the driver: a warning says why.
TEST(MetricsOptionsTest, APortInUseIsAWarning) {
    QTcpServer holder;
    // Holds a loopback port so that StartMetricsServer's listen on it fails.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(S("Options.Ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Diagnostics]\nMetricsPort=" + QByteArray::number(holder.serverPort()) + "\n");
    file.close();
    FakeSource source;
    LogCapture log;
    // A taken port gives nullptr and a logged warning naming the address and port, not a failure
    // of the caller.
    EXPECT_EQ(StartMetricsServer(source, file.fileName()), nullptr);
    EXPECT_TRUE(
        log.any(S("metrics not served: 127.0.0.1 port ") + QString::number(holder.serverPort())))
        << log.lines().join(QLatin1Char('\n')).toStdString();

    const quint16 port = holder.serverPort();
    // Once the holder closes, the same port is free for the server to bind.
    holder.close();
    log.clear();
    const std::unique_ptr<TMetricsServer> server = StartMetricsServer(source, file.fileName());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->serverPort(), port);
    EXPECT_TRUE(log.any(S("metrics served on http://127.0.0.1:")));
}

} // namespace
