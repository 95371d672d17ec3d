// The LonWorks site window on virtual time against the simulated network, driven through the
// automation object exactly as a host drives it.
#include "LonWorksFixture.h"
#include "Clock.h"
#include "LonNetworkInterface.h"
#include "LonStrings.h"
#include "StringTable.h"


using namespace vnt;
using namespace vnt::test;

namespace {

const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");
const QString kFalse = QStringLiteral("COMMANDSTATUS=FALSE");
const QString kWaiting = QStringLiteral("COMMANDSTATUS=Waiting for driver...");

QStringList Cmd(const char* name, QStringList more = {}) {
    more.prepend(QStringLiteral("COMMAND=") + QString::fromLatin1(name));
    return more;
}
QString Err(const QString& text) {
    return QStringLiteral("COMMANDERROR=") + text;
}
// The result lines after the status lines of a successful reply.
QStringList Results(const QStringList& reply) {
    return reply.mid(3);
}
QString Point(const char* address) {
    return QStringLiteral("POINT={p}{") + QString::fromLatin1(address) + QLatin1Char('}');
}

// nvoSpaceTemp of node 1/5 (21.50 °C) and its second byte; nviSetpoint (21.5 °C).
const char* const kTemp = "0:1:5:0:105:0:3:105";
const char* const kTempLowByte = "0:1:5:0:105:1:1:0";
const char* const kSetpoint = "0:1:5:1:39:0:3:39";

using LonSite = LonWorksFixture;

} // namespace

// --- Connecting ------------------------------------------------------------------------------

TEST_F(LonSite, ConnectOpensTheInterfaceAndReadsItsIdentity) {
    // openClient keeps the open reply in lastOpen, so its first line is the status of this open.
    // Opens counts how often the simulated library was opened, and one client must open it exactly
    // once.
    openClient();
    EXPECT_EQ(lastOpen.value(0), kTrue);
    TLonWorksForm* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Connected);
    EXPECT_TRUE(lib->IsOpen());
    EXPECT_EQ(lib->Opens, 1);
    EXPECT_FALSE(w->LibraryVersion.isEmpty());
    EXPECT_FALSE(w->DeviceFullName.isEmpty());
    EXPECT_EQ(net.DomainUpdates, 0); // nothing to override
    EXPECT_EQ(w->windowTitle(), S("Hall"));
    // The clock panel is checked only after ten ticks of virtual time have run, not right after
    // the open.
    ticks(10);
    EXPECT_TRUE(w->clockPanelText().startsWith(S("Local Time: "))) << w->clockPanelText();
}

// Each row gives the site record's identifier (SP2), node (IP1) and subnet (FP1), and how many
// domain writes the open should make. An expectLength of -1 means the identifier and its length
// must stay as they were, and a subnet or node of -1 means the address must stay. In these rows,
// identifiers of one, three or six parts are taken, with empty parts between colons skipped
// ("01::02::03" counts as three). Two or seven parts, or an empty text, leave the identifier
// alone.
TEST_F(LonSite, DomainOverridesFromTheSiteRecord) {
    const struct {
        const char* id;
        const char* node;
        const char* subnet;
        int updates;
        std::array<std::uint8_t, 6> expectId;
        int expectLength;
        int expectSubnet;
        int expectNode;
    } rows[] = {
        // Identifier only: node 0 leaves the address alone.
        {"01:02:03", "0", "0", 1, {1, 2, 3, 0, 0, 0}, 3, -1, -1},
        // Two parts: no override at all.
        {"01:02", "0", "0", 0, {}, -1, -1, -1},
        {"", "0", "0", 0, {}, -1, -1, -1},
        {"01:02:03:04:05:06:07", "0", "0", 0, {}, -1, -1, -1},
        {"01::02::03", "0", "0", 1, {1, 2, 3, 0, 0, 0}, 3, -1, -1},
        // Six parts, odd parts read as 0; address in range.
        {"aa:B:cc:dd:ee:FF", "9", "7", 1, {0xAA, 0, 0xCC, 0xDD, 0xEE, 0xFF}, 6, 7, 9},
        // One part, node out of range: identifier only.
        {"7f", "200", "3", 1, {0x7F, 0, 0, 0, 0, 0}, 1, -1, -1},
        // Address only.
        {"", "12", "34", 1, {}, -1, 34, 12},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        // Copied before the open so that untouched fields can be compared with what the domain
        // held before this row.
        const auto before = net.Domains[0];
        const int updates = net.DomainUpdates;
        // Each row opens its own client and window, and the site record carries only these three
        // keys.
        TVntDeviceDriver* c = openClient(siteKeys(
            {S("SP2=") + S(r.id), S("IP1=") + S(r.node), S("FP1=") + S(r.subnet)}));
        EXPECT_EQ(lastOpen.value(0), kTrue);
        // net lives across rows, so only the difference counts this row's writes.
        EXPECT_EQ(net.DomainUpdates - updates, r.updates);
        const auto& d = net.Domains[0];
        if (r.expectLength >= 0) {
            EXPECT_EQ(d.Id, r.expectId);
            EXPECT_EQ(d.Length, r.expectLength);
        } else {
            EXPECT_EQ(d.Id, before.Id);
            EXPECT_EQ(d.Length, before.Length);
        }
        EXPECT_EQ(d.Subnet, r.expectSubnet >= 0 ? r.expectSubnet : before.Subnet);
        EXPECT_EQ(d.Node, r.expectNode >= 0 ? r.expectNode : before.Node);
        // A status command after the override shows the opened window still answers.
        EXPECT_EQ(run(c, Cmd("SITESTATUS")).value(0), kTrue);
        // Close, wait out the reply, drop the client and run the pending deletes, so the next row
        // opens a new window and a new interface instead of reusing this one.
        c->CloseSite(QStringList{});
        pollToEnd(c);
        clients.clear();
        FlushDeletes();
    }
}

TEST_F(LonSite, NoDomainIsOverriddenAfterAFailedQuery) {
    // The domain query gets a short answer. The record asks for a full override, yet no domain is
    // written and the open still reports TRUE.
    net.Faults.ShortDomainAnswers = true;
    openClient(siteKeys({S("SP2=01:02:03"), S("IP1=5"), S("FP1=2"), S("SP3=04")}));
    EXPECT_EQ(lastOpen.value(0), kTrue);
    EXPECT_EQ(net.DomainUpdates, 0);
}

