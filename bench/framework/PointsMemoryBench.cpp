// Heap a site window holds per point: a host's points list taken in through SendPointsList (the
// client's list and the site window's point table), then every point read once with a short
// value. Measured with mallinfo2() around the fill, so only what stays allocated counts; what the
// incoming list itself costs while it is read is freed again and shows up only in the peak.
//
//   build/bin/bench_points_memory [points ...]     (default: 10000 60000)
#include "Clock.h"
#include "DriverProfile.h"
#include "MainForm.h"
#include "SiteForm.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <cstdio>
#include <malloc.h>
#include <memory>

using namespace vnt;

namespace {

qint64 heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<qint64>(info.uordblks) + static_cast<qint64>(info.hblkhd);
}

QStringList pointsList(int count) {
    QStringList list{QStringLiteral("COMMAND=SENDPOINTSLIST")};
    list.reserve(count + 1);
    for (int i = 0; i < count; ++i) {
        // A name and an address as points_list_blocking.py and points_memory.py send them.
        list.append(QStringLiteral("POINT%1={Point %1}{%2}").arg(i).arg(100001 + i));
    }
    return list;
}

struct Figures {
    double listed = 0; // after SendPointsList
    double read = 0;   // after every point read once
};

Figures measure(int points) {
    test::VirtualClock clock;
    ScopedClock guard{clock};
    const DriverProfile& profile = DriverProfile::of(DriverKind::ModBus);
    TMainForm mainForm{profile,
                       [](const TSite&, TMainForm& m) { return new TSiteForm(m.profile(), &m); }};
    auto client = std::make_unique<TVntDeviceDriver>(profile, mainForm);
    client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=Memory")});
    clock.advance(200);
    client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")});
    TSiteForm* window = mainForm.siteWindows().value(0);

    Figures f;
    {
        QStringList list = pointsList(points);
        const qint64 before = heapInUse();
        client->SendPointsList(list);
        f.listed = double(heapInUse() - before) / points;
        list = QStringList(); // the host's copy is not the driver's
        const qint64 beforeRead = heapInUse();
        // Values as a scan stores them: the text of a register reading.
        for (auto& entry : window->PointTable) {
            entry.second.StoreRead(QString::number(300 + (&entry - &*window->PointTable.begin()) % 7));
        }
        f.read = f.listed + double(heapInUse() - beforeRead) / points;
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.append(QString::fromLocal8Bit(argv[i]).toInt());
    }
    if (sizes.isEmpty()) {
        sizes = {10000, 60000};
    }
    std::printf("| Points | Heap a point after SendPointsList | after every point read once |\n");
    std::printf("|---|---|---|\n");
    for (int n : sizes) {
        const Figures f = measure(n);
        std::printf("| %d | %.0f bytes | %.0f bytes |\n", n, f.listed, f.read);
    }
    return 0;
}
