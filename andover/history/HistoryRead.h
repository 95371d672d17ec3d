#pragma once

#include "HistoryChart.h"
#include "HistoryRecords.h"

#include <QString>
#include <functional>

namespace vnt {
class TAndoverForm;
class TVntDeviceDriver;
} // namespace vnt

namespace vnt::andover {

// What the chart of one definition shows: the samples of its eight points and their legends.
struct THistoryData {
    THistorySamples Samples{};
    THistoryLegend Legend;
};

// Reads the history of the points of `definition` from the panel of `window`, through the
// operator's own automation object of that site (`connection`): GETTRENDDATA submitted as that
// client, then COMMANDSTATUS polled until the command ended. Fills data.Samples (on AC256 also
// data.Legend with the page's column names). False when there is no connection or it serves
// another site, when a command fails, the site is locked for another client, the driver stays
// silent, or the window is released or the connection closed meanwhile.
//
// It never takes the command of another client: while one runs, the submission waits its turn.
bool ReadHistory(TAndoverForm& window, TVntDeviceDriver* connection,
                 const THistoryDefinition& definition, THistoryData& data);

// The legends after a successful read: AC256 keeps the column name read unless the point has a
// description; Infinity takes the description, else the point name.
void CompleteHistoryLegend(const THistoryDefinition& definition, bool ac256, THistoryData& data);

// The message of a failed read for the window's dialect.
QString HistoryReadFailedText(bool ac256);

// <site folder>History.Dat of the window's site; empty when the site has no folder.
QString HistoryFilePath(const TAndoverForm& window);

// Opens the chart window modally for one definition and its data.
void ShowHistoryChart(TAndoverForm& window, const THistoryDefinition& definition,
                      const THistoryData& data);

// Whether the window is an AC256 window (else Infinity).
bool IsAc256Window(const TAndoverForm& window);

// Longest wait for another client's command to end before a history read gives up, in ticks.
inline constexpr int kHistoryTurnWaitTicks = 600;
// Longest run of one trend command of a read (its polls, one a tick), in ticks.
inline constexpr int kHistoryCommandTicks = 1200;

// The History Pages action of a site window: the list of definitions; View reads the chosen
// definition's history through `connection` (the operator's own automation object of this
// site, nullptr when there is none) and opens its chart, or shows the dialect's message.
void ShowHistoryCharts(TAndoverForm& window, TVntDeviceDriver* connection);

} // namespace vnt::andover