TEST_F(LonSite, ConnectFailuresNameTheDeviceAndTheError) {
    // SP1 names the interface to open. The simulated library has no LON9, so the open fails, and
    // the library's error number is printed after "Error #".
    openClient(siteKeys({S("SP1=LON9")}));
    EXPECT_EQ(lastOpen.value(0), kFalse);
    EXPECT_EQ(lastOpen.value(1),
              Err(S("Could not connect to the LonWorks Interface named \"LON9\"...Error #1")));
    EXPECT_FALSE(window() != nullptr && window()->Connected);
    // The failed window is deleted before the next open, so that the next open builds a new window
    // that tries the library again.
    clients.clear();
    FlushDeletes();
    // No library bound at all: error -1.
    lonworks::SetLdvLibrary(nullptr);
    openClient();
    EXPECT_EQ(lastOpen.value(1),
              Err(S("Could not connect to the LonWorks Interface named \"LON1\"...Error #-1")));
}

TEST_F(LonSite, OfflineSiteNeverCallsTheLibrary) {
    // With OFFLINE=TRUE the window answers for itself: status says Offline, while reads, modifies
    // and SENDCOMMAND all fail. The library is never opened and no frame is written.
    TVntDeviceDriver* c = openClient(siteKeys({S("OFFLINE=TRUE")}));
    EXPECT_EQ(lastOpen.value(0), kTrue);
    EXPECT_EQ(lib->Opens, 0);
    EXPECT_EQ(Results(run(c, Cmd("SITESTATUS"))), (QStringList{S("Hall"), S("Offline")}));
    const QStringList value = run(c, Cmd("POINTGETVALUE", {Point(kTemp)}));
    EXPECT_EQ(value.value(0), kFalse);
    EXPECT_EQ(value.value(1), Err(lonworks::text::CouldNotRead));
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:39:0:3:39}{VALUE=20}{}{}")}))
                  .value(1),
              Err(lonworks::text::CouldNotModify));
    EXPECT_EQ(driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=x")}).value(0), kFalse);
    // A hundred ticks show nothing opens the interface later either, the poller included.
    ticks(100);
    EXPECT_EQ(lib->Opens, 0);
    EXPECT_TRUE(net.Written.empty());
}

TEST_F(LonSite, ASecondClientReusesTheOpenInterface) {
    // The second client joins the same window, so the open count stays at 1 and its own open still
    // reports TRUE.
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    EXPECT_EQ(lastOpen.value(0), kTrue);
    EXPECT_EQ(lib->Opens, 1);
    // The first client leaving keeps the interface open for the second.
    a->CloseSite(QStringList{});
    EXPECT_EQ(pollToEnd(a).value(0), kTrue);
    EXPECT_TRUE(lib->IsOpen());
    // a has closed and is dropped from the fixture's list, leaving b as the only client.
    clients.erase(clients.begin());
    b->CloseSite(QStringList{});
    EXPECT_EQ(pollToEnd(b).value(0), kTrue);
    // Only the last client's close closes the interface, so Closes goes to 1 here and not before.
    EXPECT_FALSE(lib->IsOpen());
    EXPECT_EQ(lib->Closes, 1);
}

TEST_F(LonSite, ARefusedCloseFailsWithoutText) {
    TVntDeviceDriver* c = openClient();
    // The library refuses the close. The reply is FALSE with an empty second line, and the window
    // is left, but not online.
    lib->CloseStatus = lonworks::LdvDeviceError;
    c->CloseSite(QStringList{});
    const QStringList r = pollToEnd(c);
    EXPECT_EQ(r.value(0), kFalse);
    EXPECT_EQ(r.value(1), QString());
    ASSERT_NE(window(), nullptr);
    EXPECT_FALSE(window()->IsOnline());
}

// Destroying the main form closes the interface even though no client sent CloseSite.
TEST_F(LonSite, TheInterfaceIsClosedWhenTheWindowGoes) {
    openClient();
    ASSERT_TRUE(lib->IsOpen());
    mainForm.reset(); // the operator ends the program with the site open
    EXPECT_FALSE(lib->IsOpen());
}

// --- Simple commands ---------------------------------------------------------------------------

TEST_F(LonSite, SiteTimeAndStatus) {
    // These domain keys make the Domain 0 lines of the status predictable: the identifier [0A 0B
    // 0C ], subnet 7 and node 9.
    TVntDeviceDriver* c = openClient(siteKeys({S("SP2=0A:0B:0C"), S("IP1=9"), S("FP1=7")}));
    // A SITETIME reply has two result lines: SITETIME=… and an empty line.
    const QStringList time = Results(run(c, Cmd("SITETIME")));
    ASSERT_EQ(time.size(), 2);
    EXPECT_TRUE(time[0].startsWith(S("SITETIME="))) << time[0];
    EXPECT_EQ(time[1], QString());

    const QStringList status = Results(run(c, Cmd("SITESTATUS")));
    // Seventeen result lines. Only the ones with a fixed form are checked, by position, so
    // inserting a line would shift every index below.
    ASSERT_EQ(status.size(), 17) << status.join(S("|"));
    EXPECT_EQ(status[0], S("Site: Hall"));
    EXPECT_TRUE(status[2].startsWith(S("Date: ")));
    EXPECT_EQ(status[3], S("Time: 08:00am"));
    EXPECT_EQ(status[5], S("Library Version: ") + window()->LibraryVersion);
    EXPECT_EQ(status[7], S("LON Device Name: ") + window()->DeviceFullName);
    EXPECT_TRUE(status[8].startsWith(S("ID String: ")));
    EXPECT_TRUE(status[9].startsWith(S("Neuron ID: ")));
    // The Neuron ID text after its label is exactly 18 characters long.
    EXPECT_EQ(status[9].size(), S("Neuron ID: ").size() + 18);
    EXPECT_TRUE(status[10].startsWith(S("Model #: ")));
    EXPECT_EQ(status[11], S("Domain 0 ID: [0A 0B 0C ]"));
    EXPECT_EQ(status[12], S("Domain 0 Subnet: 7"));
    EXPECT_EQ(status[13], S("Domain 0 Node: 9"));
    EXPECT_TRUE(status[14].startsWith(S("Domain 1 ID: [")));
}

