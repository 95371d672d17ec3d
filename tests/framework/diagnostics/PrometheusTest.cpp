/*
 * Renders site snapshots with PrometheusText and checks the text in two ways. strictlyParsed holds
 * it to the exposition format and returns every sample, so the values of two fixed sites can be
 * compared. Prometheus' Python client, when installed, also reads it back. northSite fills every
 * counter, a link state and points of every quality. awkwardSite has names holding the escaped
 * characters and no points. PrometheusLabelValue is checked on its own against a table of values
 * and their escaped forms.
 */
#include "Prometheus.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vnt;

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// A site with every counter non-zero, the Reopening state, and eight points of four qualities. The
// test expects counts of 2 good, 1 failed, 2 link lost and 3 never read.
TSiteSnapshot northSite() {
    TSiteSnapshot s;
    s.Driver = S("modbus");
    s.Site = S("North");
    s.Port = S("COM1 (/dev/ttyUSB0)");
    s.Clients = 2;
    s.State = TLinkState::Reopening;
    s.Reason = S("no answer");
    // Both times are milliseconds since the epoch. 1'700'000'000'250 is expected back as
    // "1700000000.250" seconds.
    s.SinceMs = 1'700'000'000'250;
    s.TakenMs = 1'700'000'100'000;
    s.Counters.Requests = 120;
    s.Counters.Answers = 100;
    s.Counters.Timeouts = 15;
    s.Counters.BadChecksum = 3;
    s.Counters.BadLength = 1;
    s.Counters.Mismatch = 2;
    s.Counters.Retries = 12;
    s.Counters.Reconnects = 4;
    s.Counters.BytesOut = 960;
    s.Counters.BytesIn = 1'234'567;
    const struct {
        const char* quality;
        qint64 lastGoodMs;
    } points[] = {
        {"good", 1'700'000'090'000},
        {"good", 1'700'000'040'500},
        {"failed", 1'700'000'000'000},
        {"link lost", 0},
        {"link lost", 1'600'000'000'000},
        {"never read", 0},
        {"never read", 0},
        {"never read", 0},
    };
    int n = 0;
    for (const auto& p : points) {
        // Points are named "1" to "8". lastGoodMs is passed for both trailing fields.
        s.Points.append(
            TPointSnapshot{QString::number(++n), S("1"), S(p.quality), p.lastGoodMs, p.lastGoodMs});
    }
    return s;
}

// A site whose names hold every character the format escapes.
TSiteSnapshot awkwardSite() {
    // No points and no counters set, which leaves the oldest-good-read family without a sample for
    // this site.
    TSiteSnapshot s;
    s.Driver = S("bacnet");
    s.Site = S("Hall \"B\"\\West\nwing");
    s.Port = S("UDP 0.0.0.0:47808");
    s.State = TLinkState::Up;
    s.SinceMs = 1'700'000'000'000;
    s.TakenMs = 1'700'000'000'000;
    return s;
}

// The lines of the text, checked against the exposition format as Prometheus reads it: HELP and
// TYPE once per family before its samples, the samples of a family together, metric and label
// names well formed, label values quoted with only \\, \" and \n escaped, a value that is a
// number, no series twice. Answers the samples as "name{labels}" -> value.
QMap<QString, QString> strictlyParsed(const QByteArray& text) {
    QMap<QString, QString> samples;
    // The format needs the last line ended by a newline. split('\n') below then leaves an empty
    // last part, which is skipped.
    EXPECT_TRUE(text.endsWith('\n'));
    const QRegularExpression help(S("^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \\S.*$"));
    const QRegularExpression type(
        S("^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|untyped|histogram|summary)$"));
    const QRegularExpression sample(
        S("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{(?:[a-zA-Z_][a-zA-Z0-9_]*=\"(?:[^\"\\\\\\n]|\\\\[\\\\\"n]"
          ")*\""
          "(?:,[a-zA-Z_][a-zA-Z0-9_]*=\"(?:[^\"\\\\\\n]|\\\\[\\\\\"n])*\")*)?\\})? "
          "(-?[0-9]+(?:\\.[0-9]+)?(?:[eE][-+]?[0-9]+)?|NaN|[-+]Inf)$"));
    // helped and typed catch HELP or TYPE given twice. current is the family of the last TYPE
    // line. finished holds every family an earlier TYPE line has closed, so a later sample of one
    // of them shows its samples were not kept together.
    QSet<QString> helped;
    QSet<QString> typed;
    QSet<QString> finished;
    QString current;
    for (const QByteArray& rawLine : text.split('\n')) {
        if (rawLine.isEmpty()) {
            continue;
        }
        const QString line = QString::fromUtf8(rawLine);
        if (const auto m = help.match(line); m.hasMatch()) {
            EXPECT_FALSE(helped.contains(m.captured(1))) << rawLine.constData();
            helped.insert(m.captured(1));
            continue;
        }
        if (const auto m = type.match(line); m.hasMatch()) {
            const QString name = m.captured(1);
            EXPECT_FALSE(typed.contains(name)) << rawLine.constData();
            EXPECT_TRUE(helped.contains(name)) << "TYPE before HELP: " << rawLine.constData();
            // A new TYPE line closes the previous family.
            if (!current.isEmpty()) {
                finished.insert(current);
            }
            typed.insert(name);
            current = name;
            // A counter family must itself end in _total, because each sample's name must equal
            // the family name exactly.
            if (m.captured(2) == QLatin1String("counter")) {
                EXPECT_TRUE(name.endsWith(QLatin1String("_total"))) << rawLine.constData();
            }
            continue;
        }
        const auto m = sample.match(line);
        EXPECT_TRUE(m.hasMatch()) << "not a sample: " << rawLine.constData();
        if (!m.hasMatch()) {
            continue;
        }
        // A sample must carry the name of the family just typed. A name seen under another family,
        // or one already finished, fails.
        EXPECT_EQ(m.captured(1), current) << "sample outside its family: " << rawLine.constData();
        EXPECT_FALSE(finished.contains(m.captured(1))) << rawLine.constData();
        // The key is the name plus the label block as written, escapes included. Lookups must
        // therefore use the same label order and escaping as the text.
        const QString key = m.captured(1) + m.captured(2);
        EXPECT_FALSE(samples.contains(key)) << "series twice: " << rawLine.constData();
        samples.insert(key, m.captured(3));
    }
    return samples;
}

