#pragma once

#include "Snapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vnt {

// The sites' diagnostics in the Prometheus text exposition format (version 0.0.4), as the
// metrics endpoint serves it. Every series carries the labels driver, site and port; there is
// one series per site and counter, never one per point (a site may hold tens of thousands):
//
//   vnt_sites                                  gauge    open sites (no labels)
//   vnt_link_up                                gauge    1 while the link is up, else 0
//   vnt_link_state{state="closed|up|lost|reopening"}    1 for the state the link is in
//   vnt_link_state_since_seconds               gauge    Unix time the state has held since
//   vnt_clients                                gauge    clients attached
//   vnt_requests_total, vnt_answers_total, vnt_timeouts_total, vnt_retries_total,
//   vnt_reconnects_total                       counter
//   vnt_bad_frames_total{kind="checksum|length|mismatch"}       counter
//   vnt_bytes_total{direction="out|in"}        counter
//   vnt_points{quality="good|failed|link_lost|never_read"}      gauge
//   vnt_oldest_good_read_age_seconds           gauge    age of the oldest good value at the
//                                                       snapshot; absent while no point is good
//
// Quality label values are the point qualities in snake_case ("link lost" is link_lost). The
// point counts come from the snapshots' points: take the snapshots with their points.
QByteArray PrometheusText(const QList<TSiteSnapshot>& sites);

// A label value escaped for the exposition format: backslash, double quote and line feed.
QByteArray PrometheusLabelValue(const QString& value);

// The label value of a point quality: "link lost" -> "link_lost".
QString PrometheusQuality(const QString& quality);

} // namespace vnt