// A row's error of nullptr means the address is accepted. An accepted reply echoes the name and
// address and ends in an empty line. With type 7 in field 7, field 8 is a bit mask from 1 to 255
// rather than a parameter from 0 to 122, which is why 255 passes there but 123 fails elsewhere.
// The node 4294967301 is 2^32 + 5 and must be refused as a bad format, not read as node 5.
TEST_F(LonSite, PointVerifyTable) {
    TVntDeviceDriver* c = openClient();
    const struct {
        const char* address;
        const char* error; // nullptr: accepted
    } rows[] = {
        {"0:1:5:12:105:0:3:105", nullptr},
        {"1:255:127:4095:122:255:11:122,10,D-V3", nullptr},
        {"0:1:5:12:0:0:7:255", nullptr}, // bit field: the mask in field 8
        {"0:1:5:12:0:0:7:1", nullptr},
        {"0:1:5:12", "Invalid Point Address. See the help file for proper formatting."},
        {"a:1:5:12:105:0:3:105", "Invalid Point Address. See the help file for proper formatting."},
        {"2:1:5:12:105:0:3:105", "Domain# in field 1 must be 0 or 1."},
        {"0:0:5:12:105:0:3:105", "Subnet in field 2 must be between 1 and 255."},
        {"0:256:5:12:105:0:3:105", "Subnet in field 2 must be between 1 and 255."},
        {"0:1:128:12:105:0:3:105", "Node in field 3 must be between 1 and 127."},
        {"0:1:5:4096:105:0:3:105", "Variable Index in field 4 must be between 0 and 4095."},
        {"0:1:5:12:123:0:3:105", "SNVT Type in field 5 must be between 0 and 122 (0=custom)."},
        {"0:1:5:12:105:256:3:105", "Variable Offset in field 6 must be between 0 and 255."},
        {"0:1:5:12:105:0:12:105", "Variable Type in field 7 must be between 0 and 11."},
        {"0:1:5:12:105:0:3:123", "Parameter in field 8 must be between 0 and 122."},
        {"0:1:5:12:0:0:7:0", "Bit Mask in field 8 must be between 1 and 255."},
        {"0:1:5:12:0:0:7:256", "Bit Mask in field 8 must be between 1 and 255."},
        {"0:1:4294967301:12:105:0:3:105", "Invalid Point Address. See the help file for proper formatting."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        const QStringList res = run(c, Cmd("POINTVERIFY", {S("POINTNAME=Temp"),
                                                           S("POINTADDRESS=") + S(r.address)}));
        if (r.error == nullptr) {
            EXPECT_EQ(res.value(0), kTrue);
            EXPECT_EQ(Results(res), (QStringList{S("POINTNAME=Temp"),
                                                 S("POINTADDRESS=") + S(r.address), QString()}));
        } else {
            EXPECT_EQ(res.value(0), kFalse);
            EXPECT_EQ(res.value(1), Err(S(r.error)));
        }
    }
    // Verifying an address never fetches anything from the network.
    EXPECT_EQ(written(lonworks::kCodeFetchVariable), 0);
}

// SENDDATA, GETSCHEDULE and SETSCHEDULE fail with "Not Supported".
TEST_F(LonSite, UnsupportedAndEmptyCommands) {
    TVntDeviceDriver* c = openClient();
    for (const char* name : {"SENDDATA", "GETSCHEDULE", "SETSCHEDULE"}) {
        SCOPED_TRACE(name);
        const QStringList res = run(c, Cmd(name));
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(S("Not Supported")));
    }
    // GETALARMS succeeds with no result lines. GETTRENDDATA gives one empty line for each key it
    // was given: three keys, three empty lines.
    EXPECT_EQ(Results(run(c, Cmd("GETALARMS"))), QStringList{});
    EXPECT_EQ(Results(run(c, Cmd("GETTRENDDATA", {S("A=1"), S("B=2"), S("C=3")}))),
              (QStringList{QString(), QString(), QString()}));
    // Sub-commands without a text: backup and restore, unknown names, SENDCOMMAND.
    for (const char* name : {"BACKUPSTART", "RESTOREABORT", "TERMSCREENDUMP", "NOSUCH", "SENDCOMMAND"}) {
        // These sub-commands fail with an empty second line.
        SCOPED_TRACE(name);
        const QStringList res = driverCommand(c, S(name), {S("COMMANDSTRING=abc")});
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), QString());
    }
}

// Even the client that holds the lock gets "Driver is in use by another client" for SENDCOMMAND,
// and it can unlock afterwards.
TEST_F(LonSite, SendCommandWhileLockedNamesTheLock) {
    TVntDeviceDriver* c = openClient();
    EXPECT_EQ(driverCommand(c, S("LOCKCLIENT"), {S("LOCKCOMMENT=work")}).value(0), kTrue);
    const QStringList res = driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=abc")});
    EXPECT_EQ(res.value(0), kFalse);
    EXPECT_EQ(res.value(1), Err(S("Driver is in use by another client")));
    EXPECT_EQ(driverCommand(c, S("UNLOCKCLIENT")).value(0), kTrue);
}

// --- Reading and writing points -----------------------------------------------------------------