// The label block the text is expected to write for northSite, in the order driver, site, port.
const char* const kNorth = R"x(driver="modbus",site="North",port="COM1 (/dev/ttyUSB0)")x";

// Builds a lookup key such as vnt_points{driver="modbus",...,quality="good"}. An extra label goes
// after the site's three.
QString north(const char* name, const char* extra = nullptr) {
    QString key = S(name) + QLatin1Char('{') + S(kNorth);
    if (extra != nullptr) {
        key += QLatin1Char(',') + S(extra);
    }
    return key + QLatin1Char('}');
}

TEST(PrometheusTest, EveryCounterStateAndQualityOfASite) {
    const QMap<QString, QString> got = strictlyParsed(PrometheusText({northSite()}));
    const struct {
        QString series;
        const char* value;
    } cases[] = {
        {S("vnt_sites"), "1"},
        {north("vnt_link_up"), "0"},
        {north("vnt_link_state", R"(state="closed")"), "0"},
        {north("vnt_link_state", R"(state="up")"), "0"},
        {north("vnt_link_state", R"(state="lost")"), "0"},
        {north("vnt_link_state", R"(state="reopening")"), "1"},
        {north("vnt_link_state_since_seconds"), "1700000000.250"},
        {north("vnt_clients"), "2"},
        {north("vnt_requests_total"), "120"},
        {north("vnt_answers_total"), "100"},
        {north("vnt_timeouts_total"), "15"},
        {north("vnt_retries_total"), "12"},
        {north("vnt_reconnects_total"), "4"},
        {north("vnt_bad_frames_total", R"(kind="checksum")"), "3"},
        {north("vnt_bad_frames_total", R"(kind="length")"), "1"},
        {north("vnt_bad_frames_total", R"(kind="mismatch")"), "2"},
        {north("vnt_bytes_total", R"(direction="out")"), "960"},
        {north("vnt_bytes_total", R"(direction="in")"), "1234567"},
        {north("vnt_points", R"(quality="good")"), "2"},
        {north("vnt_points", R"(quality="failed")"), "1"},
        {north("vnt_points", R"(quality="link_lost")"), "2"},
        {north("vnt_points", R"(quality="never_read")"), "3"},
        // Only good values count: the oldest of them was read 59.5 s before the snapshot (the
        // link-lost point with an older good read is not good any more).
        {north("vnt_oldest_good_read_age_seconds"), "59.500"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(got.value(c.series), S(c.value)) << c.series.toStdString();
    }
    // The count must match too, so no series beyond those listed may appear.
    EXPECT_EQ(got.size(), static_cast<qsizetype>(std::size(cases)));
}

TEST(PrometheusTest, LabelValuesAreEscapedAndNoPointMeansNoAge) {
    const QByteArray text = PrometheusText({northSite(), awkwardSite()});
    const QMap<QString, QString> got = strictlyParsed(text);
    const QString hall =
        S(R"(driver="bacnet",site="Hall \"B\"\\West\nwing",port="UDP 0.0.0.0:47808")");
    EXPECT_EQ(got.value(S("vnt_link_up{") + hall + QLatin1Char('}')), S("1"));
    // A quality with no points is still written, with the value 0.
    EXPECT_EQ(got.value(S("vnt_points{") + hall + S(R"(,quality="never_read"})")), S("0"));
    // With no good point there is no age to give, so no series at all for this site.
    EXPECT_FALSE(got.contains(S("vnt_oldest_good_read_age_seconds{") + hall + QLatin1Char('}')));
    EXPECT_EQ(got.value(S("vnt_sites")), S("2"));
    // The newline of the site's name never reaches the text as a line break.
    EXPECT_FALSE(text.contains("West\nwing"));

    const struct {
        const char* value;
        const char* escaped;
    } cases[] = {{"plain", "plain"},
                 {"a\\b", "a\\\\b"},
                 {"say \"hi\"", "say \\\"hi\\\""},
                 {"two\nlines", "two\\nlines"},
                 {"tab\there", "tab\there"},
                 {"Zürich", "Zürich"},
                 {"", ""}};
    // Only backslash, double quote and newline are escaped. Tabs, non-ASCII letters and the empty
    // value pass through unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(PrometheusLabelValue(S(c.value)), QByteArray(c.escaped)) << c.value;
    }
}

