/*
 * Holds the fixed operator-facing strings of the history definition list, the definition editor,
 * the reading and failure messages and the chart window, as inline constants shared by every file
 * that includes this header. An ampersand marks a button's accelerator letter, %1 is filled by
 * QString::arg, and \r starts a new line inside a message box text.
 */
#pragma once

#include <QString>
#include <QStringList>

// The texts of the history definitions, editors and chart, exactly as the operator sees them.
namespace vnt::andover::text {

// These texts belong to the list of definitions: its caption, its column header and its buttons.
inline const QString HistoryChartsCaption = QStringLiteral("History Charts");
inline const QString HistoryDescriptionColumn = QStringLiteral("Description");
inline const QString HistoryView = QStringLiteral("&View");
inline const QString HistoryEdit = QStringLiteral("&Edit");
inline const QString HistoryDelete = QStringLiteral("&Delete");
inline const QString HistoryOk = QStringLiteral("OK");
inline const QString HistoryCancel = QStringLiteral("Cancel");
inline const QString HistoryHelp = QStringLiteral("Help");
inline const QString HistoryDeletePrefix = QStringLiteral("Delete: #");
inline const QString HistoryAreYouSure = QStringLiteral("Are you sure?");
// The confirmation asked before edits are thrown away.
inline const QString CancelChangesSure = QStringLiteral("Cancel Changes...Are You Sure?");
// %1 is replaced by the first arg() call and stands on its own line, above the fixed sentence.
inline const QString HistoryCannotSave =
    QStringLiteral("%1\rCannot create the file. Please check the filename.");

// These texts belong to the editor of one definition.
inline const QString EditHistoryChart = QStringLiteral("Edit History Chart");
// This labels THistoryDefinition::Title. An empty title marks an unused definition, which
// HistoryDescriptionEmpty below guards against.
inline const QString HistoryTitleLabel = QStringLiteral("Description");
inline const QString HistoryTitleHint = QStringLiteral("The title of the history page.");
inline const QString ChartMinLabel = QStringLiteral("Chart Min.");
inline const QString ChartMaxLabel = QStringLiteral("Chart Max.");
inline const QString AutoScaleLabel = QStringLiteral("Auto Scale");
inline const QString AutoScaleHint =
    QStringLiteral("Automatically determine the min and max values.");
inline const QString PointNameLabel = QStringLiteral("Point Name");
inline const QString PointDescriptionLabel = QStringLiteral("Point Description");
inline const QString ChartLabel = QStringLiteral("Chart");
inline const QString PageLabel = QStringLiteral("Page");
inline const QString ColumnLabel = QStringLiteral("Column");
inline const QString LineColorLabel = QStringLiteral("Line Color");
// The index order matches THistoryChartType, with None at 0, Analog at 1 and Digital at 2, so a
// stored ChartType can pick its name by index.
inline const QStringList ChartTypeNames{QStringLiteral("None"), QStringLiteral("Analog"),
                                        QStringLiteral("Digital")};
inline const QString SetAllPagesHint = QStringLiteral("Set all points to the same page number.");
inline const QString SetHistoryPageCaption = QStringLiteral("Set History Page");
// Pages are shown to the operator as 1..32, while THistoryPointDef::HistoryPage stores them as
// 0..31.
inline const QString SetHistoryPagePrompt = QStringLiteral("Enter History Page #1-32:");
inline const QString HistoryPageRange = QStringLiteral("History page must be 1 - 32.");
inline const QString HistoryDescriptionEmpty =
    QStringLiteral("The Description must be at least 1 character");
inline const QString InvalidFloatingPoint = QStringLiteral("Invalid Floating Point Number.");

// These texts are shown while a history read runs and when it fails.
inline const QString HistoryDataCaption = QStringLiteral("History Data");
inline const QString ReadingHistoryData = QStringLiteral("Reading History Data...Please Wait.");
// HistoryReadFailedText returns this text for AC256 windows and the Infinity text below for the
// other dialect.
inline const QString HistoryReadFailedAc256 =
    QStringLiteral("Could not read history data. Please try again.");
inline const QString HistoryReadFailedInfinity =
    QStringLiteral("Could not read history data. Please make sure the TrendDump \rprogram has been "
                   "loaded in to the controller. See the \"Utilities\" menu.");

// These texts belong to the chart window.
inline const QString HistoryChartCaption = QStringLiteral("History Chart");
inline const QString HistoryScrollNote =
    QStringLiteral("Use arrow keys or left-click and drag mouse to scroll");
inline const QString HistoryPrint = QStringLiteral("&Print");
inline const QString ErrorInData = QStringLiteral("Error in Data");
// The mixed-case texts are the On/Off/-On spellings. The upper-case set, together with
// ValueUnknown, forms a second spelling of the same states.
inline const QString DigitalOn = QStringLiteral("On");
inline const QString DigitalOff = QStringLiteral("Off");
inline const QString DigitalMinusOn = QStringLiteral("-On");
inline const QString ValueOn = QStringLiteral("ON");
inline const QString ValueOff = QStringLiteral("OFF");
inline const QString ValueMinusOn = QStringLiteral("-ON");
inline const QString ValueUnknown = QStringLiteral("???");

} // namespace vnt::andover::text