TEST_F(LonSite, PointGetValueReadsAndScales) {
    // Each row reads one address with BP1 set or not. 21.5 °C reads as 21.5 × 1.8 + 32 = 70.7 °F.
    // A scale of 2 divides on read: 21.5 / 2 = 10.75. kTempLowByte reads the second byte of
    // variable 0: 21.50 °C is 2150 hundredths, 0x0866, and its low byte is 0x66 = 102. The online
    // indicator D-X1 reads 1 for a node that answers.
    const struct {
        const char* address;
        bool fahrenheit;
        const char* value;
    } rows[] = {
        {kTemp, false, "VALUE=21.5000"},
        {kTemp, true, "VALUE=70.7000"},
        {"0:1:5:0:105:0:3:105,2", false, "VALUE=10.7500"},
        {kSetpoint, false, "VALUE=21.5000"},
        {kTempLowByte, false, "VALUE=102.0000"},
        {"0:1:5:0:105:0:3:105,0,D-X1", false, "VALUE=1"},
        {"0:1:6:3:8:0:2:8", false, "VALUE=1234.0000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.address) + (r.fahrenheit ? " F" : " C"));
        TVntDeviceDriver* c =
            openClient(siteKeys({r.fahrenheit ? S("BP1=TRUE") : S("BP1=FALSE")}));
        // A new client per row, because the Fahrenheit setting comes from the site record at open.
        const QStringList res = run(c, Cmd("POINTGETVALUE", {Point(r.address)}));
        EXPECT_EQ(res.value(0), kTrue);
        EXPECT_EQ(Results(res), (QStringList{S(r.value), QString()}));
        c->CloseSite(QStringList{});
        pollToEnd(c);
        clients.clear();
        FlushDeletes();
    }
}

TEST_F(LonSite, PointGetValueFailuresAndTheTransactionTimeout) {
    TVntDeviceDriver* c = openClient();
    // The interface answers nothing: the read waits out the transaction's limit of about 1.9 s.
    net.Faults.Silent = true;
    // Virtual time is taken before the read, so the checks below can bound the wait: at least
    // kWaitMessageMs, and under 5 s.
    const qint64 start = clock.monotonicMs();
    QStringList res = run(c, Cmd("POINTGETVALUE", {Point(kTemp)}));
    EXPECT_EQ(res.value(0), kFalse);
    EXPECT_EQ(res.value(1), Err(S("Could not read data from panel.")));
    EXPECT_GE(clock.monotonicMs() - start, lonworks::kWaitMessageMs);
    EXPECT_LT(clock.monotonicMs() - start, 5000);
    net.Faults.Silent = false;
    // A node that does not answer: the interface reports the request failed.
    n5->Faults.Silent = true;
    res = run(c, Cmd("POINTGETVALUE", {Point(kTemp)}));
    EXPECT_EQ(res.value(1), Err(S("Could not read data from panel.")));
    // The online indicator of a silent node reads 0 and succeeds.
    res = run(c, Cmd("POINTGETVALUE", {Point("0:1:5:0:105:0:3:105,0,D-X1")}));
    EXPECT_EQ(Results(res), (QStringList{S("VALUE=0"), QString()}));
    // Invalid addresses fail without traffic.
    const int fetches = written(lonworks::kCodeFetchVariable);
    for (const char* bad : {"0:1:5", "0:1:300:0:105:0:3:105", "0:1:5:0:105:0:3:105:9"}) {
        SCOPED_TRACE(bad);
        res = run(c, Cmd("POINTGETVALUE", {Point(bad)}));
        EXPECT_EQ(res.value(1), Err(S("Could not read data from panel.")));
    }
    EXPECT_EQ(written(lonworks::kCodeFetchVariable), fetches);
}

// The POINT text of POINTMODIFY is {p}{address}{VALUE=…}{}{}, and the value may be quoted. A scale
// of 2 multiplies on write: VALUE=10 is stored as 20, and a read without a scale gives 20.0000.
TEST_F(LonSite, PointModifyWritesOrdinaryPoints) {
    TVntDeviceDriver* c = openClient();
    // A setpoint in °C, then with a point scale.
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:39:0:3:39}{VALUE=\"22.5\"}{}{}")}))
                  .value(0),
              kTrue);
    EXPECT_EQ(Results(run(c, Cmd("POINTGETVALUE", {Point(kSetpoint)}))).value(0),
              S("VALUE=22.5000"));
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:39:0:3:39,2}{VALUE=10}{}{}")}))
                  .value(0),
              kTrue);
    EXPECT_EQ(Results(run(c, Cmd("POINTGETVALUE", {Point(kSetpoint)}))).value(0),
              S("VALUE=20.0000"));
    // Failures: empty value, a field past the value's end, a node that refuses, a silent node.
    const QString fail = Err(S("Could not modify point."));
    // An empty value fails. So does offset 250 (field 6), which lies past the variable's value.
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:39:0:3:39}{VALUE=}{}{}")})).value(1),
              fail);
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:105:250:1:0}{VALUE=3}{}{}")}))
                  .value(1),
              fail);
    // The node refusing the write and a silent node both give the same text as a bad value.
    n5->Faults.RejectWrites = true;
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:39:0:3:39}{VALUE=19}{}{}")}))
                  .value(1),
              fail);
    n5->Faults.RejectWrites = false;
    n5->Faults.Silent = true;
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:39:0:3:39}{VALUE=19}{}{}")}))
                  .value(1),
              fail);
}

// Addresses, values and request keys that no network variable or request could carry are
// refused with their reason before anything goes on the network, not even a fetch.
TEST_F(LonSite, HostTextThatCannotFitIsRefusedBeforeAnythingIsSent) {
    // Each row is one command with the error text it must get. The frame count taken before all
    // the rows must be unchanged after them, so every refusal happens before anything is written.
    // 1e39 is past the largest float (about 3.4e38), and 1e300 is past any 16-bit field, whether
    // given as the value or as the scale.
    TVntDeviceDriver* c = openClient();
    const QString notModified = S("Could not modify point.");
    const struct {
        const char* name;
        QStringList params;
        QString error;
    } rows[] = {
        {"number past a 16-bit field",
         Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:39:0:3:39}{VALUE=1e300}{}{}")}), notModified},
        {"scale past a 16-bit field",
         Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:39:0:3:39,1e300}{VALUE=5}{}{}")}), notModified},
        {"number past a float", Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:1:0:0:4:0}{VALUE=1e39}{}{}")}),
         notModified},
        {"field past the longest value",
         Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:105:250:1:0}{VALUE=3}{}{}")}), notModified},
        {"two bytes at the last byte of the longest value",
         Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:227:2:0}{VALUE=3}{}{}")}), notModified},
        {"text past the longest value",
         Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:220:5:20}{VALUE=ABCDEFGHIJ}{}{}")}),
         notModified},
        {"type without writing", Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:8:0}{VALUE=1}{}{}")}),
         notModified},
        {"bits past the mask", Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:7:48}{VALUE=4}{}{}")}),
         notModified},
        {"negative bits", Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:7:48}{VALUE=-1}{}{}")}),
         notModified},
        {"no date", Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:9:0}{VALUE=not a date}{}{}")}),
         notModified},
        {"variable index past 4095",
         Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:4096:0:0:0:0}{VALUE=1}{}{}")}), notModified},
        {"node past 127", Cmd("POINTMODIFY", {S("POINT={p}{0:1:128:0:0:0:0:0}{VALUE=1}{}{}")}),
         notModified},
        {"device object out of range",
         Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:0:0,0,D-V51}{}{TRUE}{VALUE=1}")}),
         notModified},
        {"device object value no number",
         Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:0:0,0,D-V1}{}{TRUE}{VALUE=abc}")}),
         notModified},
        {"read past index 4095", Cmd("POINTGETVALUE", {Point("0:1:5:4096:0:0:0:0")}),
         S("Could not read data from panel.")},
        {"enable state of an object out of range",
         Cmd("POINTGETDISABLED", {Point("0:1:5:0:0:0:0:0,0,D-P11")}), notModified},
        {"file of node 128",
         Cmd("GETDATA", {S("DRIVERCOMMAND=GETFILE"), S("DOMAIN=0"), S("SUBNET=1"), S("NODE=128"),
                         S("FILEINDEX=0"), S("FILEREQVAR=5")}),
         S("GETFILE needs DOMAIN 0 or 1, SUBNET 1 to 255, NODE 1 to 127, FILEINDEX 0 to 65535 "
           "and FILEREQVAR 0 to 4095.")},
    };
    // One count for all the rows: any frame written by any row breaks the final check.
    const std::size_t before = net.Written.size();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QStringList res = run(c, r.params);
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(r.error));
    }
    EXPECT_EQ(net.Written.size(), before);
}

