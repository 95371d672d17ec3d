// The text of `vnthost status`: a site's link and counters, and its points with their ages.
#include "StatusText.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using vnt::host::StatusTable;

namespace {

// Parses a JSON literal and returns its top-level array; text that is not a JSON array yields an
// empty array.
QJsonArray sites(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// taken is 90.5 s after since, shown as 90 s ago with the milliseconds dropped from both; the
// first point's last_good is 10.5 s before taken and shows age 10, and points_truncated produces
// the closing note.
const char* kNorth = R"j([{"driver":"VntModBus","site":"North","port":"COM1 (/dev/ttyUSB0)",
 "clients":2,"link":"lost","reason":"no answer","since":"2027-01-15T08:00:00.000Z",
 "counters":{"requests":120,"answers":100,"timeouts":20,"bad_checksum":1,"bad_length":2,
  "mismatch":3,"retries":19,"reconnects":4,"bytes_out":960,"bytes_in":1003},
 "trace":"","taken":"2027-01-15T08:01:30.500Z",
 "points":[{"point":"{Supply}{1-HReg1}","value":"300","quality":"good",
   "last_good":"2027-01-15T08:01:20.000Z","last_try":"2027-01-15T08:01:20.000Z"},
  {"point":"{Return}{1-HReg2}","value":"","quality":"never read","last_good":null,
   "last_try":"2027-01-15T08:01:29.000Z"}],
 "points_truncated":7}])j";

} // namespace

TEST(StatusTable, ASiteWithItsCountersAndPoints) {
    const QStringList lines = StatusTable(sites(kNorth), true);
    // Labels are padded to twelve columns; each point column is as wide as its longest entry plus
    // two spaces, so POINT takes 19, VALUE 7 and QUALITY 12. An empty trace, an empty value or a
    // null time prints a dash.
    const QStringList want{
        QStringLiteral("Site        North"),
        QStringLiteral("Driver      VntModBus"),
        QStringLiteral("Port        COM1 (/dev/ttyUSB0)"),
        QStringLiteral("Link        lost"),
        QStringLiteral("Since       2027-01-15T08:00:00Z (90 s ago)"),
        QStringLiteral("Reason      no answer"),
        QStringLiteral("Clients     2"),
        QStringLiteral("Trace       -"),
        QStringLiteral("Requests    120"),
        QStringLiteral("Answers     100"),
        QStringLiteral("Timeouts    20"),
        QStringLiteral("Retries     19"),
        QStringLiteral("Bad frames  1 checksum, 2 length, 3 mismatch"),
        QStringLiteral("Reconnects  4"),
        QStringLiteral("Bytes       960 out, 1003 in"),
        QString(),
        QStringLiteral("POINT              VALUE  QUALITY     AGE"),
        QStringLiteral("{Supply}{1-HReg1}  300    good        10"),
        QStringLiteral("{Return}{1-HReg2}  -      never read  -"),
        QStringLiteral("(7 more points left out: the answer's size is bounded)"),
    };
    // With points turned off the output is the first fifteen lines, ending at the Bytes line with
    // no blank line after it.
    EXPECT_EQ(lines, want);
    // Without points, only the site's table.
    EXPECT_EQ(StatusTable(sites(kNorth), false), want.mid(0, 15));
}

TEST(StatusTable, SitesAreSeparatedAndMissingFieldsShowAsDashes) {
    // Site A has a null since and an empty point list; site B has no since, counters or points
    // member at all.
    const QStringList lines = StatusTable(
        sites(R"([{"site":"A","link":"closed","since":null,"points":[]},{"site":"B","link":"up"}])"),
        true);
    // An empty point list and a missing one both print No points.
    EXPECT_EQ(lines.count(QStringLiteral("No points.")), 2);
    EXPECT_TRUE(lines.contains(QStringLiteral("Since       -")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Site        B")));
    // indexOf finds site A's No points first, so site B's header two lines later means exactly one
    // blank line separates the sites.
    EXPECT_EQ(lines.indexOf(QStringLiteral("Site        B")),
              lines.indexOf(QStringLiteral("No points.")) + 2);
}
