// One Modbus read exchange in real time against pymodbus on a pseudo-terminal pair: SendRaw of
// the Modbus window (RTU, read holding registers 0..9 of slave 1) against the same read by a
// pymodbus client on the same pseudo-terminal, with the same pymodbus slave on the other end,
// at 38400 and at 9600 baud. Prints the means and the ratio from one run.
//
// Usage: bench_modbus_pty [--n N] [--bauds 38400,9600] [--gap-ms 20]
//                         [--python /usr/bin/python3] [--peer bench/modbus/pymodbus_peer.py]
//
// Each baud rate is run twice: reads back to back, and with a pause between reads (outside the
// timing; 0 leaves it out). The pymodbus client sleeps its RTU inter-frame silence (3.5
// characters, at least 1.75 ms) before a request that follows the last frame closely; the
// window sends at once, since in the driver exchanges are at least one process tick apart. The
// paused run shows both sides without that sleep.
//
// The window runs in this process on the system clock, its COM 1 mapped to one end of a socat
// pair; the slave is pymodbus_peer.py on the other end. Our side closes its site (and port)
// before the pymodbus client opens the same end. A pseudo-terminal does not pace bytes at the
// baud rate, so the figures are the software's turnaround, not line time.
#include "Clock.h"
#include "ComportMap.h"
#include "Delay.h"
#include "MainForm.h"
#include "ModBusFrm.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

using namespace vnt;