// With BP1=TRUE a written value is taken as °F and stored as °C: (77 − 32) / 1.8 = 25 °C, stored
// as 2500 hundredths, which reads back as 77.0000.
TEST_F(LonSite, PointModifyInFahrenheitWritesCelsius) {
    TVntDeviceDriver* c = openClient(siteKeys({S("BP1=TRUE")}));
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:105:0:3:105}{VALUE=77}{}{}")}))
                  .value(0),
              kTrue);
    // 77 °F = 25 °C = 2500 hundredths.
    const lonworks::Bytes v = n5->Variables[0].Value;
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0] * 256 + v[1], 2500);
    EXPECT_EQ(Results(run(c, Cmd("POINTGETVALUE", {Point(kTemp)}))).value(0), S("VALUE=77.0000"));
}

// EnableDeviceObjects gives node 5 variable 23, which receives the object commands as five bytes:
// kind, number, flag, then the value high byte first.
TEST_F(LonSite, DeviceObjectsAreWrittenAndTheirDisableStateRead) {
    n5->EnableDeviceObjects();
    TVntDeviceDriver* c = openClient();
    // Field 4 TRUE, field 5 VALUE=42: kind 0, number 3, flag 1, value 00 2A.
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:0:0,0,D-V3}{}{TRUE}{VALUE=42}")}))
                  .value(0),
              kTrue);
    EXPECT_EQ(n5->Variables[23].Value, (lonworks::Bytes{0, 3, 1, 0, 0x2A}));
    // V3 now reads DISABLED=TRUE because the write above set its flag, while I4 was never set.
    QStringList res = run(c, Cmd("POINTGETDISABLED", {Point("0:1:5:0:0:0:0:0,0,D-V3")}));
    EXPECT_EQ(Results(res), (QStringList{S("DISABLED=TRUE"), QString()}));
    res = run(c, Cmd("POINTGETDISABLED", {Point("0:1:5:0:0:0:0:0,0,D-I4")}));
    EXPECT_EQ(Results(res), (QStringList{S("DISABLED=FALSE"), QString()}));
    // No flag given: the disable map's bit is kept (set for V3); a scale multiplies; big numbers
    // are limited to 16 bits.
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:0:0,10,D-V3}{}{}{VALUE=-4.27}")}))
                  .value(0),
              kTrue);
    // -4.27 × 10 = -42.7, written as -42 = 0xFFD6. The flag stays 1 from the earlier write.
    EXPECT_EQ(n5->Variables[23].Value, (lonworks::Bytes{0, 3, 1, 0xFF, 0xD6}));
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:0:0,0,D-P10}{}{FALSE}{VALUE=99999}")}))
                  .value(0),
              kTrue);
    // A P object gets kind 4 here. FALSE clears the flag, and 99999 is limited to 0x7FFF = 32767.
    EXPECT_EQ(n5->Variables[23].Value, (lonworks::Bytes{4, 10, 0, 0x7F, 0xFF}));
    // C objects are written (bit 0) but their state is not read.
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:0:0,0,D-C7}{}{FALSE}{VALUE=1}")}))
                  .value(0),
              kTrue);
    const QString notModified = Err(S("Could not modify point."));
    // The enable state cannot be read for a C object, for object number 51, for an address with no
    // object part, or for the letter Q.
    for (const char* bad : {"0:1:5:0:0:0:0:0,0,D-C7", "0:1:5:0:0:0:0:0,0,D-V51",
                            "0:1:5:0:0:0:0:0", "0:1:5:0:0:0:0:0,0,D-Q1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(c, Cmd("POINTGETDISABLED", {Point(bad)})).value(1), notModified);
    }
    // Objects out of range, texts that are no number.
    for (const char* bad : {"{p}{0:1:5:0:0:0:0:0,0,D-I13}{}{TRUE}{VALUE=1}",
                            "{p}{0:1:5:0:0:0:0:0,0,D-V1}{}{TRUE}{VALUE=abc}"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT=") + S(bad)})).value(1), notModified);
    }
    // The disable map of a silent node cannot be read.
    n5->Faults.Silent = true;
    EXPECT_EQ(run(c, Cmd("POINTGETDISABLED", {Point("0:1:5:0:0:0:0:0,0,D-V3")})).value(1),
              notModified);
}

// --- The poller --------------------------------------------------------------------------------

TEST_F(LonSite, PointsSharingAVariableShareOneFetchPerPass) {
    // kTemp and kTempLowByte share variable 0, and kSetpoint is variable 1, so three points make
    // two fetches per pass.
    TVntDeviceDriver* c = openClient();
    EXPECT_EQ(sendPoints(c, {S(kTemp), S(kTempLowByte), S(kSetpoint)}).value(0), kTrue);
    ticks(30);
    TLonWorksForm* w = window();
    // After 30 ticks at least one whole pass has run, and the count is even because a pass always
    // fetches both variables.
    const long fetches = w->PollFetches;
    ASSERT_GE(fetches, 2);
    EXPECT_EQ(fetches % 2, 0) << "two variables per pass";
    // 150 more ticks give at least five more passes, each still costing exactly two fetches.
    ticks(150);
    const long passes = (w->PollFetches - fetches) / 2;
    EXPECT_GE(passes, 5);
    EXPECT_EQ((w->PollFetches - fetches) % 2, 0);
    // COMMAND=GETPOINTSLIST lists the current points in the list's order as
    // POINTn={address}{VALUE=…}. Both points on variable 0 get their values from the same fetch.
    const QStringList list = Results(run(c, Cmd("GETPOINTSLIST")));
    EXPECT_EQ(list, (QStringList{S("POINT0={0:1:5:0:105:0:3:105}{VALUE=21.5000}"),
                                 S("POINT1={0:1:5:0:105:1:1:0}{VALUE=102.0000}"),
                                 S("POINT2={0:1:5:1:39:0:3:39}{VALUE=21.5000}")}));
}

TEST_F(LonSite, AFailingPointIsLeftAloneUntilTheListIsSentAgain) {
    TVntDeviceDriver* c = openClient();
    // Node 1/6 is silent from the start, so its point fails on every fetch while kTemp is served.
    n6->Faults.Silent = true;
    const QStringList list{S("0:1:6:3:8:0:2:8"), S(kTemp)};
    sendPoints(c, list);
    ticks(600);
    // After 600 ticks the silent point has failed three times and never held a value.
    ASSERT_NE(point("0:1:6:3:8:0:2:8"), nullptr);
    EXPECT_EQ(point("0:1:6:3:8:0:2:8")->FailCount, 3);
    EXPECT_FALSE(point("0:1:6:3:8:0:2:8")->HasValue);
    EXPECT_TRUE(point(kTemp)->HasValue);
    // Fetches keep rising while the failure count stays at 3, so the failed point is no longer
    // fetched.
    const long fetches = window()->PollFetches;
    ticks(300);
    // Only the good point is fetched now: no 1.9 s waits for the silent node.
    EXPECT_GT(window()->PollFetches, fetches);
    EXPECT_EQ(point("0:1:6:3:8:0:2:8")->FailCount, 3);
    // The node answers again, but only a new list makes the point pollable again.
    n6->Faults.Silent = false;
    ticks(300);
    EXPECT_FALSE(point("0:1:6:3:8:0:2:8")->HasValue);
    // Sending the same list again resets the count to 0, and the point is served with 1234.0000.
    sendPoints(c, list);
    ticks(100);
    EXPECT_EQ(point("0:1:6:3:8:0:2:8")->FailCount, 0);
    EXPECT_TRUE(point("0:1:6:3:8:0:2:8")->HasValue);
    EXPECT_EQ(point("0:1:6:3:8:0:2:8")->Value, S("1234.0000"));
}

// Parameter 999 is out of range and "0:1:5" has too few fields. Both are marked failed three times
// at once, and the poller writes no fetch at all.
TEST_F(LonSite, AnInvalidAddressIsNotPolled) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {S("0:1:5:0:105:0:3:999"), S("0:1:5")});
    ticks(200);
    EXPECT_EQ(point("0:1:5:0:105:0:3:999")->FailCount, 3);
    EXPECT_EQ(point("0:1:5")->FailCount, 3);
    EXPECT_EQ(window()->PollFetches, 0);
}

