// The libraries that reach a network interface from outside the process: device names, the
// [LonWorks] section of Options.Ini, the socket backend (no device, and the real vntsimlon
// program on a socket in a temporary folder, in real time with every wait bounded) and the
// character-device backend on a FIFO that hands every frame back.
#include "LdvDeviceLibraries.h"
#include "LdvLibrary.h"
#include "LonInterfaceFixture.h"
#include "LonNetworkInterface.h"
#include "PumpUntil.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vnt;
using namespace vnt::lonworks;
using vnt::lonworks::test::EnsureApp;

// Each row pairs a name with whether IsValidLonDeviceName accepts it. The limit is 32 characters
// (32 'a' pass, 33 fail). Empty names, '/' or "..", "." alone, a space, a newline, an embedded
// NUL, non-ASCII bytes and ';' are all turned away.
TEST(LdvDeviceNames, OnlyPlainShortNames) {
    struct Row {
        std::string name;
        bool valid;
    };
    const Row rows[] = {
        {"LON1", true},
        {"lon-1_A", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"../LON1", false},
        {"a/b", false},
        {"/dev/lon1", false},
        {".", false},
        {"LON 1", false},
        {"LON1\n", false},
        {std::string("LON\0" "1", 5), false},
        {"LON\xC3\xA9", false},
        {"LON1;rm", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IsValidLonDeviceName(r.name), r.valid);
    }
}

TEST(LdvOptions, TheLonWorksSectionChoosesTheBackend) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Options.Ini"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The [Ports] section must be ignored, the LonWorks keys differ in case and spacing, and
        // LON1 is given twice. The backend value must come out lower-cased, device names trimmed
        // and upper-cased, and a repeated name keeps its first path.
        f.write("[Ports]\nCOM1=/dev/ttyS0\n[LonWorks]\nBackend = CharDev\nLON1=/dev/lon1\n"
                "lon2 = relative/lon2\nLON1=/dev/second\n");
    }
    const TLdvOptions o = ReadLdvOptions(ini);
    EXPECT_EQ(o.Backend, QStringLiteral("chardev"));
    EXPECT_EQ(o.Devices.size(), 2U);
    EXPECT_EQ(o.Devices.at(QStringLiteral("LON1")), QStringLiteral("/dev/lon1")) << "the first wins";
    EXPECT_EQ(o.Devices.at(QStringLiteral("LON2")), QStringLiteral("relative/lon2"));
    // MakeLdvLibrary picks the library type from Backend. The cast gives null if another type came
    // back, and the assertion stops there.
    auto chardev = std::dynamic_pointer_cast<TLdvCharDeviceLibrary>(MakeLdvLibrary(o));
    ASSERT_TRUE(chardev);
    // DevicePath finds "lon1" under LON1, so lookup ignores case. It gives an empty string for a
    // path that is not absolute.
    EXPECT_EQ(chardev->DevicePath("lon1"), QStringLiteral("/dev/lon1"));
    EXPECT_EQ(chardev->DevicePath("LON2"), QString()) << "not an absolute path: no device";
    std::uint16_t handle = kLdvNoHandle;
    // A table entry with a relative path and a name missing from the table both fail as
    // LdvNoDevice, and neither failure touches the handle.
    EXPECT_EQ(chardev->ldv_open("LON2", handle), LdvNoDevice);
    EXPECT_EQ(chardev->ldv_open("LON3", handle), LdvNoDevice);
    EXPECT_EQ(handle, kLdvNoHandle);

    // A missing file gives default options, and the defaults pick the socket library in
    // DefaultLonSocketFolder.
    const TLdvOptions defaults = ReadLdvOptions(dir.filePath(QStringLiteral("missing.ini")));
    auto socket = std::dynamic_pointer_cast<TLdvSocketLibrary>(MakeLdvLibrary(defaults));
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->Folder(), DefaultLonSocketFolder());
    EXPECT_TRUE(DefaultLonSocketFolder().endsWith(QStringLiteral("/vantrel/lon")));

    struct Row {
        const char* name;
        QString backend;
        QString folder;
        bool loads;
    };
    // The socket backend needs an absolute folder. A relative folder or an unknown backend makes
    // MakeLdvLibrary return null and explain why in problem. When a library is made, problem stays
    // empty.
    const Row rows[] = {
        {"socket in a folder", QStringLiteral("socket"), QStringLiteral("/run/x/lon"), true},
        {"a relative folder", QStringLiteral("socket"), QStringLiteral("lon"), false},
        {"an unknown backend", QStringLiteral("usb"), QString(), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TLdvOptions options;
        options.Backend = r.backend;
        options.SocketFolder = r.folder;
        QString problem;
        const auto library = MakeLdvLibrary(options, &problem);
        EXPECT_EQ(library != nullptr, r.loads);
        EXPECT_EQ(problem.isEmpty(), r.loads);
    }

    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is rewritten with an unknown backend and loaded through its folder, passed with
        // a trailing slash. This leaves no global library, so an interface built without one fails
        // Open with kLibraryNotLoaded.
        f.write("[LonWorks]\nBackend=usb\n");
    }
    LoadLdvLibraryFromOptions(dir.path() + QLatin1Char('/'));
    EXPECT_EQ(LdvLibrary(), nullptr) << "not loaded: every open fails with -1";
    TniNetworkInterface iface;
    EXPECT_EQ(iface.Open("LON1"), kLibraryNotLoaded);
}