namespace {

struct Options {
    int n = 200;
    // Pause between timed reads (outside the timing), for the run as the driver uses the line:
    // at most one exchange per process tick.
    int gapMs = 20;
    QList<int> bauds{38400, 9600};
    QString python = QStringLiteral("/usr/bin/python3");
    QString peer = QStringLiteral(VNT_MODBUS_BENCH_DIR "/pymodbus_peer.py");
};

struct Stats {
    int done = 0;
    int failed = 0;
    double meanUs = 0;
    double medianUs = 0;
    double minUs = 0;
    double maxUs = 0;
};

Stats Summarise(std::vector<double> us, int failed) {
    Stats s;
    s.failed = failed;
    s.done = static_cast<int>(us.size());
    if (us.empty()) {
        return s;
    }
    std::sort(us.begin(), us.end());
    s.meanUs = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    s.medianUs = us[us.size() / 2];
    s.minUs = us.front();
    s.maxUs = us.back();
    return s;
}

// Waits on the system clock's event loop until `done` holds or `maxMs` passed.
bool PumpUntil(const std::function<bool()>& done, qint64 maxMs) {
    QElapsedTimer since;
    since.start();
    Timer wake([] {}); // bounds each wait, so the deadline is seen without other events
    wake.start(50);
    while (!done()) {
        if (since.elapsed() > maxMs) {
            return false;
        }
        Clock::instance().waitForEvents();
    }
    return true;
}

class PtyPair {
public:
    PtyPair() {
        socat_.setProgram(QStringLiteral("socat"));
        socat_.setArguments({QStringLiteral("pty,raw,echo=0,link=%1").arg(a()),
                             QStringLiteral("pty,raw,echo=0,link=%1").arg(b())});
        socat_.start();
        if (socat_.waitForStarted(5000)) {
            ok_ = PumpUntil([this] { return QFileInfo::exists(a()) && QFileInfo::exists(b()); },
                            5000);
        }
    }
    ~PtyPair() {
        socat_.terminate();
        if (!socat_.waitForFinished(3000)) {
            socat_.kill();
            socat_.waitForFinished(3000);
        }
    }
    bool ok() const { return ok_; }
    QString a() const { return dir_.filePath(QStringLiteral("a")); }
    QString b() const { return dir_.filePath(QStringLiteral("b")); }
    // The device files behind the links (pyserial and the port layer both want the real path).
    QString deviceA() const { return QFileInfo(a()).canonicalFilePath(); }
    QString deviceB() const { return QFileInfo(b()).canonicalFilePath(); }

private:
    QTemporaryDir dir_;
    QProcess socat_;
    bool ok_ = false;
};

QString FirstStatus(const QVariant& v) {
    const QVariantList l = v.toList();
    return l.isEmpty() ? v.toStringList().value(0) : l.value(0).toString();
}

QString PollToEnd(TVntDeviceDriver& client, qint64 maxMs) {
    QString last;
    PumpUntil(
        [&] {
            last = FirstStatus(
                client.ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")}));
            return last == QStringLiteral("COMMANDSTATUS=TRUE") ||
                   last == QStringLiteral("COMMANDSTATUS=FALSE");
        },
        maxMs);
    return last;
}

// Opens a site on COM 1 at `baud` (RTU), times n SendRaw reads, closes the site again.
Stats TimeSendRaw(const QString& device, int baud, int n, int gapMs, QString* error) {
    SetComportMap({{1, device}});
    const DriverProfile& profile = DriverProfile::of(DriverKind::ModBus);
    auto mainForm = std::make_unique<TMainForm>(
        profile, [](const TSite&, TMainForm& m) { return new TModBusForm(m.profile(), &m); });
    auto client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
    client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=Bench"), QStringLiteral("COMPORT=1"),
                                 QStringLiteral("BAUDRATE=%1").arg(baud),
                                 QStringLiteral("CONNECTIONTYPE=DIRECT"),
                                 QStringLiteral("BP2=TRUE")});
    const QString opened = PollToEnd(*client, 10000);
    auto* w = static_cast<TModBusForm*>(mainForm->siteWindow(QStringLiteral("Bench")));
    Stats s;
    if (opened != QStringLiteral("COMMANDSTATUS=TRUE") || w == nullptr) {
        *error = QStringLiteral("site did not open: ") + opened;
    } else {
        // Slave 1, function 3, address 0, 10 registers: the reply is 1+1+1+20+2 bytes, its
        // data the byte count 20 and registers 1001..1010 (the peer's datastore).
        const QString request = QStringLiteral("01030000000A");
        const int whole = 25;
        modbus::Bytes want{20};
        for (int r = 1001; r <= 1010; ++r) {
            want.push_back(static_cast<std::uint8_t>(r >> 8));
            want.push_back(static_cast<std::uint8_t>(r & 0xFF));
        }
        const auto good = [&](int got) { return got == whole && w->ReplyData == want; };
        int failed = good(w->SendRaw(request)) ? 0 : 1; // warm-up, not timed
        std::vector<double> us;
        us.reserve(static_cast<std::size_t>(n));
        QElapsedTimer t;
        for (int i = 0; i < n; ++i) {
            if (gapMs > 0) {
                QElapsedTimer gap;
                gap.start();
                PumpUntil([&gap, gapMs] { return gap.elapsed() >= gapMs; }, gapMs + 1000);
            }
            t.start();
            const int got = w->SendRaw(request);
            us.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
            if (!good(got)) {
                ++failed;
            }
        }
        s = Summarise(std::move(us), failed);
    }
    client->CloseSite(QStringList{QStringLiteral("DESCRIPTION=Bench")});
    PollToEnd(*client, 10000);
    client.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mainForm.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DelayTicker::stop();
    return s;
}

// Runs the pymodbus client for n reads and reads its summary line.
Stats TimePymodbus(const Options& o, const QString& device, int baud, int gapMs, QString* error) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(o.python, {o.peer, QStringLiteral("client"), device, QString::number(baud),
                       QString::number(o.n), QString::number(gapMs)});
    Stats s;
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished(3000);
        *error = QStringLiteral("pymodbus client did not finish");
        return s;
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() == 10 && f[0] == QStringLiteral("reads")) {
            s.done = f[1].toInt();
            s.failed = f[3].toInt();
            s.meanUs = f[5].toDouble();
            s.medianUs = f[7].toDouble();
            s.minUs = f[9].toDouble();
            return s;
        }
    }
    *error = QStringLiteral("pymodbus client: ") + out.trimmed();
    return s;
}