// The indicator is 1 while node 5 answers and 0 while it is silent. Its failure count stays 0, so
// it keeps being fetched and goes back to 1 once the node answers again.
TEST_F(LonSite, AnOnlineIndicatorFollowsTheNodeAndNeverFails) {
    TVntDeviceDriver* c = openClient();
    const char* indicator = "0:1:5:0:105:0:3:105,0,D-X1";
    // The indicator shares its variable with a plain point: the cached value still means "1".
    sendPoints(c, {S(kTemp), S(indicator)});
    ticks(50);
    EXPECT_EQ(point(indicator)->Value, S("1"));
    EXPECT_EQ(point(kTemp)->Value, S("21.5000"));
    n5->Faults.Silent = true;
    ticks(400);
    EXPECT_EQ(point(indicator)->Value, S("0"));
    EXPECT_EQ(point(indicator)->FailCount, 0);
    n5->Faults.Silent = false;
    ticks(400);
    EXPECT_EQ(point(indicator)->Value, S("1"));
}

// Both points are temperatures in °C on the node, so both read 21.5 × 1.8 + 32 = 70.7 with
// BP1=TRUE.
TEST_F(LonSite, TemperaturesFollowTheSitesFahrenheitSetting) {
    TVntDeviceDriver* c = openClient(siteKeys({S("BP1=TRUE")}));
    sendPoints(c, {S(kTemp), S(kSetpoint)});
    ticks(50);
    EXPECT_EQ(point(kTemp)->Value, S("70.7000"));
    EXPECT_EQ(point(kSetpoint)->Value, S("70.7000"));
}

// The old list has one point on node 1/6. The timer at 1200 ms falls inside the fetch's wait of
// about 1.9 s.
TEST_F(LonSite, APointsListRebuiltDuringAFetch) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {S("0:1:6:3:8:0:2:8")});
    // The interface goes quiet: the poller's next fetch (a few ticks from now) waits out its
    // 1.9 s, and the timer below fires inside it.
    net.Faults.Silent = true;
    // PollFetches grows when a fetch ends, so an unchanged count in the timer means the fetch that
    // was waiting has not ended yet.
    const long fetches = window()->PollFetches;
    // A new list arrives while the fetch waits: the old point goes, new ones come first.
    bool sent = false;
    bool duringFetch = false;
    Timer rebuild([&] {
        duringFetch = window()->PollFetchRunning() && window()->PollFetches == fetches;
        sent = c->SendPointsList(pointsList({S(kSetpoint), S(kTemp)})).toStringList().value(0) ==
               kTrue;
        // Silence ends inside the timer, so the new points are answered from the next fetch on.
        net.Faults.Silent = false;
    });
    rebuild.setSingleShot(true);
    rebuild.start(1200);
    ticks(40);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(duringFetch);
    // Only the two new points remain, and the old address has no entry.
    ASSERT_EQ(window()->PointTable.size(), 2);
    EXPECT_EQ(point("0:1:6:3:8:0:2:8"), nullptr);
    // The poller found its way in the new table: both points served, nothing failed.
    ticks(400);
    EXPECT_TRUE(point(kSetpoint)->HasValue);
    EXPECT_TRUE(point(kTemp)->HasValue);
    EXPECT_EQ(point(kSetpoint)->FailCount, 0);
    EXPECT_EQ(point(kTemp)->FailCount, 0);
}