TEST(LdvSocketBackend, NoListenerIsNoDevice) {
    QTemporaryDir dir;
    TLdvSocketLibrary library(dir.path());
    std::uint16_t handle = kLdvNoHandle;
    EXPECT_EQ(library.ldv_open("LON1", handle), LdvNoDevice);
    // The name is checked before any path is built, so "../LON1" fails as LdvBadDeviceName rather
    // than LdvNoDevice.
    EXPECT_EQ(library.ldv_open("../LON1", handle), LdvBadDeviceName);
    // A file that is no socket.
    {
        // A plain file under the device's name is still no device: a path with nothing listening
        // on it is not enough.
        QFile f(dir.filePath(QStringLiteral("LON2")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(library.ldv_open("LON2", handle), LdvNoDevice);
    EXPECT_EQ(handle, kLdvNoHandle);
    std::string full;
    // Translating a name only joins it to the folder and needs no listener. The same name check
    // refuses "a/b".
    EXPECT_EQ(library.ldv_xlate_device_name_std("LON1", full), LdvOk);
    EXPECT_EQ(QString::fromStdString(full), dir.filePath(QStringLiteral("LON1")));
    EXPECT_EQ(library.ldv_xlate_device_name_std("a/b", full), LdvBadDeviceName);

    TniNetworkInterface iface(std::make_shared<TLdvSocketLibrary>(dir.path()));
    EXPECT_EQ(iface.Open("LON1"), LdvNoDevice);
    EXPECT_FALSE(iface.IsOpen());
}

// The real simulated network on a socket, driven through the interface as the site window
// drives it, across a close and a reopen.
TEST(LdvSocketBackend, TalksToTheSimulatedNetworkProgram) {
    EnsureApp();
    QTemporaryDir dir;
    const QString program = QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimlon");
    ASSERT_TRUE(QFile::exists(program));
    QProcess sim;
    // The simulator serves LON7 from a socket in the temporary folder. The fault on node 1/5 and
    // the value for variable 12 of node 1/6 are checked by the ReadFile and the second
    // FetchVariable below.
    sim.start(program, {QStringLiteral("--name"), QStringLiteral("LON7"), QStringLiteral("--folder"),
                        dir.path(), QStringLiteral("--delay"), QStringLiteral("2"),
                        QStringLiteral("--fault"), QStringLiteral("1/5=file-lost:3"),
                        QStringLiteral("--value"), QStringLiteral("1/6/12=0102030405")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    // The first output line must arrive within 5000 ms, or the simulator's standard error is
    // printed. That line says the socket is listening, so connecting after it finds the socket in
    // place.
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return sim.canReadLine(); }, 5000))
        << sim.readAllStandardError().toStdString();
    const QByteArray ready = sim.readLine();
    EXPECT_TRUE(ready.startsWith("vntsimlon: LON7 listening on " +
                                 QFile::encodeName(dir.filePath(QStringLiteral("LON7"))) +
                                 ", nodes 1/5 1/6"))
        << ready.toStdString();
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("LON7"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U) << "the socket is the user's own";

    auto library = std::make_shared<TLdvSocketLibrary>(dir.path());
    {
        TniNetworkInterface iface(library);
        ASSERT_EQ(iface.Open("LON7"), 0);
        EXPECT_EQ(iface.DeviceFullName("LON7"), dir.filePath(QStringLiteral("LON7")).toStdString());
        EXPECT_EQ(iface.ReadOwnReadOnlyData(), 0);
        // The simulated interface reports Neuron ID 0 to 5 and node 126 on domain 0. Addresses
        // such as {0, 1, 5} are domain, subnet and node.
        EXPECT_EQ(iface.ReadOnlyData.NeuronId, (TNeuronId{0, 1, 2, 3, 4, 5}));
        TniDomainTableEntry e;
        EXPECT_EQ(iface.QueryDomain(0, e), 0);
        EXPECT_EQ(e.Node, 126);
        Bytes value;
        EXPECT_EQ(iface.FetchVariable({0, 1, 5}, 0, value), 0);
        EXPECT_EQ(value, (Bytes{0x08, 0x66}));
        EXPECT_EQ(iface.FetchVariable({1, 1, 6}, 12, value), 0);
        EXPECT_EQ(value, (Bytes{1, 2, 3, 4, 5}));
        const Bytes setpoint{0x0B, 0xA0};
        EXPECT_EQ(iface.UpdateVariable({0, 1, 5}, 1, setpoint), 0);
        EXPECT_EQ(iface.FetchVariable({0, 1, 5}, 1, value), 0);
        EXPECT_EQ(value, setpoint);
        EXPECT_EQ(iface.FetchVariable({0, 1, 9}, 0, value), kResultFailed) << "no such node";
        TNodeList nodes;
        EXPECT_EQ(iface.DiscoverNodes(0, nodes), 0);
        EXPECT_EQ(nodes.Nodes().size(), 2U);
        std::vector<std::string> entries;
        EXPECT_EQ(iface.ReadNodeVariables(entries, {0, 1, 5}), 0);
        EXPECT_EQ(entries.size(), 9U);
        Bytes file;
        // ReadFile returns the byte count. All 1000 bytes arrive even though one packet of each
        // block is lost once, and no frame was malformed.
        EXPECT_EQ(iface.ReadFile({0, 1, 5}, 0, 5, file), 1000U) << "packet 3 of each block lost once";
        EXPECT_EQ(iface.BadFrames(), 0U);
        EXPECT_EQ(iface.Close(), 0);
    }
    // The program keeps serving after the driver closed its end.
    TniNetworkInterface again(library);
    ASSERT_EQ(again.Open("LON7"), 0);
    Bytes value;
    EXPECT_EQ(again.FetchVariable({0, 1, 5}, 3, value), 0);
    EXPECT_EQ(value, (Bytes{0x04, 0xD2}));
    TniNetworkInterface second(library);
    // While again holds LON7, a second interface on the same library is turned away.
    EXPECT_EQ(second.Open("LON7"), LdvDeviceBusy) << "one handle per device in a process";

    // The network goes away: the transaction fails at once with the device's error, and the
    // next open connects again (to a new program that replaced the stale socket) instead of
    // reusing the dead handle.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(again.FetchVariable({0, 1, 5}, 3, value), LdvDeviceError);
    EXPECT_TRUE(again.IsOpen());
    QProcess next;
    next.start(program, {QStringLiteral("--name"), QStringLiteral("LON7"), QStringLiteral("--folder"),
                         dir.path(), QStringLiteral("--value"), QStringLiteral("1/5/3=0007")});
    ASSERT_TRUE(next.waitForStarted(5000));
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return next.canReadLine(); }, 5000))
        << next.readAllStandardError().toStdString();
    ASSERT_EQ(again.Open("LON7"), 0);
    EXPECT_EQ(again.FetchVariable({0, 1, 5}, 3, value), 0);
    EXPECT_EQ(value, (Bytes{0x00, 0x07}));
    EXPECT_EQ(again.Close(), 0);
    // After the reconnect and the Close, the library holds no open handle, so the broken handle
    // was released too.
    EXPECT_EQ(library->OpenHandles(), 0);

    next.terminate();
    EXPECT_TRUE(next.waitForFinished(5000));
}