bool ParseArgs(const QStringList& args, Options& o) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QStringLiteral("--n") && next.toInt() > 0) {
            o.n = next.toInt();
        } else if (a == QStringLiteral("--bauds") && !next.isEmpty()) {
            o.bauds.clear();
            for (const QString& b : next.split(QLatin1Char(','))) {
                if (b.toInt() <= 0) {
                    return false;
                }
                o.bauds.append(b.toInt());
            }
        } else if (a == QStringLiteral("--gap-ms") && next.toInt() >= 0 && !next.isEmpty()) {
            o.gapMs = next.toInt();
        } else if (a == QStringLiteral("--python") && !next.isEmpty()) {
            o.python = next;
        } else if (a == QStringLiteral("--peer") && !next.isEmpty()) {
            o.peer = next;
        } else {
            return false;
        }
        ++i;
    }
    return true;
}

void PrintRow(const char* who, const Stats& s) {
    std::printf("  %-22s reads %4d failed %3d  mean %8.1f us  median %8.1f us  min %8.1f us\n", who,
                s.done, s.failed, s.meanUs, s.medianUs, s.minUs);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options o;
    if (!ParseArgs(QCoreApplication::arguments(), o)) {
        std::fprintf(stderr, "usage: bench_modbus_pty [--n N] [--bauds 38400,9600] [--gap-ms MS] "
                             "[--python PATH] [--peer pymodbus_peer.py]\n");
        return 2;
    }
    std::printf("Read holding registers 0..9 of slave 1 (RTU), %d timed reads each, one warm-up.\n"
                "Pseudo-terminals do not pace bytes: the baud rate is only set, not felt.\n",
                o.n);
    int status = 0;
    for (int baud : o.bauds) {
        PtyPair pty;
        if (!pty.ok()) {
            std::fprintf(stderr, "socat pair failed\n");
            return 1;
        }
        QProcess slave;
        slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        slave.start(o.python,
                    {o.peer, QStringLiteral("slave"), pty.deviceB(), QString::number(baud)});
        const bool ready = PumpUntil(
            [&slave] {
                return slave.canReadLine() && slave.readLine().trimmed() == QByteArray("ready");
            },
            20000);
        if (!ready) {
            std::fprintf(stderr, "pymodbus slave did not start\n");
            slave.kill();
            slave.waitForFinished(3000);
            return 1;
        }
        std::printf("\n%d baud\n", baud);
        QList<int> gaps{0};
        if (o.gapMs > 0) {
            gaps.append(o.gapMs);
        }
        for (int gapMs : gaps) {
            QString error;
            const Stats ours = TimeSendRaw(pty.deviceA(), baud, o.n, gapMs, &error);
            const Stats theirs =
                error.isEmpty() ? TimePymodbus(o, pty.deviceA(), baud, gapMs, &error) : Stats{};
            if (gapMs == 0) {
                std::printf(" back to back:\n");
            } else {
                std::printf(" %d ms pause between reads (not timed):\n", gapMs);
            }
            if (!error.isEmpty()) {
                std::printf("  error: %s\n", qPrintable(error));
                status = 1;
                break;
            }
            PrintRow("SendRaw (TModBusForm)", ours);
            PrintRow("pymodbus client", theirs);
            const double ratio = theirs.meanUs > 0 ? ours.meanUs / theirs.meanUs : 0;
            std::printf("  ratio SendRaw / pymodbus (means): %.2f (target <= 1.5)\n", ratio);
            std::fflush(stdout);
            if (ours.failed != 0 || theirs.failed != 0) {
                status = 1;
            }
        }
        slave.terminate();
        if (!slave.waitForFinished(3000)) {
            slave.kill();
            slave.waitForFinished(3000);
        }
    }
    return status;
}