// One point on a silent interface. After 20 ticks the first pass has failed it once.
TEST_F(LonSite, ARebuiltListResetsFailureCountsEvenDuringAFetch) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {S(kTemp)});
    net.Faults.Silent = true;
    ticks(20); // the first pass ends and pauses
    // The same list again while the next fetch waits: its failure belongs to the old list.
    bool duringFetch = false;
    Timer rebuild([&] {
        duringFetch = window()->PollFetchRunning();
        c->SendPointsList(pointsList({S(kTemp)}));
    });
    rebuild.setSingleShot(true);
    // Checked before the timer starts: exactly one failure from the first pass.
    ASSERT_EQ(point(kTemp)->FailCount, 1);
    ticks(1);
    // 1000 ms lands inside the next fetch's wait. Resending the same list sets the count to 0, and
    // the failure of the fetch that ends afterwards does not raise it again.
    rebuild.start(1000);
    ticks(25);
    EXPECT_TRUE(duringFetch);
    EXPECT_EQ(point(kTemp)->FailCount, 0);
    net.Faults.Silent = false;
    ticks(400);
    EXPECT_TRUE(point(kTemp)->HasValue);
}

// A command that comes while the poller's fetch waits is taken, but runs only once the fetch
// has given up: the interface carries one transaction at a time.
TEST_F(LonSite, CommandsWaitWhileThePollerFetches) {
    // One point polled, then the interface goes silent, so the poller's next fetch waits out
    // kWaitMessageMs.
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {S(kTemp)});
    ticks(5);
    net.Faults.Silent = true;
    QStringList reply;
    bool duringFetch = false;
    qint64 fetchStart = -1;
    // Byte 16 of a frame holds its code. Only the first fetch frame's time is kept, as the start
    // of the wait.
    lib->OnWrite = [&](std::span<const std::uint8_t> f) {
        if (fetchStart < 0 && f.size() > 16 && f[16] == lonworks::kCodeFetchVariable) {
            fetchStart = clock.monotonicMs();
        }
    };
    // 1500 ms after the silence begins, the poller's fetch is still waiting when the command
    // comes.
    Timer ask([&] {
        duringFetch = window()->PollFetchRunning();
        reply = exec(c, Cmd("SITETIME"));
    });
    ask.setSingleShot(true);
    ask.start(1500);
    ASSERT_TRUE(clock.runUntil([&] { return !reply.isEmpty(); }, 10000));
    EXPECT_TRUE(duringFetch);
    EXPECT_EQ(reply.value(0), S("COMMANDSTATUS=Reading Site Time..."));
    // The reply comes at once with "Reading Site Time...", while the command itself is still
    // running.
    EXPECT_EQ(window()->CommandState, StateRunning);
    ASSERT_TRUE(clock.runUntil([&] { return window()->CommandState != StateRunning; }, 10000));
    // The command ends at the exact virtual millisecond the fetch gives up, not a tick later.
    EXPECT_EQ(clock.monotonicMs(), fetchStart + lonworks::kWaitMessageMs);
    // The handler captures locals of this test by reference. It is removed before the test
    // returns, so later frames never reach them.
    lib->OnWrite = nullptr;
    net.Faults.Silent = false;
    EXPECT_EQ(pollToEnd(c).value(0), kTrue);
}

// The read waits on a silent interface, and the only client leaves at 400 ms, during that wait.
TEST_F(LonSite, LastClientLeavingDuringAWait) {
    TVntDeviceDriver* c = openClient();
    net.Faults.Silent = true;
    // The host goes away while the read waits for an answer.
    Timer leave([this] { clients.clear(); });
    leave.setSingleShot(true);
    leave.start(400);
    exec(c, Cmd("POINTGETVALUE", {Point(kTemp)}));
    ticks(50);
    // After the deletes run, the window is gone from the main form and the interface is closed.
    FlushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("Hall")), nullptr);
    EXPECT_FALSE(lib->IsOpen());
}

// The last host leaving while POINTMODIFY reads the disable map: the object command is not
// written for it.
TEST_F(LonSite, LastClientLeavingDuringAModifyWritesNothing) {
    // The modify reads node 5's disable map first, and that fetch waits because the interface is
    // silent.
    n5->EnableDeviceObjects();
    TVntDeviceDriver* c = openClient();
    // The interface goes quiet: the fetch of the disable map waits out its 1.9 s.
    net.Faults.Silent = true;
    Timer leave([this] { clients.clear(); });
    leave.setSingleShot(true);
    leave.start(400);
    // Frames with code 0xBF are counted before and after. The fetch count rises, but no update
    // frame is written once the client has gone.
    const int updates = written(0xBF); // the update of variable 23
    const int fetches = written(lonworks::kCodeFetchVariable);
    exec(c, Cmd("POINTMODIFY", {S("POINT={p}{0:1:5:0:0:0:0:0,0,D-V3}{}{}{VALUE=42}")}));
    ticks(50);
    FlushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("Hall")), nullptr);
    EXPECT_GT(written(lonworks::kCodeFetchVariable), fetches);
    EXPECT_EQ(written(0xBF), updates);
}

// 1200 ms falls inside the poller's fetch wait, and the last client leaves there. The window and
// the interface both go once the deletes run.
TEST_F(LonSite, LastClientLeavingDuringAPollerFetch) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {S(kTemp)});
    net.Faults.Silent = true;
    bool duringFetch = false;
    Timer leave([&] {
        duringFetch = window() != nullptr && window()->PollFetchRunning();
        clients.clear();
    });
    leave.setSingleShot(true);
    leave.start(1200);
    ticks(50);
    EXPECT_TRUE(duringFetch);
    FlushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("Hall")), nullptr);
    EXPECT_FALSE(lib->IsOpen());
}

// a's read holds the window on a silent interface.
TEST_F(LonSite, TwoClientsEachGetTheirOwnResult) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    net.Faults.Silent = true;
    exec(a, Cmd("POINTGETVALUE", {Point(kTemp)}));
    // b asks while a's read waits.
    QStringList busy;
    // At 200 ms b's command gets kWaiting instead of running, and a still gets its own read error.
    Timer ask([&] { busy = exec(b, Cmd("SITETIME")); });
    ask.setSingleShot(true);
    ask.start(200);
    const QStringList ra = pollToEnd(a);
    EXPECT_EQ(busy.value(0), kWaiting);
    EXPECT_EQ(ra.value(1), Err(S("Could not read data from panel.")));
    net.Faults.Silent = false;
    // Once the interface answers again, b's command runs by itself and succeeds.
    const QStringList rb = run(b, Cmd("SITETIME"));
    EXPECT_EQ(rb.value(0), kTrue);
    EXPECT_TRUE(Results(rb).value(0).startsWith(S("SITETIME="))) << rb.join(S("|"));
}

// --- Discovery and files -----------------------------------------------------------------------

