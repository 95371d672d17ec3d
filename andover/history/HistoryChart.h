#pragma once

#include "HistoryRecords.h"

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <utility>
#include <vector>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace vnt::andover {

inline constexpr int kHistorySamplesPerPoint = 128;
// Points i = 0..7 of the definition shown: up to 128 (value, time) pairs each; times are
// date-times in days since 30 December 1899, 0 marking an empty sample.
using THistorySamples =
    std::array<std::array<std::pair<double, double>, kHistorySamplesPerPoint>, kHistoryPoints>;
using THistoryLegend = std::array<QString, kHistoryPoints>;

// One second in days: samples closer than this share one X position.
inline constexpr double kHistorySecond = 1.0 / 86400.0;
// X positions on view at once.
inline constexpr int kHistoryVisiblePositions = 16;

// The chart's data: the X positions (sample times, in time order, each more than one second
// after the one before) and, for every point charted, its samples as (position, value) in
// position order. Samples with a time or value that is not a finite number are left out and
// flagged, as are times outside the calendar the chart can show.
struct THistoryPlot {
    std::vector<double> Times;
    std::array<std::vector<std::pair<int, double>>, kHistoryPoints> Points;
    // Smallest and largest value of the analog points (when AnyAnalog).
    double Min = 0;
    double Max = 0;
    bool AnyAnalog = false;
    bool Error = false;
};
THistoryPlot BuildHistoryPlot(const THistoryDefinition& definition, const THistorySamples& samples);

// A date-time in days since 30 December 1899 as milliseconds since the epoch of the local time
// it names (what the chart's time axis shows as hh:mm).
qint64 HistoryTimeToMSecs(double days);

// The chart window of one definition: legend and value labels of the eight points, the analog
// and the digital strip chart with one shared cursor and X range, OK and Print.
class THistoryChartForm : public QDialog {
    Q_OBJECT
public:
    THistoryChartForm(const THistoryDefinition& definition, const THistorySamples& samples,
                      const THistoryLegend& legend, QWidget* parent = nullptr);
    ~THistoryChartForm() override;

    const THistoryPlot& Plot() const { return plot_; }
    int PositionCount() const { return static_cast<int>(plot_.Times.size()); }
    // The position of the cursor (-1 without data) and the positions on view (first, last).
    int CursorPosition() const { return cursor_; }
    std::pair<int, int> VisibleRange() const { return {first_, last_}; }
    // Moves the cursor of both charts (clamped), scrolling the view to keep it visible.
    void MoveCursor(int position);
    // Highlights one point's channel on both charts; -1 puts all back.
    void Highlight(int point);
    int Highlighted() const { return highlighted_; }
    QString ValueText(int point) const;

    QLabel* LegendLabel(int point) const { return legendLabels_[static_cast<size_t>(point)]; }
    QLabel* ValueLabel(int point) const { return valueLabels_[static_cast<size_t>(point)]; }
    QChart* AnalogChart() const;
    QChart* DigitalChart() const;
    QLineSeries* Channel(bool digital, int point) const;

    // The printer of window prints (the options' MainPrinter).
    QString PrinterName;
    // The print seam (unset: the system's print dialog, or a PDF file without a print queue).
    std::function<void(QWidget*)> PrintTo;
    void PrintClicked();
    // Shown "Error in Data" (tests look at it; the box itself through the dialogs).
    bool DataError() const { return plot_.Error; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct TChart;
    void buildChart(TChart& chart, bool digital, const QString& name);
    void plotData();
    void applyRange();
    void refreshValues();
    int positionAt(const TChart& chart, const QPoint& at) const;

    THistoryDefinition definition_;
    THistoryPlot plot_;
    THistoryLegend legend_;
    std::array<QLabel*, kHistoryPoints> legendLabels_{};
    std::array<QLabel*, kHistoryPoints> valueLabels_{};
    std::unique_ptr<TChart> analog_;
    std::unique_ptr<TChart> digital_;
    int cursor_ = -1;
    int first_ = -1;
    int last_ = -1;
    int highlighted_ = -1;
    bool settingUp_ = true;
    bool errorShown_ = false;
    bool dragging_ = false;
};

} // namespace vnt::andover
