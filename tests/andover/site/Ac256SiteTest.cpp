/*
 * Drives an AC256 driver against the fixture's simulated panel and checks both what the host gets
 * back and what the panel was sent. Each test opens a client with openClient, runs host commands
 * through run, whose reply list carries COMMANDSTATUS first, and then reads the panel's byteLog
 * and lines to see what was typed. Virtual time moves only through clock and ticks, so the
 * driver's background scan and its retries advance in steps the test chooses. A panel->clearLogs()
 * before a step narrows the later checks to what that step alone typed.
 */
#include "AndoverFixture.h"
#include "AndoverStrings.h"

#include <cstring>

namespace vnt::test {
namespace {

// Gives tests the AC256 form's own members, such as the scan state, cooldown, point table and
// history; the static cast holds only because this fixture opens an AC256 site.
TAC256Form* Ac256(TAndoverForm* w) {
    return static_cast<TAC256Form*>(w);
}

TEST_F(Ac256Fixture, OpenLogsOnThroughTheStatusBlock) {
    openClient();
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S(" | "));
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->LoggedOn);
    EXPECT_EQ(panel->counters().logons, 1);
    // XON, escape, escape, "&G" and a carriage return, then "&G", the user and the password.
    EXPECT_TRUE(panel->byteLog().startsWith(QByteArray("\x11\x1B\x1B&G\r&G\rvnt")))
        << panel->byteLog().toHex().toStdString();
    // A successful open carries no error entry whose text starts with "C", even though the logon
    // went through the status block.
    EXPECT_FALSE(lastOpen.join(S("|")).contains(S("COMMANDERROR=C")));
}

TEST_F(Ac256Fixture, ThreeRefusedLogonsLeaveTheLinkUpAndSayWhy) {
    // With a wrong password the open still reports TRUE and the link stays up; only the
    // CouldNotLogOn text, the panel's three failed logons and LoggedOn being false show the
    // refusal.
    openClient(siteKeys({S("PASSWORD=wrong")}));
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_TRUE(lastOpen.join(S("|")).contains(andover::text::CouldNotLogOn));
    EXPECT_EQ(panel->counters().failedLogons, 3);
    EXPECT_FALSE(window()->LoggedOn);
}

TEST_F(Ac256Fixture, PointValuesStatesAndModify) {
    TVntDeviceDriver* c = openClient();
    QStringList r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(r.join(S("|")).contains(S("VALUE=") + panel->findPoint(S("OAT"))->value.toUpper()))
        << r.join(S(" | "));

    // An unknown name fails with CouldNotRead only after "P NOPE" has been typed three times,
    // which the count over the panel's lines below confirms.
    r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{NOPE}{}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(r.join(S("|")).contains(andover::text::CouldNotRead));
    const QList<QByteArray> typed = panel->lines();
    EXPECT_EQ(std::count(typed.begin(), typed.end(), QByteArray("P NOPE")), 3);

    // The fourth field TRUE makes the driver disable the point as well as write it, so the panel
    // sees both "Dis AHU2" and "Mod 55 AHU2" and ends with the value 55 and the point disabled.
    r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU2}{VALUE=55}{TRUE}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_EQ(panel->findPoint(S("AHU2"))->value, S("55"));
    EXPECT_FALSE(panel->findPoint(S("AHU2"))->enabled);
    EXPECT_TRUE(panel->lines().contains("Dis AHU2"));
    EXPECT_TRUE(panel->lines().contains("Mod 55 AHU2"));

    r = run(c, {S("COMMAND=POINTGETDISABLED"), S("POINT={x}{AHU2}{}{}")});
    EXPECT_TRUE(r.contains(S("DISABLED=TRUE"))) << r.join(S(" | "));

    // One value, one word: "Mod 72 AHU2 AHU1" would write another point.
    panel->clearLogs();
    r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU1}{VALUE=72 AHU2}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    // The bad value is refused before anything reaches the line: the byte log stays empty after
    // clearLogs.
    EXPECT_EQ(panel->byteLog(), QByteArray());
    // A write the panel answers with "?" fails.
    r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{NOPE}{VALUE=1}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
}

