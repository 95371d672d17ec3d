/*
 * Charts the samples of a history definition as an analog line chart and a digital line chart with
 * a shared time cursor. BuildHistoryPlot first merges the valid sample times of the charted points
 * into one sorted list of positions and gives each point its values as position/value pairs; after
 * that the form works in positions. plotData turns positions into times for the line series and
 * opens a window on the last positions with the cursor on the newest. MoveCursor, driven by keys
 * and by dragging in either chart, moves the cursor and scrolls the window. applyRange and
 * refreshValues then redraw the axes, the cursor line and the value labels.
 */
#include "HistoryChart.h"

#include "AndoverStrings.h"
#include "Dialogs.h"
#include "HistoryTexts.h"
#include "Logging.h"
#include "WindowPrint.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace vnt::andover {

namespace {

// 1 January 1900 .. 31 December 9999: what a date-time of the panels can be.
constexpr double kFirstDay = 2.0;
// Day numbers counted the way HistoryTimeToMSecs counts them: day 2 is 1 January 1900.
constexpr double kLastDay = 2958465.0;

// Colours are packed with red in the low byte and blue in bits 16..23, so 0x0000FF is red and
// 0xFF0000 is blue.
QColor bgr(std::int32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

// A history time is a count of days from 30 December 1899, with the fraction as the time of day,
// read as local time. The whole days go through QDate and the fraction is rounded to milliseconds.
// For example, 2.25 gives 1 January 1900 plus 0.25 × 86400000 = 21600000 ms, which is 06:00.
qint64 HistoryTimeToMSecs(double days) {
    const double whole = std::floor(days);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    const qint64 ms = std::llround((days - whole) * 86400000.0);
    const QDateTime t(date, QTime(0, 0));
    return t.toMSecsSinceEpoch() + ms;
}

// Works in two passes. The first collects the times of analog and digital points only, skipping
// empty slots and flagging Error for a non-finite or out-of-range time. The second gives each such
// point its position/value pairs, flags non-finite values and tracks Min and Max over analog
// values only.
THistoryPlot BuildHistoryPlot(const THistoryDefinition& definition,
                              const THistorySamples& samples) {
    THistoryPlot plot;
    std::vector<double> times;
    for (int i = 0; i < kHistoryPoints; ++i) {
        const int type = definition.Points[static_cast<size_t>(i)].ChartType;
        for (const auto& [value, time] : samples[static_cast<size_t>(i)]) {
            // A zero time marks an unused slot and is not an error.
            if (time == 0) {
                continue;
            }
            if (!std::isfinite(time) || time < kFirstDay || time > kLastDay) {
                plot.Error = true;
                continue;
            }
            if (type == ChartAnalog || type == ChartDigital) {
                times.push_back(time);
            }
        }
    }
    // Time order by the numbers themselves; a time within one second of the position before it
    // joins that position.
    std::sort(times.begin(), times.end());
    for (const double t : times) {
        // Compared with the last kept position, not the previous raw time. Times 0.6 s and 1.2 s
        // after a kept one therefore give: 0.6 joins it, and 1.2 starts a new position.
        if (plot.Times.empty() || t - plot.Times.back() > kHistorySecond) {
            plot.Times.push_back(t);
        }
    }
    for (int i = 0; i < kHistoryPoints; ++i) {
        const int type = definition.Points[static_cast<size_t>(i)].ChartType;
        if (type != ChartAnalog && type != ChartDigital) {
            continue;
        }
        auto& out = plot.Points[static_cast<size_t>(i)];
        const auto& in = samples[static_cast<size_t>(i)];
        // Walks the slots from the last down. With the stable sort below, when two samples share a
        // position, the one from the higher slot comes first, and ValueText reads that one.
        for (int k = kHistorySamplesPerPoint - 1; k >= 0; --k) {
            const auto& [value, time] = in[static_cast<size_t>(k)];
            if (time == 0 || !std::isfinite(time) || time < kFirstDay || time > kLastDay) {
                continue;
            }
            // Such a sample's time was already added to Times in the first pass, so this position
            // can exist with no value for this point.
            if (!std::isfinite(value)) {
                plot.Error = true;
                continue;
            }
            // The last position not after the sample's time: the one whose second it falls in.
            const auto it = std::upper_bound(plot.Times.begin(), plot.Times.end(), time);
            const int position = static_cast<int>(it - plot.Times.begin()) - 1;
            if (position < 0 ||
                std::fabs(time - plot.Times[static_cast<size_t>(position)]) > kHistorySecond) {
                continue;
            }
            out.emplace_back(position, value);
            if (type == ChartAnalog) {
                plot.Min = plot.AnyAnalog ? std::min(plot.Min, value) : value;
                plot.Max = plot.AnyAnalog ? std::max(plot.Max, value) : value;
                plot.AnyAnalog = true;
            }
        }
        // Sorts by position only. It is stable, so equal positions keep the order of the walk.
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return plot;
}

// The widgets of one chart: one line series per point, all attached to the same time axis and
// value axis, and a dashed series holding the two ends of the vertical cursor line.
struct THistoryChartForm::TChart {
    QChartView* view = nullptr;
    QChart* chart = nullptr;
    QDateTimeAxis* x = nullptr;
    QValueAxis* y = nullptr;
    std::array<QLineSeries*, kHistoryPoints> channels{};
    QLineSeries* cursor = nullptr;
};

THistoryChartForm::THistoryChartForm(const THistoryDefinition& definition,
                                     const THistorySamples& samples, const THistoryLegend& legend,
                                     QWidget* parent)
    : QDialog(parent), definition_(definition), legend_(legend),
      analog_(std::make_unique<TChart>()), digital_(std::make_unique<TChart>()) {
    setObjectName(QStringLiteral("HistoryChartForm"));
    setWindowTitle(text::HistoryChartCaption + QStringLiteral(" - ") + definition.Title);
    resize(592, 402);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    auto* labels = new QGridLayout;
    labels->setHorizontalSpacing(4);
    labels->setVerticalSpacing(0);
    // The legend grid puts two points in each row. Point i goes in row i / 2, with its name in
    // column (i % 2) * 2 and its value next to it; point 3 lands in row 1, columns 2 and 3.
    for (int i = 0; i < kHistoryPoints; ++i) {
        const THistoryPointDef& p = definition.Points[static_cast<size_t>(i)];
        auto* name = new QLabel(legend[static_cast<size_t>(i)] + QStringLiteral(" ="), this);
        name->setObjectName(QStringLiteral("PntName%1").arg(i));
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        name->setStyleSheet(QStringLiteral("color: %1").arg(bgr(p.LineColour).name()));
        auto* value = new QLabel(this);
        value->setObjectName(QStringLiteral("Val%1").arg(i));
        value->setStyleSheet(QStringLiteral("color: white"));
        // Wide enough for "-00000.0000", so the grid does not shift as the cursor changes values.
        value->setMinimumWidth(
            value->fontMetrics().horizontalAdvance(QStringLiteral("-00000.0000")));
        // A point is labelled only when it is charted and has a legend text.
        const bool shown = p.ChartType != ChartNone && !legend[static_cast<size_t>(i)].isEmpty();
        name->setVisible(shown);
        value->setVisible(shown);
        // A press on either label highlights its point through eventFilter.
        name->installEventFilter(this);
        value->installEventFilter(this);
        legendLabels_[static_cast<size_t>(i)] = name;
        valueLabels_[static_cast<size_t>(i)] = value;
        labels->addWidget(name, i / 2, (i % 2) * 2);
        labels->addWidget(value, i / 2, (i % 2) * 2 + 1);
    }
    labels->setColumnStretch(0, 1);
    labels->setColumnStretch(2, 1);

    buildChart(*analog_, false, QStringLiteral("AnalogChart"));
    buildChart(*digital_, true, QStringLiteral("DigitalChart"));

    auto* levels = new QVBoxLayout;
    // Level names beside the digital chart, from top to bottom as its -1..1 axis runs downward:
    // On, Off, minus On.
    for (const QString& t : {text::DigitalOn, text::DigitalOff, text::DigitalMinusOn}) {
        auto* l = new QLabel(t, this);
        l->setStyleSheet(QStringLiteral("color: white"));
        levels->addWidget(l, 1, Qt::AlignRight);
    }
    auto* digitalRow = new QHBoxLayout;
    digitalRow->addLayout(levels);
    digitalRow->addWidget(digital_->view, 1);

    auto* note = new QLabel(text::HistoryScrollNote, this);
    note->setObjectName(QStringLiteral("NoteLbl"));
    auto* ok = new QPushButton(text::HistoryOk, this);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    auto* print = new QPushButton(text::HistoryPrint, this);
    print->setObjectName(QStringLiteral("PrintBtn"));
    print->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(print, &QPushButton::clicked, this, &THistoryChartForm::PrintClicked);
    for (QPushButton* b : {ok, print}) {
        b->setFocusPolicy(Qt::NoFocus); // the arrow keys move the cursor
        // Keeps the form's black palette from reaching the buttons.
        b->setPalette(QApplication::palette());
    }
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(note, 1);
    bottom->addWidget(ok);
    bottom->addWidget(print);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(labels);
    layout->addWidget(analog_->view, 3);
    layout->addLayout(digitalRow, 2);
    layout->addLayout(bottom);
    // The form takes the focus so keyPressEvent receives the cursor keys.
    setFocusPolicy(Qt::StrongFocus);

    plot_ = BuildHistoryPlot(definition, samples);
    plotData();
    // MoveCursor ignores calls until this point, when the plot, the window and the labels all
    // exist.
    settingUp_ = false;
}

// Defined here, where TChart is complete, so the unique_ptr members can delete it.
THistoryChartForm::~THistoryChartForm() = default;

// Both charts get a series for every point. plotData fills only the series on the chart that
// matches a point's type, so the others stay empty.
void THistoryChartForm::buildChart(TChart& c, bool digital, const QString& name) {
    c.chart = new QChart;
    c.chart->setTheme(QChart::ChartThemeDark);
    c.chart->setBackgroundBrush(Qt::black);
    c.chart->legend()->hide();
    c.chart->setMargins(QMargins(2, 2, 2, 2));
    c.x = new QDateTimeAxis;
    c.x->setFormat(QStringLiteral("hh:mm"));
    c.x->setTickCount(5);
    c.y = new QValueAxis;
    c.chart->addAxis(c.x, Qt::AlignBottom);
    c.chart->addAxis(c.y, Qt::AlignLeft);
    for (int i = 0; i < kHistoryPoints; ++i) {
        auto* s = new QLineSeries;
        s->setName(legend_[static_cast<size_t>(i)]);
        s->setPen(QPen(bgr(definition_.Points[static_cast<size_t>(i)].LineColour), 1));
        s->setPointsVisible(true);
        c.chart->addSeries(s);
        s->attachAxis(c.x);
        s->attachAxis(c.y);
        c.channels[static_cast<size_t>(i)] = s;
    }
    c.cursor = new QLineSeries;
    c.cursor->setPen(QPen(Qt::white, 1, Qt::DashLine));
    c.chart->addSeries(c.cursor);
    c.cursor->attachAxis(c.x);
    c.cursor->attachAxis(c.y);
    // The digital axis is fixed at -1..1 with hidden labels, which the level labels replace. A
    // fixed analog range comes from the definition; with AutoScale, plotData sets the range later.
    if (digital) {
        c.y->setRange(-1, 1);
        c.y->setTickCount(3);
        c.y->setLabelsVisible(false);
    } else if (!definition_.AutoScale) {
        c.y->setRange(definition_.ChartMin, definition_.ChartMax);
    }
    c.view = new QChartView(c.chart, this);
    c.view->setObjectName(name);
    c.view->setRenderHint(QPainter::Antialiasing, false);
    c.view->setFocusPolicy(Qt::NoFocus);
    // Mouse presses and drags on the plot area reach eventFilter through the viewport.
    c.view->viewport()->installEventFilter(this);
}

void THistoryChartForm::plotData() {
    for (int i = 0; i < kHistoryPoints; ++i) {
        const int type = definition_.Points[static_cast<size_t>(i)].ChartType;
        // The chart is picked before the type check, but a point that is neither analog nor
        // digital is skipped before the chart is used.
        TChart& c = type == ChartDigital ? *digital_ : *analog_;
        if (type != ChartAnalog && type != ChartDigital) {
            continue;
        }
        QList<QPointF> points;
        for (const auto& [position, value] : plot_.Points[static_cast<size_t>(i)]) {
            const double x =
                static_cast<double>(HistoryTimeToMSecs(plot_.Times[static_cast<size_t>(position)]));
            if (type == ChartDigital && !points.isEmpty() && points.back().y() != value) {
                // A state holds until the next sample: the digital chart steps.
                points.append(QPointF(x, points.back().y()));
            }
            points.append(QPointF(x, value));
        }
        c.channels[static_cast<size_t>(i)]->replace(points);
    }
    if (definition_.AutoScale && plot_.AnyAnalog) {
        // Adds one unit of margin on each side: values 3..7 give an axis of 2..8. With no analog
        // value the axis keeps its range.
        analog_->y->setRange(plot_.Min - 1, plot_.Max + 1);
    }
    // The window covers the last kHistoryVisiblePositions positions, or all of them when there are
    // fewer, with the cursor on the newest. With no positions the indices stay as they were.
    if (!plot_.Times.empty()) {
        const int count = PositionCount();
        last_ = count - 1;
        first_ = std::max(0, count - kHistoryVisiblePositions);
        cursor_ = last_;
    }
    applyRange();
    refreshValues();
}

void THistoryChartForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (plot_.Error && !errorShown_) {
        errorShown_ = true;
        // Deferred so the message comes after the dialog is on screen; errorShown_ limits it to
        // the first show.
        QTimer::singleShot(0, this, [] { ShowError(text::ErrorInData); });
    }
}

void THistoryChartForm::applyRange() {
    // Does nothing while cursor_ is negative.
    if (cursor_ < 0) {
        return;
    }
    qint64 from = HistoryTimeToMSecs(plot_.Times[static_cast<size_t>(first_)]);
    qint64 to = HistoryTimeToMSecs(plot_.Times[static_cast<size_t>(last_)]);
    // A window over a single instant would give an empty axis range, so it is widened by 30
    // seconds on each side.
    if (to <= from) {
        from -= 30000;
        to += 30000;
    }
    const double at =
        static_cast<double>(HistoryTimeToMSecs(plot_.Times[static_cast<size_t>(cursor_)]));
    for (TChart* c : {analog_.get(), digital_.get()}) {
        c->x->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
        // The cursor line runs from the bottom to the top of each chart's current value range, at
        // the cursor's time.
        c->cursor->replace({QPointF(at, c->y->min()), QPointF(at, c->y->max())});
    }
}

void THistoryChartForm::MoveCursor(int position) {
    if (settingUp_ || plot_.Times.empty()) {
        return;
    }
    // Clamps the position, then shifts the window, keeping its width, only as far as needed to
    // hold the cursor. With first_ 10, last_ 19 and the cursor sent to 25, the window becomes
    // 16..25.
    cursor_ = std::clamp(position, 0, PositionCount() - 1);
    const int span = last_ - first_;
    if (cursor_ < first_) {
        first_ = cursor_;
        last_ = first_ + span;
    } else if (cursor_ > last_) {
        last_ = cursor_;
        first_ = last_ - span;
    }
    applyRange();
    refreshValues();
}

// Reads the pair at the cursor position. No pair there, no cursor or an uncharted point gives
// ValueUnknown. Analog values show four decimals, and digital values are shown by their sign.
QString THistoryChartForm::ValueText(int point) const {
    const int type = definition_.Points[static_cast<size_t>(point)].ChartType;
    if (cursor_ < 0 || (type != ChartAnalog && type != ChartDigital)) {
        return text::ValueUnknown;
    }
    const auto& samples = plot_.Points[static_cast<size_t>(point)];
    const auto it = std::find_if(samples.begin(), samples.end(),
                                 [this](const auto& s) { return s.first == cursor_; });
    if (it == samples.end()) {
        return text::ValueUnknown;
    }
    const double v = it->second;
    if (type == ChartAnalog) {
        return QString::asprintf("%.4f", v);
    }
    return v == 0 ? text::ValueOff : v > 0 ? text::ValueOn : text::ValueMinusOn;
}

void THistoryChartForm::refreshValues() {
    for (int i = 0; i < kHistoryPoints; ++i) {
        valueLabels_[static_cast<size_t>(i)]->setText(ValueText(i));
    }
}

// Draws the point's series white and 4 pixels wide in both charts and gives every other series its
// own colour again. -1 matches no point, so it restores all series.
void THistoryChartForm::Highlight(int point) {
    highlighted_ = point;
    for (TChart* c : {analog_.get(), digital_.get()}) {
        for (int i = 0; i < kHistoryPoints; ++i) {
            const QPen pen =
                i == point ? QPen(Qt::white, 4)
                           : QPen(bgr(definition_.Points[static_cast<size_t>(i)].LineColour), 1);
            c->channels[static_cast<size_t>(i)]->setPen(pen);
        }
    }
}

QChart* THistoryChartForm::AnalogChart() const {
    return analog_->chart;
}

QChart* THistoryChartForm::DigitalChart() const {
    return digital_->chart;
}

QLineSeries* THistoryChartForm::Channel(bool digital, int point) const {
    return (digital ? digital_ : analog_)->channels[static_cast<size_t>(point)];
}

// Maps the widget point through the scene to chart values and returns the position whose time is
// nearest along x, in milliseconds; y is ignored. Returns -1 when there are no positions.
int THistoryChartForm::positionAt(const TChart& c, const QPoint& at) const {
    const QPointF value = c.chart->mapToValue(c.view->mapToScene(at));
    int best = -1;
    double bestDistance = 0;
    for (int p = 0; p < PositionCount(); ++p) {
        const double d =
            std::fabs(static_cast<double>(HistoryTimeToMSecs(plot_.Times[static_cast<size_t>(p)])) -
                      value.x());
        if (best < 0 || d < bestDistance) {
            best = p;
            bestDistance = d;
        }
    }
    return best;
}

// A press on a point's name or value label highlights that point. On a chart's viewport, a left
// press clears the highlight and starts a drag, so the cursor jumps at once; moves during the drag
// follow the mouse, and release ends it. Every mouse event on a viewport is consumed, so the chart
// view never receives it. Other label events pass to QDialog.
bool THistoryChartForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
        event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        for (int i = 0; i < kHistoryPoints; ++i) {
            if ((watched == legendLabels_[static_cast<size_t>(i)] ||
                 watched == valueLabels_[static_cast<size_t>(i)]) &&
                event->type() == QEvent::MouseButtonPress) {
                Highlight(i);
                return true;
            }
        }
        for (TChart* c : {analog_.get(), digital_.get()}) {
            if (watched != c->view->viewport()) {
                continue;
            }
            if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
                Highlight(-1);
                dragging_ = true;
            } else if (event->type() == QEvent::MouseButtonRelease) {
                dragging_ = false;
                return true;
            }
            if (dragging_) {
                const int p = positionAt(*c, mouse->position().toPoint());
                if (p >= 0) {
                    MoveCursor(p);
                }
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void THistoryChartForm::keyPressEvent(QKeyEvent* event) {
    // MoveCursor clamps, so steps past either end stop there. Left and Down step back, Right and
    // Up step forward, and the page keys step by one window width.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        MoveCursor(cursor_ - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Up:
        MoveCursor(cursor_ + 1);
        return;
    case Qt::Key_PageUp:
        MoveCursor(cursor_ - kHistoryVisiblePositions);
        return;
    case Qt::Key_PageDown:
        MoveCursor(cursor_ + kHistoryVisiblePositions);
        return;
    case Qt::Key_Home:
        MoveCursor(0);
        return;
    case Qt::Key_End:
        MoveCursor(PositionCount() - 1);
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void THistoryChartForm::PrintClicked() {
    // Tells whether the form still exists after the file dialog's own event loop returns.
    QPointer<THistoryChartForm> guard(this);
    TCaptionStamp stamp(this);
    // When set, PrintTo replaces all the printing below.
    if (PrintTo) {
        PrintTo(this);
        return;
    }
    QString why;
    bool printed = false;
    // With printers installed a print dialog is used; otherwise the window is printed to a file
    // the operator picks.
    if (HasPrinters()) {
        printed = PrintWindowWithDialog(this, PrinterName, this, &why);
    } else {
        const QString path = QFileDialog::getSaveFileName(
            this, text::PrintToPdfTitle, QDir::homePath(), text::PrintToPdfFilter, nullptr,
            QFileDialog::DontUseNativeDialog);
        if (path.isEmpty() || !guard) {
            return;
        }
        printed = PrintWindow(this, PrinterName, path, &why);
    }
    // A failure is logged and shown only when it comes with a reason.
    if (!printed && !why.isEmpty()) {
        qCWarning(lcAndover).noquote() << "history chart print:" << why;
        ShowError(why);
    }
}

} // namespace vnt::andover