TEST(LdvCharDeviceBackend, OneFramePerReadAndWriteOnAFifo) {
    EnsureApp();
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("lon3"));
    // A FIFO hands back what is written to it, so one handle reads its own frames. Mode 0600
    // limits it to the user.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // LON3 maps to the FIFO and LON4 to a path that does not exist.
    TLdvCharDeviceLibrary library(std::map<QString, QString>{
        {QStringLiteral("LON3"), fifo}, {QStringLiteral("LON4"), dir.filePath(QStringLiteral("none"))}});
    std::uint16_t handle = kLdvNoHandle;
    EXPECT_EQ(library.ldv_open("LON4", handle), LdvNoDevice) << "no such device file";
    EXPECT_EQ(library.ldv_open("LON5", handle), LdvNoDevice) << "not in the table";
    EXPECT_EQ(library.ldv_open("../lon3", handle), LdvBadDeviceName);
    ASSERT_EQ(library.ldv_open("lon3", handle), LdvOk) << "names are matched ignoring case";
    std::uint16_t other = kLdvNoHandle;
    EXPECT_EQ(library.ldv_open("LON3", other), LdvDeviceBusy);
    // A second library object has its own table, yet it is turned away too. The exclusion
    // therefore reaches beyond one library's handle table.
    TLdvCharDeviceLibrary otherProcess(std::map<QString, QString>{{QStringLiteral("LON3"), fifo}});
    EXPECT_EQ(otherProcess.ldv_open("LON3", other), LdvDeviceBusy) << "the device is locked";

    std::array<std::uint8_t, kReadBufferSize> buffer{};
    // received starts at 99 to show that a read with nothing waiting sets it to 0.
    std::size_t received = 99;
    EXPECT_EQ(library.ldv_read(handle, buffer, received), LdvNoMessage);
    EXPECT_EQ(received, 0U);
    // A domain-query frame is written once and comes back whole in one read, and the next read
    // finds nothing. Each read returns exactly one frame.
    const Bytes frame = EncodeFrame(BuildQueryDomain(1)).value();
    ASSERT_EQ(library.ldv_write(handle, frame), LdvOk);
    ASSERT_EQ(library.ldv_read(handle, buffer, received), LdvOk) << "the FIFO hands it back";
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)), frame);
    EXPECT_EQ(library.ldv_read(handle, buffer, received), LdvNoMessage);
    EXPECT_EQ(library.ldv_write(handle, {}), LdvBadLength);
    EXPECT_EQ(library.ldv_write(kLdvNoHandle, frame), LdvNotOpen);

    // A second close gives LdvNotOpen, and so does a read on the closed handle. The close frees
    // the device, so the other library object can now open it.
    EXPECT_EQ(library.ldv_close(handle), LdvOk);
    EXPECT_EQ(library.ldv_close(handle), LdvNotOpen);
    EXPECT_EQ(library.ldv_read(handle, buffer, received), LdvNotOpen);
    EXPECT_EQ(otherProcess.ldv_open("LON3", other), LdvOk) << "free again";
    std::string full;
    EXPECT_EQ(otherProcess.ldv_xlate_device_name_std("lon3", full), LdvOk);
    EXPECT_EQ(QString::fromStdString(full), fifo);
}