TEST_F(Ac256Fixture, SiteTimeReadsAFreshStatusScreenOnly) {
    TVntDeviceDriver* c = openClient();
    // The panel clock runs two hours behind, and the offset the driver keeps comes out positive,
    // 7,200,000 ms, allowed a 3 s tolerance.
    panel->timeOffsetSecs = -7200;
    QStringList r = run(c, {S("COMMAND=SITETIME")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_NEAR(static_cast<double>(window()->PanelTimeOffsetMs), 7200000.0, 3000.0);
    // The status screen is still on the terminal; a panel that no longer answers must not have
    // it read again as the site time.
    panel->silent = true;
    r = run(c, {S("COMMAND=SITETIME")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << r.join(S(" | "));
}

TEST_F(Ac256Fixture, SiteStatusHoldsTheStatusLines) {
    TVntDeviceDriver* c = openClient();
    const QStringList r = run(c, {S("COMMAND=SITESTATUS")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    const QString all = r.join(S("|"));
    EXPECT_TRUE(all.contains(S("Site: Plant")));
    EXPECT_TRUE(all.contains(S("Status: ")));
    EXPECT_TRUE(all.contains(S("Program Blocks"))) << all;
    EXPECT_TRUE(all.contains(S("Scan Interval:"))) << all;
}

// Not supported: it fails without an error text, unless the site is locked.
TEST_F(Ac256Fixture, GetScheduleIsNotSupported) {
    TVntDeviceDriver* c = openClient();
    panel->clearLogs();
    QStringList r = run(c, {S("COMMAND=GETSCHEDULE"), S("PANELNAME=P"), S("SCHEDULENAME=S")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    // "COMMANDERROR=" is 13 characters long, so a bare error key passes this check and any entry
    // that carries error text fails it.
    for (const QString& entry : r) {
        EXPECT_FALSE(entry.startsWith(S("COMMANDERROR=")) && entry.size() > 13) << r.join(S(" | "));
    }
    EXPECT_TRUE(window()->ErrorText.isEmpty()) << window()->ErrorText;
    // Once the client holds the lock, the same request fails with the in-use text and still types
    // nothing on the panel.
    ASSERT_EQ(driverCommand(c, S("LOCKCLIENT")).value(0), S("COMMANDSTATUS=TRUE"));
    r = run(c, {S("COMMAND=GETSCHEDULE"), S("PANELNAME=P"), S("SCHEDULENAME=S")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(r.contains(S("COMMANDERROR=Driver is in use by another client")))
        << r.join(S(" | "));
    EXPECT_EQ(panel->byteLog(), QByteArray());
}

TEST_F(Ac256Fixture, SetScheduleReloadsTheBuiltRecordsAndLogsOnAgain) {
    TVntDeviceDriver* c = openClient();
    const QStringList r =
        run(c, {S("COMMAND=SETSCHEDULE"), S("DRUMNUMBER=1"), S("VARNUMBER=F3"), S("COMMENT=Lobby"),
                S("PROGRAMLINE0=:1000AB0102"), S("PROGRAMLINE1=;1000CD[DT00][VARB]"),
                S("SCHEDULEVALUE0=1"), S("SCHEDULEVALUE1=70")});
    // The first template ":1000AB0102" goes out as ":0001AB0102$AF"; the bracketed fields of the
    // second are filled in, so its record begins ";0001CDE74600C802$".
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    ASSERT_EQ(panel->reloadedRecords.size(), 2);
    EXPECT_EQ(panel->reloadedRecords.at(0), S(":0001AB0102$AF"));
    EXPECT_TRUE(panel->reloadedRecords.at(1).startsWith(S(";0001CDE74600C802$")))
        << panel->reloadedRecords.at(1);
    // After the reload the driver logs on a second time and releases the lock it took for the
    // write.
    EXPECT_FALSE(window()->Locked);
    EXPECT_EQ(panel->counters().logons, 2);
}

TEST_F(Ac256Fixture, SetScheduleNeverSendsAMalformedRecordNorKeepsItsLock) {
    TVntDeviceDriver* c = openClient();
    const QStringList bad[] = {
        {S("PROGRAMLINE0=:1000ABZZ")},     // not hexadecimal
        {S("PROGRAMLINE0=:1000AB[XX00]")}, // unknown field
        {S("PROGRAMLINE0=:1000AB[DT00]"), S("SCHEDULEVALUE0=1"), S("SCHEDULEVALUE1=-5")},
        {S("PROGRAMLINE0=:1000AB012")}, // odd length
        {S("DRUMNUMBER=1")},            // no template at all
    };
    // None of these cases may type "Reload", and each one must leave the site unlocked even though
    // SETSCHEDULE fails.
    for (const QStringList& extra : bad) {
        panel->clearLogs();
        const QStringList r =
            run(c, QStringList{S("COMMAND=SETSCHEDULE"), S("DRUMNUMBER=1")} + extra);
        EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << extra.join(S(" ")).toStdString();
        EXPECT_FALSE(window()->Locked);
        EXPECT_FALSE(panel->lines().contains("Reload")) << extra.join(S(" ")).toStdString();
    }
}

TEST_F(Ac256Fixture, SetScheduleKeepsTheHostsOwnLock) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("LOCKCLIENT"), {S("LOCKCOMMENT=mine")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    const QStringList r =
        run(c, {S("COMMAND=SETSCHEDULE"), S("DRUMNUMBER=1"), S("PROGRAMLINE0=:1000AB0102")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    // A lock the host took beforehand, here with the comment "mine", survives the schedule write
    // together with its reason, unlike the unlocked end in the test above.
    EXPECT_TRUE(window()->Locked);
    EXPECT_EQ(window()->LockReason, S("mine"));
}

TEST_F(Ac256Fixture, TrendDataComesFromAHistoryPage) {
    TVntDeviceDriver* c = openClient();
    // The third entry names page 0, so only two entries yield a "bytes:" array, and each array
    // decodes from hex to 513 bytes.
    QStringList r = run(c, {S("COMMAND=GETTRENDDATA"), S("POINT0={x}{DAT}{}{1}{1}"),
                            S("POINT1={x}{OAT}{}{1}{2}"), S("POINT2={x}{AHU1}{}{0}{1}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    int arrays = 0;
    for (const QString& line : r) {
        if (line.startsWith(S("bytes:"))) {
            ++arrays;
            const QByteArray data = QByteArray::fromHex(line.mid(6).toLatin1());
            EXPECT_EQ(data.size(), 513);
        }
    }
    EXPECT_EQ(arrays, 2);
    EXPECT_FALSE(window()->Locked);
    const TAC256Form* w = Ac256(window());
    // The first sample of history page 1 must match the first cell of the form's first history
    // column.
    const auto& first = panel->historyPages.at(1).samples.front();
    EXPECT_EQ(w->History.columns[0][0].first, first.values.value(0).toDouble());

    // A page outside 1..32 in the first entry: nothing is read; invalid entries become empty.
    panel->clearLogs();
    r = run(c, {S("COMMAND=GETTRENDDATA"), S("POINT0={x}{DAT}{}{33}{1}"),
                S("POINT1={x}{OAT}{}{2}{2}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    // The second entry comes back exactly as the host sent it.
    EXPECT_TRUE(r.contains(S("POINT1={x}{OAT}{}{2}{2}"))) << r.join(S(" | "));
    // Page 33 is never requested, so "P H 33" never appears on the line.
    EXPECT_FALSE(panel->lines().contains("P H 33"));
}

// Twenty-three points split into batches of 10, 10 and 3, and a point just written is left out of
// both the scan and the points list.
TEST_F(Ac256Fixture, ScanReadsTenPointsACommandAndSkipsHeldPoints) {
    TVntDeviceDriver* c = openClient();
    QStringList params{S("COMMAND=SENDPOINTSLIST")};
    for (int i = 1; i <= 23; ++i) {
        const QString name = QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0'));
        panel->points[name] = {QString::number(i), QString(), true};
        params.append(QStringLiteral("POINT%1={x}{%2}").arg(i - 1).arg(name));
    }
    ASSERT_EQ(run(c, params).value(0), S("COMMANDSTATUS=TRUE"));
    // From the pause between two cycles: the batches of one whole cycle.
    ASSERT_TRUE(clock.runUntil(
        [&] { return Ac256(window())->ScanState == 901 && Ac256(window())->ScanCooldown > 0; },
        60000));
    panel->clearLogs();
    ticks(200);
    QList<int> batch;
    for (const QByteArray& line : panel->lines()) {
        if (line.startsWith("P T")) {
            // A batch line reads "P T01 T02 ...", so its word count minus one for the leading "P"
            // gives the number of points in the batch.
            batch.append(static_cast<int>(line.trimmed().split(' ').size()) - 1);
        }
    }
    ASSERT_GE(batch.size(), 3) << batch.size();
    EXPECT_EQ(batch.mid(0, 3), (QList<int>{10, 10, 3}));
    QStringList r = run(c, {S("COMMAND=GETPOINTSLIST")});
    EXPECT_TRUE(r.contains(S("POINT22={T23}{VALUE=23}"))) << r.join(S(" | "));

    // A point just written is held for ten seconds: out of the scan and the points list.
    r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{T05}{VALUE=99}{}")});
    ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    r = run(c, {S("COMMAND=GETPOINTSLIST")});
    EXPECT_FALSE(r.join(S("|")).contains(S("{T05}"))) << r.join(S(" | "));
    panel->clearLogs();
    ticks(50);
    for (const QByteArray& line : panel->lines()) {
        // Names in a batch line are each followed by a space, so " T05 " matches only the whole
        // name T05.
        EXPECT_FALSE(line.startsWith("P ") && line.contains(" T05 ")) << line.toStdString();
    }
}

// Points whose names are n characters long (n >= 4): "P" + a running number, padded with X.
QStringList LongNames(int count, int length) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        // For example, i = 3 and length 9 give "P03XXXXXX"; leftJustified pads but never cuts a
        // name down.
        QString name = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
        names.append(name.leftJustified(length, QLatin1Char('X')));
    }
    return names;
}

// Ten names of nine characters make a batch wider than a screen row: its echo wraps, and every
// value is still read by its name.
TEST_F(Ac256Fixture, ScanReadsLongNamesWhateverTheEchoLooksLike) {
    // Each length opens a fresh client with twelve points, so every pass needs at least two
    // batches, and no batch may ever hold more than ten names.
    for (const int length : {4, 9, 16, 24}) {
        SCOPED_TRACE(length);
        panel->points.clear();
        TVntDeviceDriver* c = openClient();
        const QStringList names = LongNames(12, length);
        QStringList params{S("COMMAND=SENDPOINTSLIST")};
        for (int i = 0; i < names.size(); ++i) {
            panel->points[names.at(i)] = {QString::number(100 + i), QString(), true};
            params.append(QStringLiteral("POINT%1={x}{%2}").arg(i).arg(names.at(i)));
        }
        ASSERT_EQ(run(c, params).value(0), S("COMMANDSTATUS=TRUE"));
        panel->clearLogs();
        ticks(150);
        int widest = 0;
        // Only lines starting with "P " are batch lines; the longest one shows whether the prompt
        // plus the typed batch overflows an 80-column row.
        for (const QByteArray& line : panel->lines()) {
            if (line.startsWith("P ")) {
                widest = std::max(widest, static_cast<int>(line.size()));
                EXPECT_LE(line.trimmed().split(' ').size() - 1, 10);
            }
        }
        if (length >= 9) {
            EXPECT_GT(widest + 2, 80); // the prompt and the batch do not fit one row
        }
        const QStringList r = run(c, {S("COMMAND=GETPOINTSLIST")});
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(r.contains(QStringLiteral("POINT%1={%2}{VALUE=%3}")
                                       .arg(i)
                                       .arg(names.at(i))
                                       .arg(100 + i)))
                << names.at(i) << ": " << r.join(S(" | "));
        }
        // The client is released, pending deletes are run and ten ticks pass, so the next length
        // opens on its own client.
        clients.clear();
        FlushDeletes();
        ticks(10);
    }
}

TEST_F(Ac256Fixture, PointGetValueReadsLongNames) {
    TVntDeviceDriver* c = openClient();
    // The 40-character name is longer than any name used in the scan test above.
    for (const int length : {9, 16, 40}) {
        const QString name = LongNames(1, length).first();
        panel->points[name] = {S("71.5"), S("DEG F"), true};
        const QStringList r =
            run(c, {S("COMMAND=POINTGETVALUE"), QStringLiteral("POINT={x}{%1}{}{}").arg(name)});
        EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << length << ": " << r.join(S(" | "));
        // Either form of the value is accepted: with the unit's space removed or with the unit
        // kept as the panel gave it.
        EXPECT_TRUE(r.contains(S("VALUE=71.5DEGF")) || r.contains(S("VALUE=71.5 DEG F")))
            << r.join(S(" | "));
    }
}

// An answer still on screen from an earlier command is never read as this command's.
TEST_F(Ac256Fixture, AValueLeftOnScreenIsNotReadAgain) {
    TVntDeviceDriver* c = openClient();
    QStringList r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    panel->silent = true; // the old answer stays on screen; the panel says nothing more
    r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    // With no new answer from the panel, the driver must fail rather than take the OAT value still
    // on screen.
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << r.join(S(" | "));
}

TEST_F(Ac256Fixture, SetPanelTimeSucceedsOnlyWhenThePanelAnswers) {
    openClient();
    auto* w = Ac256(window());
    // 5 April 2004 at 14:03:09 is typed as "2004 APR 5 MON 14 3 9": the year, the month's
    // abbreviation, the day unpadded, the weekday, then hour, minute and second without leading
    // zeros.
    const QDateTime t(QDate(2004, 4, 5), QTime(14, 3, 9));
    panel->clearLogs();
    EXPECT_TRUE(w->SetPanelTime(t));
    EXPECT_EQ(panel->panelTime().date(), t.date());
    EXPECT_TRUE(panel->lines().contains("2004 APR 5 MON 14 3 9"));
    panel->silent = true;
    // The same call returns false once the panel stops answering, even though the time text was
    // still typed.
    EXPECT_FALSE(w->SetPanelTime(t));
}

} // namespace
} // namespace vnt::test