TEST_F(LonSite, DiscoveryListsPointDefinitionsOfEveryNode) {
    // The GETPOINTSLIST driver command lists what the nodes describe as {address}{name}… lines.
    // COMMAND=GETPOINTSLIST, by contrast, returns the points the host sent.
    TVntDeviceDriver* c = openClient();
    const QStringList res = driverCommand(c, S("GETPOINTSLIST"));
    EXPECT_EQ(res.value(0), kTrue);
    const QStringList lines = Results(res);
    // True if any line starts with the prefix.
    auto has = [&](const char* prefix) {
        for (const QString& l : lines) {
            if (l.startsWith(S(prefix))) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("{0:1:5:0:105:0:3:105}{nvoSpaceTemp}")) << lines.join(S("\n"));
    EXPECT_TRUE(has("{0:1:6:0:105:0:3:105}{nvoSpaceTemp}"));
    EXPECT_TRUE(has("{0:1:5:3:8:0:2:8}{nvoRunHours}"));
    // Node 1/6 belongs to both domains; it is read once, under domain 0.
    EXPECT_FALSE(has("{1:1:6:"));
    // Node 1/5 comes before node 1/6, in the order found.
    qsizetype first6 = -1;
    qsizetype last5 = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(S("{0:1:5:"))) {
            last5 = i;
        } else if (first6 < 0 && lines[i].startsWith(S("{0:1:6:"))) {
            first6 = i;
        }
    }
    EXPECT_GE(last5, 0);
    EXPECT_GT(first6, last5);
    // Discovery leaves the window's message panel empty.
    EXPECT_EQ(window()->messagePanelText(), QString());
}

TEST_F(LonSite, DiscoverySkipsANodeWithoutSelfDocumentation) {
    // Node 1/5 offers no self-documentation, and node 1/6 gives one without its end. Neither is
    // listed, and neither stops the node on 2/9 from being found.
    n5->SelfDoc = sim::TSelfDocAccess::None;
    n6->Faults.SelfDocUnterminated = true;
    net.AddNode(2, 9, 1);
    TVntDeviceDriver* c = openClient();
    const QStringList lines = Results(driverCommand(c, S("GETPOINTSLIST")));
    EXPECT_FALSE(lines.join(S("\n")).contains(S("{0:1:5:")));
    EXPECT_FALSE(lines.join(S("\n")).contains(S("{0:1:6:")));
    EXPECT_TRUE(lines.join(S("\n")).contains(S("{0:2:9:0:105:0:3:105}")));
}

TEST_F(LonSite, GetFileReadsAFileFromANode) {
    TVntDeviceDriver* c = openClient();
    const QStringList keys{S("DOMAIN=0"), S("SUBNET=1"), S("NODE=5"), S("FILEINDEX=0"),
                           S("FILEREQVAR=5")};
    // The reply is one line: "bytes:" and the file in hex. mid(6) drops the prefix before
    // decoding.
    const QStringList res = driverCommand(c, S("GETFILE"), keys);
    ASSERT_TRUE(res.value(0).startsWith(S("bytes:"))) << res.join(S("|"));
    const QByteArray data = QByteArray::fromHex(res.value(0).mid(6).toLatin1());
    ASSERT_EQ(data.size(), 1000);
    const lonworks::Bytes& expected = n5->Files[0];
    // The 1000 decoded bytes must equal node 5's file 0 byte for byte.
    EXPECT_EQ(lonworks::Bytes(data.begin(), data.end()), expected);
}

TEST_F(LonSite, GetFileWithNothingReceivedTriesTwiceASecondApart) {
    TVntDeviceDriver* c = openClient();
    // A file the node does not have: it takes the request and sends nothing.
    const int applied = n5->UpdatesApplied;
    QStringList res = driverCommand(c, S("GETFILE"), {S("DOMAIN=0"), S("SUBNET=1"), S("NODE=5"),
                                                      S("FILEINDEX=7"), S("FILEREQVAR=5")});
    EXPECT_EQ(res, QStringList{S("bytes:")});
    // An even count of updates, split evenly between two attempts, with no transfer ever started.
    const int perAttempt = (n5->UpdatesApplied - applied) / 2;
    EXPECT_GE(perAttempt, 1);
    EXPECT_EQ((n5->UpdatesApplied - applied) % 2, 0) << "two attempts";
    EXPECT_EQ(net.FileTransfersStarted, 0);
    EXPECT_EQ(window()->messagePanelText(), QString());
    // A silent node: the same, a second apart.
    n5->Faults.Silent = true;
    // For a silent node the reply is the same empty "bytes:", and at least 1000 ms of virtual time
    // pass between the two attempts.
    const qint64 start = clock.monotonicMs();
    res = driverCommand(c, S("GETFILE"), {S("DOMAIN=0"), S("SUBNET=1"), S("NODE=5"),
                                          S("FILEINDEX=0"), S("FILEREQVAR=5")});
    EXPECT_EQ(res, QStringList{S("bytes:")});
    EXPECT_GE(clock.monotonicMs() - start, 1000);
}

// Each row replaces one key of a good request with a value out of range or not a number. Every row
// must fail, and no frame may be written. NODE=4294967301 is 2^32 + 5 and must not pass as node 5.
TEST_F(LonSite, GetFileIntegersAreChecked) {
    TVntDeviceDriver* c = openClient();
    const QStringList good{S("DOMAIN=0"), S("SUBNET=1"), S("NODE=5"), S("FILEINDEX=0"),
                           S("FILEREQVAR=5")};
    const struct {
        const char* key;
        const char* value;
    } rows[] = {{"DOMAIN", "2"},      {"DOMAIN", "-1"},      {"SUBNET", "0"},
                {"SUBNET", "256"},    {"NODE", "128"},       {"NODE", "x"},
                {"FILEINDEX", "65536"}, {"FILEREQVAR", "4096"}, {"NODE", "4294967301"}};
    const std::size_t before = net.Written.size();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.key) + "=" + r.value);
        QStringList keys;
        for (const QString& k : good) {
            // A key is replaced only if it starts with the row's key followed by "=", so the other
            // keys pass through unchanged.
            keys.append(k.startsWith(S(r.key) + S("=")) ? S(r.key) + S("=") + S(r.value) : k);
        }
        EXPECT_EQ(driverCommand(c, S("GETFILE"), keys).value(0), kFalse);
    }
    EXPECT_EQ(net.Written.size(), before);
}