TEST(PrometheusTest, NoSitesStillDescribesEveryFamily) {
    const QByteArray text = PrometheusText({});
    const QMap<QString, QString> got = strictlyParsed(text);
    // With no sites, the only sample is vnt_sites with the value 0.
    EXPECT_EQ(got, (QMap<QString, QString>{{S("vnt_sites"), S("0")}}));
    for (const char* family :
         {"vnt_link_up", "vnt_link_state", "vnt_link_state_since_seconds", "vnt_clients",
          "vnt_requests_total", "vnt_answers_total", "vnt_timeouts_total", "vnt_retries_total",
          "vnt_reconnects_total", "vnt_bad_frames_total", "vnt_bytes_total", "vnt_points",
          "vnt_oldest_good_read_age_seconds"}) {
        // The trailing space keeps a name from matching a longer family it prefixes, such as
        // vnt_link_state inside vnt_link_state_since_seconds.
        EXPECT_TRUE(text.contains(QByteArray("# TYPE ") + family + ' ')) << family;
    }
}

// Prometheus' own Python client reads the text back: every family with its type, and the
// escaped labels as they were.
TEST(PrometheusTest, PrometheusClientParsesIt) {
    QProcess probe;
    // Checks that the module imports. If it does not, the test is skipped rather than failed.
    probe.start(S(VNT_PYTHON), {S("-c"), S("import prometheus_client")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
        GTEST_SKIP() << "python3-prometheus-client is not installed: the text was only checked "
                        "by the strict reader of this test";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(S("metrics.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PrometheusText({northSite(), awkwardSite()}));
    file.close();
    // Prints one line per sample: the family name, its type, the sample name, the labels sorted by
    // key and joined by commas, and repr of the value.
    const char* script = R"(
import sys
from prometheus_client.parser import text_string_to_metric_families
text = open(sys.argv[1], encoding='utf-8').read()
for f in text_string_to_metric_families(text):
    for s in f.samples:
        labels = ','.join('%s=%s' % (k, v) for k, v in sorted(s.labels.items()))
        print('%s %s %s|%s|%r' % (f.name, f.type, s.name, labels, s.value))
)";
    QProcess p;
    p.start(S(VNT_PYTHON), {S("-c"), S(script), file.fileName()});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // The client drops _total from a counter's family name but keeps it on the sample. Its labels
    // come out sorted, which puts kind before port, and its values come out as floats.
    for (const char* line : {
             "vnt_requests counter vnt_requests_total|driver=modbus,port=COM1 (/dev/ttyUSB0),"
             "site=North|120.0",
             "vnt_bad_frames counter vnt_bad_frames_total|driver=modbus,kind=mismatch,"
             "port=COM1 (/dev/ttyUSB0),site=North|2.0",
             "vnt_link_state gauge vnt_link_state|driver=modbus,port=COM1 (/dev/ttyUSB0),"
             "site=North,state=reopening|1.0",
             "vnt_points gauge vnt_points|driver=modbus,port=COM1 (/dev/ttyUSB0),quality=link_lost,"
             "site=North|2.0",
             "vnt_link_up gauge vnt_link_up|driver=bacnet,port=UDP 0.0.0.0:47808,"
             "site=Hall \"B\"\\West\nwing|1.0",
             "vnt_sites gauge vnt_sites||2.0",
         }) {
        // The awkward site's name is unescaped by the client back to a real newline, so it is
        // matched as a substring of the whole output rather than line by line.
        EXPECT_TRUE(out.contains(S(line) + QLatin1Char('\n'))) << line << "\nin:\n"
                                                               << out.toStdString();
    }
}

} // namespace
