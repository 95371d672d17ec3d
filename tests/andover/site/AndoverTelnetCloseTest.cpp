// A telnet site logs off when its last client closes it: the logoff keys reach the panel before
// the link closes. The panel sits behind a TCP server on 127.0.0.1 (as behind a terminal
// server); the site window and the panel run on virtual time, the sockets are real.
#include "AndoverFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace vnt::test {
namespace {

// A simulated panel served to one telnet client on a loopback port.
template <class TPanel> class TelnetPanel {
public:
    TelnetPanel() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        panel = std::make_unique<TPanel>([this](const QByteArray& data) {
            if (client_) {
                client_->write(sim::TSimTelnetFilter::encode(data));
            }
        });
        panel->addDemoContent();
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = server_.nextPendingConnection();
            client_ = s;
            ++connections;
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                QByteArray data;
                QByteArray reply;
                filter_.decode(s->readAll(), &data, &reply);
                if (!reply.isEmpty()) {
                    s->write(reply);
                }
                panel->feed(data);
            });
            QObject::connect(s, &QTcpSocket::disconnected, [this] { ++hangUps; });
            filter_.reset();
            panel->resetLine();
            if constexpr (std::is_same_v<TPanel, sim::TSimInfinityPanel>) {
                panel->showBanner();
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

    std::unique_ptr<TPanel> panel;
    int connections = 0;
    int hangUps = 0;

private:
    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    sim::TSimTelnetFilter filter_;
};

template <class Fixture, class TPanel> class TelnetCloseT : public Fixture {
protected:
    // The sockets are real: bytes on the loopback take real time to arrive, while a wait of
    // the site window runs through virtual seconds in microseconds. Every 2 virtual ms, real
    // events are handled for 0.2 real ms, so an answer arrives within the virtual time the
    // panel takes to give it.
    TelnetCloseT() {
        pacer_.setCallback([] {
            QElapsedTimer t;
            t.start();
            while (t.nsecsElapsed() < 200000) {
                QCoreApplication::processEvents();
            }
        });
        pacer_.start(2);
    }
    Timer pacer_;
    QStringList telnetKeys() const {
        return this->siteKeys({S("TELNET=TRUE"), S("TELNETADD=127.0.0.1"),
                               QStringLiteral("TELNETPORT=%1").arg(telnet.port())});
    }
    // Pumps real events until pred holds (virtual time moves on 1 ms a pass), at most 5 s.
    bool pump(const std::function<bool()>& pred) {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < 5000) {
            QCoreApplication::processEvents();
            this->clock.advance(1);
        }
        return pred();
    }
    // Opens, reads a point, and closes again as a host does; the window is gone at the end.
    void openAndClose(const QString& point) {
        TVntDeviceDriver* c = this->openClient(telnetKeys());
        ASSERT_EQ(this->lastOpen.value(0), S("COMMANDSTATUS=TRUE"))
            << this->lastOpen.join(S(" | ")).toStdString();
        ASSERT_FALSE(this->lastOpen.join(S("|")).contains(S("COMMANDERROR=C")))
            << this->lastOpen.join(S(" | ")).toStdString();
        ASSERT_TRUE(this->window()->LoggedOn);
        const QStringList r = this->run(
            c, {S("COMMAND=POINTGETVALUE"), QStringLiteral("POINT={x}{%1}{}{}").arg(point)});
        EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | ")).toStdString();
        ASSERT_TRUE(c->CloseSite(QStringList{}));
        const QStringList closed = this->pollToEnd(c);
        EXPECT_EQ(closed.value(0), S("COMMANDSTATUS=TRUE")) << closed.join(S(" | ")).toStdString();
        this->clients.clear();
        FlushDeletes();
        EXPECT_EQ(this->mainForm->siteWindow(S("Plant")), nullptr);
    }

    TelnetPanel<TPanel> telnet;
};

using InfinityTelnetClose = TelnetCloseT<AndoverFixture, sim::TSimInfinityPanel>;
using Ac256TelnetClose = TelnetCloseT<Ac256Fixture, sim::TSimAc256Panel>;

TEST_F(InfinityTelnetClose, TheLogoffKeysReachThePanelBeforeTheLinkCloses) {
    openAndClose(S("DAT"));
    // "L" and a carriage return from the top menu log the panel off (its banner).
    EXPECT_TRUE(pump([&] { return telnet.panel->state() == sim::TSimInfinityPanel::State::LoggedOff; }))
        << static_cast<int>(telnet.panel->state());
    EXPECT_TRUE(telnet.panel->lines().contains("L")) << telnet.panel->byteLog().toHex().toStdString();
    EXPECT_TRUE(pump([&] { return telnet.hangUps == 1; }));
    // The next open logs on afresh.
    openAndClose(S("OAT"));
    EXPECT_EQ(telnet.connections, 2);
    EXPECT_EQ(telnet.panel->counters().logons, 2);
}

TEST_F(Ac256TelnetClose, TheLogoffKeysReachThePanelBeforeTheLinkCloses) {
    openAndClose(S("OAT"));
    // "&G" and a carriage return log the panel off (the second "&G" asks for a user again).
    EXPECT_TRUE(pump([&] { return telnet.panel->counters().logoffs >= 1; }))
        << telnet.panel->byteLog().toHex().toStdString();
    EXPECT_TRUE(telnet.panel->byteLog().endsWith("&G\r&G\r"))
        << telnet.panel->byteLog().toHex().toStdString();
    EXPECT_NE(telnet.panel->state(), sim::TSimAc256Panel::State::Ready);
    EXPECT_TRUE(pump([&] { return telnet.hangUps == 1; }));
}

} // namespace
} // namespace vnt::test
