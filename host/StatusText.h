#pragma once

#include <QJsonArray>
#include <QStringList>

namespace vnt::host {

// The sites of `vnthost status` as text: for each site (a JSON object of the driver's GetStatus)
// its link and counters as a table of names and values, and with `withPoints` a table of its
// points (name, value, quality, seconds since the last good read). One string a line.
QStringList StatusTable(const QJsonArray& sites, bool withPoints);

} // namespace vnt::host
