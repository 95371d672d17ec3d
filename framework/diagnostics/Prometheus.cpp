/*
 * Builds the Prometheus text exposition of the sites' diagnostics into one byte array.
 * PrometheusText first renders each site's label set once, then emits the families in a fixed
 * order. Each Family writes its HELP and TYPE lines when it is constructed and appends samples to
 * the shared output as `each` visits the sites in list order, so a family's samples follow its
 * header with nothing in between. Label values are escaped by PrometheusLabelValue, and point
 * qualities are normalised by PrometheusQuality before they are counted.
 */
#include "Prometheus.h"

#include <QMap>
#include <algorithm>
#include <functional>

namespace vnt {

namespace {

// The qualities every site reports in vnt_points, even at a count of zero, in the order they are
// emitted; any other normalised quality follows them.
const char* const kQualities[] = {"good", "failed", "link_lost", "never_read"};

// Milliseconds as seconds with three decimals, so millisecond precision survives: 1500 gives
// "1.500" and 0 gives "0.000".
QByteArray seconds(qint64 ms) {
    return QByteArray::number(static_cast<double>(ms) / 1000.0, 'f', 3);
}

// One metric family: its HELP and TYPE lines, then one sample per site (and per extra label).
class Family {
public:
    // The header is written at once, so a family must be constructed just before its samples with
    // no other family's output between them. The help text goes in as given, unescaped, and `out`
    // must outlive the family.
    Family(QByteArray* out, const char* name, const char* type, const char* help)
        : out_(out), name_(name) {
        *out_ += "# HELP " + name_ + ' ' + help + '\n';
        *out_ += "# TYPE " + name_ + ' ' + type + '\n';
    }
    void sample(const QByteArray& labels, const QByteArray& value) {
        *out_ += name_ + '{' + labels + "} " + value + '\n';
    }
    // Adds one label after the site labels; `extraValue` goes in as given, so the caller escapes
    // it where needed, as it does for unknown qualities. With kind=checksum the braces hold
    // driver="m",site="a",port="p",kind="checksum".
    void sample(const QByteArray& labels, const char* extraName, const QByteArray& extraValue,
                const QByteArray& value) {
        sample(labels + ',' + extraName + "=\"" + extraValue + '"', value);
    }

private:
    QByteArray* out_;
    QByteArray name_;
};

// The three labels every site series starts with, each value escaped; built once per site and
// reused by every family.
QByteArray siteLabels(const TSiteSnapshot& s) {
    return "driver=\"" + PrometheusLabelValue(s.Driver) + "\",site=\"" +
           PrometheusLabelValue(s.Site) + "\",port=\"" + PrometheusLabelValue(s.Port) + '"';
}

QByteArray count(quint64 n) {
    return QByteArray::number(n);
}

} // namespace

// Escapes the UTF-8 bytes one at a time. Multi-byte characters pass unchanged because none of
// their bytes equals backslash, quote or line feed. The reserve covers only the unescaped length,
// and each escape adds one byte: a"b becomes a\"b.
QByteArray PrometheusLabelValue(const QString& value) {
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Trims, lowercases and turns each space into an underscore: " Link Lost " gives "link_lost".
// Other characters are kept, so "link-lost" stays a label apart from link_lost, and an empty
// quality gives an empty label.
QString PrometheusQuality(const QString& quality) {
    QString label = quality.trimmed().toLower();
    label.replace(QLatin1Char(' '), QLatin1Char('_'));
    return label;
}

QByteArray PrometheusText(const QList<TSiteSnapshot>& sites) {
    QByteArray out;
    // labels[i] belongs to sites[i]; `each` relies on the two lists staying the same length.
    QList<QByteArray> labels;
    labels.reserve(sites.size());
    for (const TSiteSnapshot& s : sites) {
        labels.append(siteLabels(s));
    }
    const auto each = [&](const std::function<void(const TSiteSnapshot&, const QByteArray&)>& f) {
        for (qsizetype i = 0; i < sites.size(); ++i) {
            f(sites[i], labels[i]);
        }
    };

    // Written directly rather than through Family because it has no labels. With no sites it reads
    // 0, and every later family still writes its HELP and TYPE lines but no samples.
    out += "# HELP vnt_sites Sites open in the driver.\n# TYPE vnt_sites gauge\nvnt_sites " +
           QByteArray::number(sites.size()) + '\n';

    Family up(&out, "vnt_link_up", "gauge", "Whether the site's link is up (1) or not (0).");
    each([&](const TSiteSnapshot& s, const QByteArray& l) {
        up.sample(l, s.State == TLinkState::Up ? "1" : "0");
    });
    Family state(&out, "vnt_link_state", "gauge",
                 "The site's link state: 1 for the state the link is in, 0 for the others.");
    each([&](const TSiteSnapshot& s, const QByteArray& l) {
        // One sample per listed state, so each site gets four series, and exactly one of them is 1
        // when its state is one of these four.
        for (const TLinkState st :
             {TLinkState::Closed, TLinkState::Up, TLinkState::Lost, TLinkState::Reopening}) {
            state.sample(l, "state", LinkStateName(st).toUtf8(), s.State == st ? "1" : "0");
        }
    });
    Family since(&out, "vnt_link_state_since_seconds", "gauge",
                 "Unix time since which the site's link has been in its state.");
    each([&](const TSiteSnapshot& s, const QByteArray& l) { since.sample(l, seconds(s.SinceMs)); });
    Family clients(&out, "vnt_clients", "gauge", "Clients that have the site open.");
    each([&](const TSiteSnapshot& s, const QByteArray& l) {
        clients.sample(l, QByteArray::number(s.Clients));
    });

    // Member pointers let the five plain counters share one loop; each row becomes one counter
    // family with one sample per site.
    const struct {
        const char* name;
        const char* help;
        quint64 TLinkCounters::*field;
    } counters[] = {
        {"vnt_requests_total", "Requests sent on the site's link (a retry counts again).",
         &TLinkCounters::Requests},
        {"vnt_answers_total", "Answers taken on the site's link (error answers included).",
         &TLinkCounters::Answers},
        {"vnt_timeouts_total", "Requests given up with no valid answer in time.",
         &TLinkCounters::Timeouts},
        {"vnt_retries_total", "Requests sent again after a timeout or a bad answer.",
         &TLinkCounters::Retries},
        {"vnt_reconnects_total", "Times the site's link came back after it was lost.",
         &TLinkCounters::Reconnects},
    };
    for (const auto& c : counters) {
        Family family(&out, c.name, "counter", c.help);
        each([&](const TSiteSnapshot& s, const QByteArray& l) {
            family.sample(l, count(s.Counters.*c.field));
        });
    }
    Family bad(&out, "vnt_bad_frames_total", "counter",
               "Frames refused on the site's link, by what was wrong with them.");
    each([&](const TSiteSnapshot& s, const QByteArray& l) {
        bad.sample(l, "kind", "checksum", count(s.Counters.BadChecksum));
        bad.sample(l, "kind", "length", count(s.Counters.BadLength));
        bad.sample(l, "kind", "mismatch", count(s.Counters.Mismatch));
    });
    Family bytes(&out, "vnt_bytes_total", "counter", "Bytes that crossed the site's link.");
    each([&](const TSiteSnapshot& s, const QByteArray& l) {
        bytes.sample(l, "direction", "out", count(s.Counters.BytesOut));
        bytes.sample(l, "direction", "in", count(s.Counters.BytesIn));
    });

    Family points(&out, "vnt_points", "gauge", "Points of the site by the quality of their value.");
    each([&](const TSiteSnapshot& s, const QByteArray& l) {
        // The known qualities are seeded at zero so they are emitted even when no point has them.
        QMap<QString, quint64> byQuality;
        for (const char* q : kQualities) {
            byQuality.insert(QString::fromLatin1(q), 0);
        }
        for (const TPointSnapshot& p : s.Points) {
            // operator[] inserts an unseen normalised quality at 0 before incrementing it.
            ++byQuality[PrometheusQuality(p.Quality)];
        }
        // The known qualities first, in their order, then any other.
        for (const char* q : kQualities) {
            // take() removes each known quality from the map, so the next loop sees only the
            // unknown ones, in the map's sorted key order.
            points.sample(l, "quality", q, count(byQuality.take(QString::fromLatin1(q))));
        }
        for (auto it = byQuality.cbegin(); it != byQuality.cend(); ++it) {
            points.sample(l, "quality", PrometheusLabelValue(it.key()), count(it.value()));
        }
    });
    Family oldest(&out, "vnt_oldest_good_read_age_seconds", "gauge",
                  "Age of the oldest value still good, at the snapshot.");
    each([&](const TSiteSnapshot& s, const QByteArray& l) {
        // Only good points with a last good time above 0 are considered; a site with none emits no
        // sample for this family.
        qint64 oldestMs = 0;
        bool any = false;
        for (const TPointSnapshot& p : s.Points) {
            if (PrometheusQuality(p.Quality) == QLatin1String("good") && p.LastGoodMs > 0) {
                oldestMs = any ? std::min(oldestMs, p.LastGoodMs) : p.LastGoodMs;
                any = true;
            }
        }
        if (any) {
            // Clamped at 0 so a last good time later than TakenMs gives 0, never a negative age.
            // Example: TakenMs 10000 and oldest 4000 give "6.000".
            oldest.sample(l, seconds(std::max<qint64>(0, s.TakenMs - oldestMs)));
        }
    });
    return out;
}

} // namespace vnt
