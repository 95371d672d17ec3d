// Panel memory backup and restore through the host's DRIVERCOMMAND calls, against both simulated
// panels on virtual time, polled as a host polls.
#include "AndoverFixture.h"
#include "AndoverStrings.h"

namespace vnt::test {
namespace {

// A panel memory image of about `objects` x 2 KB in the Infinity reload format.
QStringList InfinityImageLines(int objects) {
    // Each object adds a name line, a type line, 40 program lines and an end line, so 5 objects
    // give 1 + 5 * 43 + 2 = 218 lines in all.
    QStringList lines{S("BeginController : PANEL1")};
    for (int o = 1; o <= objects; ++o) {
        lines << S("Object : PROG%1").arg(o) << S("Type : Program");
        for (int i = 1; i <= 40; ++i) {
            lines << S("  Line %1 If DAT > %2 Then AHU%3 = On Else AHU%3 = Off")
                         .arg(i)
                         .arg(i * 3)
                         .arg(o);
        }
        lines << S("EndObject");
    }
    lines << S("EndController") << S("EndOfReload");
    return lines;
}

// AC256 dump records: ":" + body + "$" + checksum.
QStringList Ac256Records(int n) {
    QStringList records;
    for (int i = 0; i < n; ++i) {
        // The body opens with a 4-digit uppercase hex address that steps by 16 per record, so
        // record 0 starts "1000" and record 1 starts "1010".
        QByteArray body = QByteArray::number(0x1000 + i * 16, 16).toUpper().rightJustified(4, '0');
        for (int k = 0; k < 14; ++k) {
            // Fourteen data bytes follow, each as two hex digits, so every body is 4 + 28 = 32
            // characters. For i = 0 and k = 1 the byte is 13, printed "0D".
            body += QByteArray::number((i * 7 + k * 13) % 256, 16).toUpper().rightJustified(2, '0');
        }
        // The checksum comes from the simulated panel's own function, so every record matches what
        // that panel computes. It is appended after "$" and padded to at least two uppercase hex
        // digits.
        const int sum = sim::TSimAc256Panel::RecordChecksum(body);
        records << S(":") + QString::fromLatin1(body) + S("$") +
                       QString::number(sum, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return records;
}

// The entries are joined with "|" before searching, so a match can fall inside one entry or across
// the boundary of two.
bool Has(const QStringList& r, const QString& text) {
    return r.join(S("|")).contains(text);
}

QByteArray BytesOf(const QStringList& r) {
    // Only an answer of exactly one entry starting "bytes:" counts as data, and the hex after
    // those six characters is decoded. Any other answer gives an empty array, which pollBackup
    // reads as no data.
    if (r.size() == 1 && r[0].startsWith(S("bytes:"))) {
        return QByteArray::fromHex(r[0].mid(6).toLatin1());
    }
    return {};
}

template <class Base> class BackupTestT : public Base {
protected:
    QStringList update(TVntDeviceDriver* c) { return this->driverCommand(c, S("BACKUPUPDATE")); }
    // Polls BACKUPUPDATE every `gap` ticks until it answers anything but bytes or an empty
    // success; the bytes received go to *got.
    QStringList pollBackup(TVntDeviceDriver* c, int gap, QByteArray* got, int maxPolls = 3000) {
        // Data is appended and polling goes on. An empty answer whose first entry is
        // COMMANDSTATUS=TRUE and has no BACKUPRESULT= also goes on. Any other answer is returned
        // as the end, and running out of polls returns "no end", which no test check accepts.
        for (int i = 0; i < maxPolls; ++i) {
            const QStringList r = update(c);
            const QByteArray b = BytesOf(r);
            if (!b.isEmpty()) {
                got->append(b);
            } else if (r.value(0) != S("COMMANDSTATUS=TRUE") || Has(r, S("BACKUPRESULT="))) {
                return r;
            }
            // Virtual time moves `gap` ticks between two polls, so `gap` sets how many panel bytes
            // pile up between them.
            this->ticks(gap);
        }
        return {S("no end")};
    }
    QStringList runV(TVntDeviceDriver* c, const QVariantList& params) {
        // The parameters go straight to ExecuteCommand, so a raw QByteArray can travel as the
        // third value; pollToEnd then collects the answer.
        c->ExecuteCommand(params);
        return this->pollToEnd(c);
    }
    QStringList restoreBlock(TVntDeviceDriver* c, const QByteArray& block) {
        return runV(c, QVariantList{S("COMMAND=GETDATA"), S("DRIVERCOMMAND=RESTOREUPDATE"), block});
    }
    // Nothing of a backup or restore is left running.
    void expectNothingLeft() {
        // A backup start locks the window and turns off the alarm trigger, as the first test
        // shows. This checks that the ring, capture, lock and trigger are all back to idle.
        TAndoverForm* w = this->window();
        EXPECT_EQ(w->captureRing(), nullptr);
        EXPECT_FALSE(w->CaptureActive);
        EXPECT_FALSE(w->Locked);
        EXPECT_TRUE(w->alarmTriggerEnabled());
    }
};

using InfinityBackup = BackupTestT<AndoverFixture>;
using Ac256Backup = BackupTestT<Ac256Fixture>;

// --- Infinity -----------------------------------------------------------------------------------

TEST_F(InfinityBackup, BackupGivesTheHostTheImageByteExactAndEveryByteOnce) {
    const QByteArray image = sim::TSimInfinityPanel::MemoryImage(InfinityImageLines(5));
    // More than 9000 bytes, so the image cannot all arrive in one poll at 9600 baud.
    ASSERT_GT(image.size(), 3 * 3000);
    panel->memoryImage = image;
    TVntDeviceDriver* c = openClient();
    QStringList r = driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")});
    ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(typedLines().contains(S("SAVE PANEL1")));
    EXPECT_TRUE(window()->Locked);
    EXPECT_EQ(window()->LockReason, andover::text::BackupReason);
    EXPECT_FALSE(window()->alarmTriggerEnabled());
    // Another client is locked out meanwhile.
    TVntDeviceDriver* other = openClient();
    // The raw exec from a second client is answered LOCKED, not with data.
    EXPECT_EQ(exec(other, {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=BACKUPUPDATE")}).value(0),
              S("COMMANDSTATUS=LOCKED"));

    // The logs are cleared after the start, so the count of "CD PANEL1" below covers only what is
    // typed from here on.
    panel->clearLogs();
    QByteArray got;
    // Polling every tick keeps the ring from filling, so the whole image must arrive in order,
    // unaltered, with no byte twice.
    r = pollBackup(c, 1, &got);
    EXPECT_TRUE(Has(r, S("BACKUPRESULT=COMPLETE"))) << r.join(S(" | "));
    EXPECT_EQ(got, image);
    expectNothingLeft();
    // Forty more ticks give the panel time to return to its command state after the dump.
    ticks(40);
    EXPECT_EQ(panel->state(), sim::TSimInfinityPanel::State::Command);
    EXPECT_EQ(typedLines().count(S("CD PANEL1")), 2) << typedLines().join(S(" | "));
    // Done: a further update has nothing to give.
    r = update(c);
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(Has(r, andover::text::NoBackup));
}

TEST_F(InfinityBackup, MoreThanTheRingBetweenTwoPollsFailsTheBackupInsteadOfLosingBytes) {
    panel->memoryImage = sim::TSimInfinityPanel::MemoryImage(InfinityImageLines(5));
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    QByteArray got;
    // 40 ticks at 9600 baud: about 3800 bytes between two polls.
    const QStringList r = pollBackup(c, 40, &got);
    // With a 40-tick gap the ring overflows, and the backup must end FALSE with a failure message
    // rather than deliver a gapped image.
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << r.join(S(" | "));
    EXPECT_TRUE(Has(r, S("The backup failed"))) << r.join(S(" | "));
    EXPECT_FALSE(Has(r, S("BACKUPRESULT=COMPLETE")));
    // What was delivered before is an unbroken front of the image.
    EXPECT_TRUE(panel->memoryImage.startsWith(got));
    expectNothingLeft();
    ticks(40);
    EXPECT_EQ(panel->state(), sim::TSimInfinityPanel::State::Command);
}

TEST_F(InfinityBackup, AbortEndsTheDumpAndAnswersAborted) {
    panel->memoryImage = sim::TSimInfinityPanel::MemoryImage(InfinityImageLines(5));
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    // A second start, and a restore, are refused while it runs.
    QStringList r = driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")});
    EXPECT_TRUE(Has(r, andover::text::BackupInProgress)) << r.join(S(" | "));
    r = driverCommand(c, S("RESTORESTART"));
    EXPECT_TRUE(Has(r, andover::text::RestoreInProgress)) << r.join(S(" | "));
    // RESTOREABORT does not touch a backup.
    r = driverCommand(c, S("RESTOREABORT"));
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    // The capture ring still exists, which shows RESTOREABORT left the running backup alone.
    EXPECT_NE(window()->captureRing(), nullptr);

    // One poll first, so the abort comes in the middle of a dump already under way.
    update(c);
    r = driverCommand(c, S("BACKUPABORT"));
    EXPECT_TRUE(Has(r, S("BACKUPRESULT=ABORTED"))) << r.join(S(" | "));
    expectNothingLeft();
    ticks(40);
    EXPECT_EQ(panel->state(), sim::TSimInfinityPanel::State::Command);
    // After the abort, both a further update and a second abort answer FALSE with NoBackup.
    r = update(c);
    EXPECT_TRUE(Has(r, andover::text::NoBackup));
    r = driverCommand(c, S("BACKUPABORT"));
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(Has(r, andover::text::NoBackup));
}

TEST_F(InfinityBackup, APanelChangeWithoutAnObjectFailsAndLeavesNothingRunning) {
    TVntDeviceDriver* c = openClient();
    panel->clearLogs();
    // BACKUPPANEL without BACKUPOBJECT fails the start, yet the panel change is typed twice and
    // the window must still end fully idle.
    const QStringList r = driverCommand(c, S("BACKUPSTART"), {S("BACKUPPANEL=PANEL2")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_EQ(typedLines().count(S("CD PANEL2")), 2);
    expectNothingLeft();
}

TEST_F(InfinityBackup, APanelThatNeverStartsTheDumpFailsTheStartAndFreesItsRing) {
    TVntDeviceDriver* c = openClient();
    // The silent panel never answers, so the start gives up, answers BackupNotStarted and must
    // leave nothing behind.
    panel->silent = true;
    const QStringList r = driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(Has(r, andover::text::BackupNotStarted)) << r.join(S(" | "));
    expectNothingLeft();
}

TEST_F(InfinityBackup, HostNamesThatWouldChangeTheCommandAreRefusedBeforeTyping) {
    TVntDeviceDriver* c = openClient();
    // Each row is a first parameter and an optional second. The rows hold a carriage return, a
    // space between two names, and "=" inside a value.
    const char* bad[][2] = {
        {"BACKUPOBJECT=PANEL1 \rLOGOUT", nullptr},
        {"BACKUPOBJECT=PROG1 PROG2", nullptr},
        {"BACKUPOBJECT=PROG1", "BACKUPPANEL=P2\rLOGOUT"},
        {"BACKUPOBJECT=X=1", nullptr},
    };
    for (const auto& params : bad) {
        panel->clearLogs();
        QStringList more{S(params[0])};
        if (params[1] != nullptr) {
            more << S(params[1]);
        }
        const QStringList r = driverCommand(c, S("BACKUPSTART"), more);
        EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << params[0];
        EXPECT_TRUE(Has(r, andover::text::UnsafeText)) << r.join(S(" | "));
        // An empty byte log shows the refusal comes before anything reaches the port.
        EXPECT_EQ(panel->byteLog(), QByteArray()) << params[0];
        expectNothingLeft();
    }
}

TEST_F(InfinityBackup, ALockLapseEndsTheBackupWithTheBackupAbort) {
    panel->memoryImage = sim::TSimInfinityPanel::MemoryImage(InfinityImageLines(1));
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    panel->clearLogs();
    ticks(320); // the host stopped calling
    // After the lapse, forty more ticks let the panel return to its command state before the
    // checks.
    ticks(40);
    expectNothingLeft();
    EXPECT_EQ(panel->state(), sim::TSimInfinityPanel::State::Command);
    // The lapse ends the backup the same way a normal finish does, with "CD PANEL1" typed twice in
    // all.
    EXPECT_EQ(typedLines().count(S("CD PANEL1")), 2) << typedLines().join(S(" | "));
    EXPECT_TRUE(Has(update(c), andover::text::NoBackup));
}

TEST_F(InfinityBackup, RestoreLoadsTheImageBackByteExact) {
    const QByteArray image = sim::TSimInfinityPanel::MemoryImage(InfinityImageLines(4));
    TVntDeviceDriver* c = openClient();
    QStringList r = driverCommand(c, S("RESTORESTART"));
    ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(typedLines().contains(S("Load -o -m")));
    EXPECT_EQ(window()->LockReason, andover::text::RestoreReason);
    // The host sends blocks while the port's output buffer has room for them.
    for (qsizetype at = 0; at < image.size(); at += 1000) {
        // Up to 100 status polls, one tick apart, wait for BUFFERSIZE=0 before each 1000-byte
        // block. `mid` hands the last block whatever remains.
        for (int i = 0; i < 100; ++i) {
            r = driverCommand(c, S("RESTORESTATUS"));
            ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
            EXPECT_FALSE(Has(r, S("RESTOREERROR=TRUE"))) << r.join(S(" | "));
            if (r.contains(S("BUFFERSIZE=0"))) {
                break;
            }
            ticks(1);
        }
        r = restoreBlock(c, image.mid(at, 1000));
        ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    }
    // The last bytes drain in thirty ticks. The panel must count exactly one reload and hold the
    // same image.
    ticks(30);
    EXPECT_EQ(panel->counters().reloads, 1);
    EXPECT_EQ(panel->memoryImage, image);
    // A restore has no end of its own here; RESTOREABORT closes it and answers ABORTED even after
    // a full load.
    r = driverCommand(c, S("RESTOREABORT"));
    EXPECT_TRUE(Has(r, S("RESTORERESULT=ABORTED"))) << r.join(S(" | "));
    expectNothingLeft();
}

TEST_F(InfinityBackup, RestoreBlocksThatDoNotFitAreNotWrittenInPart) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("RESTORESTART"), {S("OVERWRITEFLAG=FALSE")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    EXPECT_TRUE(typedLines().contains(S("Load -m")));
    // A 1500-byte output buffer holds one 1000-byte block but not two.
    window()->port()->setOutputBufferSize(1500);
    // The panel holds the line (XOFF): what is written stays in the output buffer.
    window()->port()->setSoftwareFlow(false, true);
    // The simulated panel sends XOFF, so bytes already written stay queued in the output buffer.
    simPort->write(QByteArray("\x13"));
    ticks(1);
    panel->clearLogs();
    const QByteArray block(1000, 'x');
    EXPECT_EQ(restoreBlock(c, block).value(0), S("COMMANDSTATUS=TRUE"));
    // The first block still waits: the second does not fit and is not written at all; the host
    // is answered success and tries again when RESTORESTATUS shows room.
    QStringList r = driverCommand(c, S("RESTORESTATUS"));
    EXPECT_TRUE(r.contains(S("BUFFERSIZE=1000"))) << r.join(S(" | "));
    EXPECT_EQ(restoreBlock(c, QByteArray(1000, 'y')).value(0), S("COMMANDSTATUS=TRUE"));
    // XON releases the line, so the queued first block can drain before flow control is turned
    // off.
    simPort->write(QByteArray("\x11"));
    ticks(30);
    window()->port()->setSoftwareFlow(false, false);
    // Only the first block reached the panel; the refused second block was dropped whole, not cut
    // short.
    EXPECT_EQ(panel->byteLog().size(), block.size());
    EXPECT_EQ(panel->byteLog(), block);
    // A block that could never fit is refused instead of retried for ever.
    r = restoreBlock(c, QByteArray(1600, 'z'));
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(Has(r, S("larger than the port's output buffer"))) << r.join(S(" | "));
    driverCommand(c, S("RESTOREABORT"));
    expectNothingLeft();
}

TEST_F(InfinityBackup, APanelErrorDuringTheRestoreComesWithItsMessages) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("RESTORESTART")).value(0), S("COMMANDSTATUS=TRUE"));
    // The second line is not valid reload text, so the panel should report an error.
    restoreBlock(c, QByteArray("BeginController : PANEL1\r\nNonsense\r\n"));
    ticks(20);
    const QStringList r = driverCommand(c, S("RESTORESTATUS"));
    // The error flag must be the fourth entry of the status answer, and BUFFERSIZE= is still
    // reported.
    EXPECT_EQ(r.value(3), S("RESTOREERROR=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(Has(r, S("BUFFERSIZE=")));
    driverCommand(c, S("RESTOREABORT"));
    expectNothingLeft();
    ticks(30);
    EXPECT_EQ(panel->state(), sim::TSimInfinityPanel::State::Command);
}

TEST_F(InfinityBackup, ALockLapseEndsTheRestoreWithTheRestoreAbort) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("RESTORESTART")).value(0), S("COMMANDSTATUS=TRUE"));
    panel->clearLogs();
    ticks(320);
    ticks(40);
    expectNothingLeft();
    // The lapse sends the restore's abort keys, which the panel counts as one reload abort.
    EXPECT_EQ(panel->counters().reloadAborts, 1);
    EXPECT_EQ(panel->state(), sim::TSimInfinityPanel::State::Command);
    // The restore's keys (escape, five XON, escape), not the backup's way home.
    EXPECT_TRUE(panel->byteLog().contains(QByteArray("\x11\x11\x11\x11\x11")))
        << panel->byteLog().toHex().toStdString();
    // No "CD " is typed, which shows the backup's way home was not used.
    EXPECT_FALSE(panel->byteLog().contains("CD "));
    EXPECT_TRUE(Has(driverCommand(c, S("RESTORESTATUS")), andover::text::NoRestore));
}

TEST_F(InfinityBackup, AClientReleasedInTheMiddleOfABackupLeavesNothingBehind) {
    panel->memoryImage = sim::TSimInfinityPanel::MemoryImage(InfinityImageLines(5));
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    update(c);
    // A raw BACKUPUPDATE is left outstanding when the clients are dropped.
    exec(c, {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=BACKUPUPDATE")});
    clients.clear(); // the host goes away with a call outstanding
    // 400 ticks let the window release itself; FlushDeletes runs the deferred deletes, after which
    // the site window must be gone.
    ticks(400);
    FlushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("Plant")), nullptr);
}

TEST_F(InfinityBackup, TheWindowReleasedWhileTheStartWaitsUnwinds) {
    TVntDeviceDriver* c = openClient();
    panel->silent = true;
    // The raw exec leaves the start waiting on the silent panel.
    exec(c, {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=BACKUPSTART"), S("BACKUPOBJECT=PANEL1")});
    ticks(8); // waiting for "[<ESC"
    clients.clear();
    ticks(300);
    FlushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("Plant")), nullptr);
}

// --- AC256 --------------------------------------------------------------------------------------

TEST_F(Ac256Backup, DumpIsCapturedHexOnlyAndReloadsBackToTheSameMemory) {
    const QStringList records = Ac256Records(120);
    panel->memoryRecords = records;
    TVntDeviceDriver* c = openClient();
    // The AC256 start takes BACKUPOBJECT=ALL, which reaches the panel as its dump object.
    QStringList r = driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=ALL")});
    ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    QByteArray got;
    r = pollBackup(c, 1, &got);
    EXPECT_TRUE(Has(r, S("BACKUPRESULT=COMPLETE"))) << r.join(S(" | "));
    EXPECT_EQ(panel->lastDumpObject, S("ALL"));
    // The echo of the carriage return, then every record as printed; the prompt's "R" and ">"
    // are not dump characters.
    EXPECT_EQ(got, QByteArray("\r\n") + records.join(S("\r\n")).toLatin1() + "\r\n");
    expectNothingLeft();
    ticks(60);
    // Sixty ticks later the panel's current panel reads "0".
    EXPECT_EQ(panel->currentPanel, S("0"));

    panel->memoryRecords.clear();
    r = driverCommand(c, S("RESTORESTART"));
    ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    // The capture begins and ends with CR LF, so the split also yields an empty first and last
    // line, and those are sent too.
    for (const QString& line : QString::fromLatin1(got).split(S("\r\n"))) {
        r = driverCommand(c, S("RESTOREUPDATE"), {S("RESTORELINE=") + line});
        ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    }
    // A lone "&" line follows the records. After five ticks, updates are polled until
    // RESTOREABORTED=TRUE, giving up after 10.
    driverCommand(c, S("RESTOREUPDATE"), {S("RESTORELINE=&")});
    ticks(5);
    int calls = 0;
    do {
        r = driverCommand(c, S("RESTOREUPDATE"));
        ++calls;
    } while (!Has(r, S("RESTOREABORTED=TRUE")) && calls < 10);
    // Exactly five updates are needed, and the panel must then hold the original 120 records.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(panel->memoryRecords, records);
    expectNothingLeft();
    EXPECT_TRUE(Has(driverCommand(c, S("RESTORESTATUS")), andover::text::NoRestore));
}

TEST_F(Ac256Backup, OverflowAbortAndUnsafeLines) {
    panel->memoryRecords = Ac256Records(200);
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=ALL")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    QByteArray got;
    // With 200 records and a 40-tick gap the ring overflows, as in the Infinity test.
    QStringList r = pollBackup(c, 40, &got);
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << r.join(S(" | "));
    EXPECT_TRUE(Has(r, S("The backup failed")));
    expectNothingLeft();
    ticks(60);

    // A second start on the same client works after the failure and is aborted at once.
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=ALL")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    r = driverCommand(c, S("BACKUPABORT"));
    EXPECT_TRUE(Has(r, S("BACKUPRESULT=ABORTED")));
    expectNothingLeft();
    ticks(60);

    ASSERT_EQ(driverCommand(c, S("RESTORESTART")).value(0), S("COMMANDSTATUS=TRUE"));
    r = driverCommand(c, S("RESTORESTATUS"));
    // For this panel RESTORESTATUS answers FALSE even while a restore runs.
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    panel->clearLogs();
    // A carriage return inside RESTORELINE is refused as unsafe, and no byte reaches the panel.
    r = driverCommand(c, S("RESTOREUPDATE"), {S("RESTORELINE=:00\r&G")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(Has(r, andover::text::UnsafeText));
    EXPECT_EQ(panel->byteLog(), QByteArray());
    r = driverCommand(c, S("RESTOREABORT"));
    EXPECT_TRUE(Has(r, S("RESTORERESULT=ABORTED")));
    expectNothingLeft();
    ticks(30);
    // The abort reaches the panel as exactly one reload abort.
    EXPECT_EQ(panel->counters().reloadAborts, 1);
}

} // namespace
} // namespace vnt::test
