/*
 * A modal dialog for managing watch files and, while running, polling the named points of one
 * through the site window and showing them in a ten-row table and on an analog and a digital
 * chart. Start runs runLoop inside its own click handler. The loop reads one row per step and lets
 * other events run between reads. Clicks made while it runs only record a request in modifyRow_ or
 * commandRequested_ and show a wait box; the loop carries the request out between reads, and after
 * every full pass over the ten rows it plots one sample. vars_ and header_ hold the open watch,
 * and modified_ decides whether leaving it asks to save. Every box goes through a Prompts hook
 * when one is set, else through the program's standard dialogs.
 */
#include "VarWatchFrm.h"

#include "AndoverFrm.h"
#include "AndoverStrings.h"
#include "Clock.h"
#include "Delay.h"
#include "Dialogs.h"
#include "EditUnitsFrm.h"
#include "ModelessMessage.h"
#include "ModifyFrm.h"
#include "OperatorSettings.h"
#include "StrLib.h"
#include "SystemMain.h"
#include "WatchTexts.h"
#include "WindowPrint.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace vnt::andover {

namespace {

// Used both as the fixed row height and in the table's minimum height, so that all ten rows show
// without scrolling.
constexpr int kRowHeight = 17;
// A channel that passes kMaxSamples points is cut back to its newest kKeptSamples: at 1001 points
// the oldest 201 are removed, leaving 800.
constexpr int kMaxSamples = 1000;
constexpr int kKeptSamples = 800;
// Passed to the Prompts.help hook; the fallback opens the help file without a topic.
constexpr int kHelpTopic = 1100;
constexpr int kColumns = 5;
// The starting column widths; a loaded watch replaces them with its saved widths in applyHeader.
constexpr std::array<int, kColumns> kLayoutWidths{150, 64, 84, 56, 56};

// PointState 1 and 2 have words; 0 (not known) and any other value show an empty cell.
QString StateWord(int state) {
    return state == 1 ? watchtext::Disabled : state == 2 ? watchtext::Enabled : QString();
}

// ChartType 1 and 2 have words; 0 (none) and any other value show an empty cell.
QString ChartWord(int chart) {
    return chart == 1 ? watchtext::Analog : chart == 2 ? watchtext::Digital : QString();
}

// The icons of the four read states: none, being read, good, failed.
QIcon ReadStatusIcon(int status) {
    // Slot 0 is never drawn, because status 0 returns before the palette is used.
    static const std::array<QColor, 4> colours{QColor(), QColor(255, 200, 0), QColor(0, 170, 0),
                                               QColor(210, 0, 0)};
    if (status < 1 || status > 3) {
        return {};
    }
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(colours[static_cast<size_t>(status)]);
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    return QIcon(pixmap);
}

// Auto-default is off so that a focused button does not become the dialog's default and get
// pressed by Return or Enter.
QPushButton* Button(QWidget* parent, const QString& name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

QSpinBox* Spin(QWidget* parent, const QString& name, int min, int max, int value) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(min, max);
    s->setValue(value);
    s->setSingleStep(1); // Page Up / Page Down step by ten
    return s;
}

} // namespace

// The table packs colours as 0xBBGGRR, red in the low byte, so 0x0000FF gives red 255, green 0,
// blue 0. The row is clamped to 0..9, so out-of-range rows take the first or last colour.
QColor TVarWatchForm::ChannelColour(int row) {
    const quint32 bgr =
        kChannelColours[static_cast<size_t>(std::clamp(row, 0, kWatchVarCount - 1))];
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

TVarWatchForm::TVarWatchForm(TAndoverForm& window, QWidget* parent)
    : QDialog(parent), window_(&window), siteDescription_(window.Site.Description) {
    setObjectName(QStringLiteral("VarWatchFrm"));
    setWindowTitle(watchtext::Caption);
    setModal(true);
    // The widgets must exist before the list is filled and the controls are set, because those
    // steps touch the combo box and the buttons.
    buildWidgets();
    FillWatchList();
    setControls();
    rebuildTable();
    focusRow(0);
}

TVarWatchForm::~TVarWatchForm() {
    // The wait box is a separate modeless window, so it is closed here and does not outlive the
    // dialog.
    closeWaitBox();
}

TAndoverForm* TVarWatchForm::window() const {
    return window_.data();
}

TAndoverForm* TVarWatchForm::liveWindow() const {
    // Null when the guarded window has been destroyed or has been marked released. windowUsable
    // additionally requires the window to be online.
    TAndoverForm* w = window_.data();
    return w != nullptr && !w->isReleased() ? w : nullptr;
}

bool TVarWatchForm::windowUsable() const {
    const TAndoverForm* w = liveWindow();
    return w != nullptr && w->IsOnline();
}

// --- Widgets ------------------------------------------------------------------------------------

void TVarWatchForm::buildWidgets() {
    // Grid row 0 holds the watch list and its buttons, row 1 the table with the command buttons to
    // its right, and row 2 the charts with the range and span edits.
    auto* layout = new QGridLayout(this);

    auto* top = new QHBoxLayout;
    watchCmb_ = new QComboBox(this);
    watchCmb_->setObjectName(QStringLiteral("WatchCmb"));
    watchCmb_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    watchCmb_->setMinimumWidth(200);
    newBtn_ = Button(this, QStringLiteral("NewBtn"), QStringLiteral("&New"));
    deleteBtn_ = Button(this, QStringLiteral("DeleteBtn"), QStringLiteral("&Delete"));
    saveBtn_ = Button(this, QStringLiteral("SaveBtn"), QStringLiteral("S&ave"));
    top->addWidget(watchCmb_, 1);
    top->addWidget(newBtn_);
    top->addWidget(deleteBtn_);
    top->addWidget(saveBtn_);
    layout->addLayout(top, 0, 0);

    varLvw_ = new QTableWidget(kWatchVarCount, kColumns, this);
    varLvw_->setObjectName(QStringLiteral("VarLvw"));
    varLvw_->setHorizontalHeaderLabels({QStringLiteral("Point Name"), QStringLiteral("Value"),
                                        QStringLiteral("Units"), QStringLiteral("State"),
                                        QStringLiteral("Chart")});
    varLvw_->verticalHeader()->hide();
    varLvw_->verticalHeader()->setMinimumSectionSize(kRowHeight);
    varLvw_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    varLvw_->horizontalHeader()->setHighlightSections(false);
    varLvw_->setShowGrid(true);
    varLvw_->setSelectionBehavior(QAbstractItemView::SelectRows);
    varLvw_->setSelectionMode(QAbstractItemView::SingleSelection);
    varLvw_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    varLvw_->setIconSize(QSize(12, 12));
    varLvw_->setWordWrap(false);
    for (int c = 0; c < kColumns; ++c) {
        varLvw_->setColumnWidth(c, kLayoutWidths[static_cast<size_t>(c)]);
    }
    // For example, a header 20 high and a frame of 1 give 20 + 10 × 17 + 2 + 4 = 196 pixels.
    varLvw_->setMinimumHeight(varLvw_->horizontalHeader()->sizeHint().height() +
                              kWatchVarCount * kRowHeight + 2 * varLvw_->frameWidth() + 4);
    // Mouse releases are caught on the viewport, where the clicks arrive. Key presses and focus
    // loss are caught on the table itself.
    varLvw_->viewport()->installEventFilter(this);
    varLvw_->installEventFilter(this);
    connect(varLvw_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        // Channels are highlighted only while a watch runs, because only prepareCharts gives every
        // row a series.
        if (running_) {
            highlightChannel(row);
        }
    });
    layout->addWidget(varLvw_, 1, 0);

    auto* right = new QVBoxLayout;
    startBtn_ = Button(this, QStringLiteral("StartBtn"), QStringLiteral("&Start"));
    commandBtn_ = Button(this, QStringLiteral("CommandBtn"), QStringLiteral("&Command"));
    printBtn_ = Button(this, QStringLiteral("PrintBtn"), QStringLiteral("&Print"));
    helpBtn_ = Button(this, QStringLiteral("HelpBtn"), QStringLiteral("&Help"));
    closeBtn_ = Button(this, QStringLiteral("CloseBtn"), QStringLiteral("Close"));
    for (QPushButton* b : {startBtn_, commandBtn_, printBtn_, helpBtn_, closeBtn_}) {
        right->addWidget(b);
    }
    right->addStretch();
    layout->addLayout(right, 1, 1);

    // The charts, the digital one with its level marks, and the spin edits.
    auto* charts = new QVBoxLayout;
    analog_ = makeChart(QStringLiteral("AnalogChart"), false);
    digital_ = makeChart(QStringLiteral("DigitalChart"), true);
    charts->addWidget(analog_.view, 1);
    auto* digitalRow = new QHBoxLayout;
    auto* levels = new QVBoxLayout;
    levels->setContentsMargins(0, 18, 0, 36);
    for (const QString& mark :
         {QStringLiteral("On"), QStringLiteral("Off"), QStringLiteral("-On")}) {
        auto* l = new QLabel(mark, this);
        l->setObjectName(QStringLiteral("Level") + mark);
        levels->addWidget(l);
        if (mark != QStringLiteral("-On")) {
            levels->addStretch();
        }
    }
    digitalRow->addLayout(levels);
    digitalRow->addWidget(digital_.view, 1);
    charts->addLayout(digitalRow, 1);
    layout->addLayout(charts, 2, 0);

    auto* spins = new QVBoxLayout;
    maxEdt_ = Spin(this, QStringLiteral("MaxEdt"), -99999, 99999, 100);
    minEdt_ = Spin(this, QStringLiteral("MinEdt"), -99999, 99999, 0);
    intervalEdt_ = Spin(this, QStringLiteral("IntervalEdt"), 1, TVarWatchHeader::kMaxInterval,
                        TVarWatchHeader::kDefaultInterval);
    spins->addWidget(new QLabel(QStringLiteral("Max"), this));
    spins->addWidget(maxEdt_);
    spins->addWidget(new QLabel(QStringLiteral("Min"), this));
    spins->addWidget(minEdt_);
    spins->addStretch();
    spins->addWidget(new QLabel(QStringLiteral("Span"), this));
    spins->addWidget(intervalEdt_);
    spins->addWidget(new QLabel(QStringLiteral("(Minutes)"), this));
    layout->addLayout(spins, 2, 1);
    layout->setRowStretch(2, 1);

    connect(watchCmb_, &QComboBox::activated, this, &TVarWatchForm::WatchChosen);
    connect(newBtn_, &QPushButton::clicked, this, &TVarWatchForm::NewClicked);
    connect(deleteBtn_, &QPushButton::clicked, this, &TVarWatchForm::DeleteClicked);
    connect(saveBtn_, &QPushButton::clicked, this, &TVarWatchForm::SaveClicked);
    connect(startBtn_, &QPushButton::clicked, this, &TVarWatchForm::StartClicked);
    connect(commandBtn_, &QPushButton::clicked, this, &TVarWatchForm::CommandClicked);
    connect(printBtn_, &QPushButton::clicked, this, &TVarWatchForm::PrintClicked);
    connect(helpBtn_, &QPushButton::clicked, this, &TVarWatchForm::HelpClicked);
    // Close goes through the overridden done, which refuses while the watch runs or when the save
    // question is cancelled.
    connect(closeBtn_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    for (QSpinBox* s : {maxEdt_, minEdt_, intervalEdt_}) {
        // valueChanged also fires when applyHeader loads values; spinChanged tells those apart
        // through applying_.
        connect(s, &QSpinBox::valueChanged, this, [this, s] { spinChanged(s); });
    }
    resize(720, 640);
}

// Builds a black chart with a time axis and a value axis, both with green grid lines.
TVarWatchForm::TChart TVarWatchForm::makeChart(const QString& name, bool digital) {
    TChart c;
    c.chart = new QChart;
    c.chart->setObjectName(name);
    c.chart->setBackgroundBrush(Qt::black);
    c.chart->setBackgroundRoundness(0);
    c.chart->setMargins(QMargins(4, 4, 4, 4));
    c.chart->legend()->setVisible(true);
    c.chart->legend()->setAlignment(Qt::AlignRight);
    c.chart->legend()->setLabelColor(Qt::white);
    c.x = new QDateTimeAxis(c.chart);
    c.x->setFormat(QStringLiteral("hh:mm:ss"));
    c.x->setTickCount(5);
    c.y = new QValueAxis(c.chart);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(c.x), static_cast<QAbstractAxis*>(c.y)}) {
        axis->setGridLineColor(QColor(0, 128, 0));
        axis->setLinePenColor(QColor(0, 128, 0));
        axis->setLabelsColor(QColor(200, 200, 200));
    }
    if (digital) {
        // With a range of ±1.1 and three ticks, the grid lines fall at the bottom, the middle and
        // the top. The On, Off and -On labels beside the view stand in for the hidden numbers.
        c.y->setRange(-1.1, 1.1);
        c.y->setLabelsVisible(false);
        c.y->setTickCount(3);
    } else {
        // makeChart runs inside buildWidgets before the spin edits are created, so the analog
        // range falls back to 0..100 there.
        c.y->setRange(minEdt_ != nullptr ? minEdt_->value() : 0,
                      maxEdt_ != nullptr ? maxEdt_->value() : 100);
    }
    c.chart->addAxis(c.x, Qt::AlignBottom);
    c.chart->addAxis(c.y, Qt::AlignLeft);
    const QDateTime now = Clock::instance().localTime();
    // The time axis spans Interval minutes from now: with Interval 10 it runs from now to now +
    // 600 s.
    c.x->setRange(now, now.addSecs(60LL * header_.Interval));
    c.view = new QChartView(c.chart, this);
    c.view->setObjectName(name + QStringLiteral("View"));
    c.view->setRenderHint(QPainter::Antialiasing);
    c.view->setMinimumHeight(120);
    return c;
}

// Called at each Start. It recreates all twenty series, one per row on each chart, even for unused
// rows, because highlightChannel needs all ten. A span changed since the last Start takes effect
// here.
void TVarWatchForm::prepareCharts() {
    const QDateTime now = Clock::instance().localTime();
    for (TChart* c : {&analog_, &digital_}) {
        const bool digital = c == &digital_;
        c->chart->removeAllSeries();
        for (int row = 0; row < kWatchVarCount; ++row) {
            auto* s = new QLineSeries(c->chart);
            s->setPen(QPen(ChannelColour(row), 1));
            const TWatchVar& v = vars_[static_cast<size_t>(row)];
            c->chart->addSeries(s);
            s->attachAxis(c->x);
            s->attachAxis(c->y);
            c->series[static_cast<size_t>(row)] = s;
            // The legend names the channels in use.
            const bool used = v.isNamed() && v.ChartType == (digital ? 2 : 1);
            // A row that is unnamed or on the other chart gets a nameless series, and its legend
            // marker is hidden.
            s->setName(used ? v.PointName : QString());
            for (QLegendMarker* m : c->chart->legend()->markers(s)) {
                m->setVisible(used);
            }
        }
        c->x->setRange(now, now.addSecs(60LL * header_.Interval));
    }
    // The digital range is set again in case it was changed since makeChart.
    digital_.y->setRange(-1.1, 1.1);
}

// removeAllSeries deletes the series, so the pointers are set to null. SampleCount, ChannelPen,
// plotSample and highlightChannel all treat a null pointer as no channel.
void TVarWatchForm::clearCharts() {
    for (TChart* c : {&analog_, &digital_}) {
        c->chart->removeAllSeries();
        c->series.fill(nullptr);
    }
}

// 0 before the first Start and after clearCharts, when no series exists.
int TVarWatchForm::SampleCount(bool digital, int row) const {
    const QLineSeries* s = (digital ? digital_ : analog_).series[static_cast<size_t>(row)];
    return s != nullptr ? static_cast<int>(s->count()) : 0;
}

QPen TVarWatchForm::ChannelPen(bool digital, int row) const {
    const QLineSeries* s = (digital ? digital_ : analog_).series[static_cast<size_t>(row)];
    return s != nullptr ? s->pen() : QPen();
}

void TVarWatchForm::plotSample() {
    const QDateTime now = Clock::instance().localTime();
    // The x value is milliseconds since the epoch, the unit a QDateTimeAxis plots in.
    const auto x = static_cast<qreal>(now.toMSecsSinceEpoch());
    for (TChart* c : {&analog_, &digital_}) {
        const int chartType = c == &digital_ ? 2 : 1;
        for (int row = 0; row < kWatchVarCount; ++row) {
            const TWatchVar& v = vars_[static_cast<size_t>(row)];
            QLineSeries* s = c->series[static_cast<size_t>(row)];
            // Each row is plotted only on the chart its ChartType selects; rows with ChartType 0
            // are not plotted.
            if (s == nullptr || !v.isNamed() || v.ChartType != chartType) {
                continue;
            }
            s->append(x, v.NumericValue);
            if (s->count() > kMaxSamples) {
                s->removePoints(0, static_cast<int>(s->count()) - kKeptSamples);
            }
        }
        // Once the time passes the axis end, the axis shows the last Interval minutes ending now.
        // Before that, the first span stays fixed and fills from the left.
        if (now > c->x->max()) {
            c->x->setRange(now.addSecs(-60LL * header_.Interval), now);
        }
    }
    // An optional hook called after each plotted pass.
    if (SampleTaken) {
        SampleTaken();
    }
}

// Draws the chosen row's channel white and four pixels wide on both charts and every other channel
// in its own colour. Row -1 matches no channel, so it restores all of them.
void TVarWatchForm::highlightChannel(int row) {
    for (TChart* c : {&analog_, &digital_}) {
        // A chart with any missing series (before Start or after clearCharts) is left alone.
        if (std::any_of(c->series.begin(), c->series.end(), [](auto* s) { return s == nullptr; })) {
            continue;
        }
        for (int i = 0; i < kWatchVarCount; ++i) {
            c->series[static_cast<size_t>(i)]->setPen(i == row ? QPen(Qt::white, 4)
                                                               : QPen(ChannelColour(i), 1));
        }
    }
}

void TVarWatchForm::restoreChannels() {
    highlightChannel(-1);
}

// --- Table --------------------------------------------------------------------------------------

void TVarWatchForm::drawRow(int row) {
    const TWatchVar& v = vars_[static_cast<size_t>(row)];
    // An unnamed row is drawn as five empty cells, whatever else it still holds.
    const QStringList texts =
        v.isNamed() ? QStringList{v.PointName, v.ValueText, v.Units, StateWord(v.PointState),
                                  ChartWord(v.ChartType)}
                    : QStringList{QString(), QString(), QString(), QString(), QString()};
    const QColor text = palette().color(QPalette::WindowText);
    for (int c = 0; c < kColumns; ++c) {
        QTableWidgetItem* item = varLvw_->item(row, c);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            varLvw_->setItem(row, c, item);
        }
        item->setText(texts[c]);
        // The Chart cell takes the channel's colour, so the table row can be matched to its line.
        const bool charted = c == 4 && v.isNamed() && v.ChartType != 0;
        item->setForeground(charted ? ChannelColour(row) : text);
        if (c == 0) {
            // Only the name cell carries the read-status dot.
            item->setIcon(v.isNamed() ? ReadStatusIcon(v.ReadStatus) : QIcon());
        }
    }
}

void TVarWatchForm::rebuildTable() {
    for (int row = 0; row < kWatchVarCount; ++row) {
        drawRow(row);
    }
}

void TVarWatchForm::focusRow(int row) {
    varLvw_->setCurrentCell(row, 0);
    varLvw_->selectRow(row);
}

std::pair<int, int> TVarWatchForm::CellAt(const QPoint& pos) const {
    // rowAt and columnAt return -1 outside the cells, for example below the last row.
    const int row = varLvw_->rowAt(pos.y());
    const int column = varLvw_->columnAt(pos.x());
    if (row < 0 || row >= kWatchVarCount || column < 0) {
        return {-1, -1};
    }
    return {row, column};
}

void TVarWatchForm::TableClicked(const QPoint& pos) {
    const auto [row, column] = CellAt(pos);
    if (row < 0) {
        return;
    }
    const bool named = vars_[static_cast<size_t>(row)].isNamed();
    // While the watch runs, only the Value (1) and State (3) cells of a named row act, and they
    // queue a modify request. When idle, the name cell of any row can be edited, and the Units and
    // Chart cells only on named rows.
    if (running_) {
        if ((column == 1 || column == 3) && named) {
            requestModify(row);
        }
        return;
    }
    if (column == 0) {
        editPointName(row);
    } else if (column == 2 && named) {
        pickUnitsFor(row);
    } else if (column == 4 && named) {
        chooseChart(row);
    }
}

// Return or Enter on the current row queues a modify while running. When idle, it walks through
// name, units and chart in turn, and stops after the name if the row ends up unnamed.
void TVarWatchForm::TableEnter() {
    const int row = varLvw_->currentRow();
    if (row < 0 || row >= kWatchVarCount) {
        return;
    }
    if (running_) {
        if (vars_[static_cast<size_t>(row)].isNamed()) {
            requestModify(row);
        }
        return;
    }
    editPointName(row);
    if (vars_[static_cast<size_t>(row)].isNamed()) {
        pickUnitsFor(row);
        chooseChart(row);
    }
}

bool TVarWatchForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == varLvw_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            TableClicked(mouse->position().toPoint());
        }
    } else if (watched == varLvw_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            TableEnter();
            // The key is consumed here so that the table and the dialog do not also act on Return
            // or Enter.
            return true;
        }
    } else if (watched == varLvw_ && event->type() == QEvent::FocusOut) {
        // Leaving the table removes any channel highlight.
        restoreChannels();
    }
    return QDialog::eventFilter(watched, event);
}

void TVarWatchForm::requestModify(int row) {
    // The modify is carried out by runLoop between reads, not here; the wait box stays up until
    // then. A later request replaces an earlier one that has not yet run.
    modifyRow_ = row;
    showWaitBox(watchtext::ModifyPoint, watchtext::PleaseWait);
}

void TVarWatchForm::editPointName(int row) {
    // Editing needs a chosen watch; the same guard opens pickUnitsFor and chooseChart.
    if (watchName_.isEmpty()) {
        return;
    }
    TWatchVar& v = vars_[static_cast<size_t>(row)];
    QString name = v.PointName;
    if (inputText(watchtext::EditVariable, watchtext::EnterPointName, name, 32) != DialogOk) {
        return;
    }
    v.PointName = name.left(32);
    // A name of only spaces clears the whole row, including its units and chart.
    if (TrimSpaces(v.PointName).isEmpty()) {
        v.Reset();
    }
    rebuildTable();
    focusRow(row);
    // The watch is marked changed whenever the box is confirmed, even when the text stays the
    // same.
    modified_ = true;
}

void TVarWatchForm::pickUnitsFor(int row) {
    if (watchName_.isEmpty()) {
        return;
    }
    TWatchVar& v = vars_[static_cast<size_t>(row)];
    // The Prompts hook, when set, replaces the standard units picker.
    v.Units = Prompts.pickUnits ? Prompts.pickUnits(v.Units) : PickUnits(v.Units, this);
    rebuildTable();
    focusRow(row);
    modified_ = true;
}

void TVarWatchForm::chooseChart(int row) {
    if (watchName_.isEmpty()) {
        return;
    }
    const int chart = messageBox(watchtext::EditVariable, watchtext::SelectChart,
                                 {watchtext::None, QLatin1Char('&') + watchtext::Analog,
                                  QLatin1Char('&') + watchtext::Digital},
                                 {0, 1, 2});
    // A result outside 0..2 is clamped, so 5 would become 2, digital.
    vars_[static_cast<size_t>(row)].ChartType = std::clamp(chart, 0, 2);
    rebuildTable();
    focusRow(row);
    modified_ = true;
}

// --- Controls -----------------------------------------------------------------------------------

void TVarWatchForm::setControls() {
    const bool chosen = !watchName_.isEmpty();
    const bool haveWindow = liveWindow() != nullptr;
    // With a watch chosen or running, Start and Command need a live window, and the file controls
    // and Close are locked while running. Min and Max stay usable, so the analog range can change
    // during a watch. With no watch chosen, only choosing, New, Close and Command are offered.
    if (chosen || running_) {
        startBtn_->setEnabled(haveWindow);
        commandBtn_->setEnabled(haveWindow);
        for (QWidget* w : std::initializer_list<QWidget*>{closeBtn_, watchCmb_, intervalEdt_,
                                                          saveBtn_, deleteBtn_, newBtn_}) {
            w->setEnabled(!running_);
        }
        minEdt_->setEnabled(true);
        maxEdt_->setEnabled(true);
    } else {
        watchCmb_->setEnabled(true);
        newBtn_->setEnabled(true);
        closeBtn_->setEnabled(true);
        commandBtn_->setEnabled(haveWindow);
        for (QWidget* w : std::initializer_list<QWidget*>{startBtn_, saveBtn_, deleteBtn_,
                                                          intervalEdt_, minEdt_, maxEdt_}) {
            w->setEnabled(false);
        }
    }
}

void TVarWatchForm::spinChanged(QSpinBox* spin) {
    // Values set by applyHeader are not operator changes and must not mark the watch modified.
    if (applying_) {
        return;
    }
    if (spin == minEdt_) {
        header_.GraphMin = minEdt_->value();
        // Min and Max act on the analog axis at once.
        analog_.y->setMin(minEdt_->value());
    } else if (spin == maxEdt_) {
        header_.GraphMax = maxEdt_->value();
        analog_.y->setMax(maxEdt_->value());
    } else {
        // Takes effect at the next Start.
        header_.Interval =
            CheckedInterval(std::min(intervalEdt_->value(), TVarWatchHeader::kMaxInterval));
    }
    modified_ = true;
}

void TVarWatchForm::applyHeader() {
    // The flag spans all three setValue calls, because each may emit valueChanged.
    applying_ = true;
    intervalEdt_->setValue(header_.Interval);
    minEdt_->setValue(header_.GraphMin);
    maxEdt_->setValue(header_.GraphMax);
    applying_ = false;
    analog_.y->setRange(header_.GraphMin, header_.GraphMax);
    for (int c = 0; c < kColumns; ++c) {
        // Widths read from a file are clamped to 0..4096 before use.
        varLvw_->setColumnWidth(c, std::clamp(header_.ColWidth[static_cast<size_t>(c)], 0, 4096));
    }
}

// --- Wait box -----------------------------------------------------------------------------------

void TVarWatchForm::showWaitBox(const QString& caption, const QString& text) {
    // Only one wait box is open at a time; a new one replaces the old.
    closeWaitBox();
    waitBox_ = TModelessMessage::Show(caption, text, QString());
}

void TVarWatchForm::closeWaitBox() {
    if (waitBox_) {
        waitBox_->close();
    }
    waitBox_ = nullptr;
}

// --- The watch loop -----------------------------------------------------------------------------

void TVarWatchForm::StartClicked() {
    // Pressed again while running, the click arrives during the event processing inside runLoop.
    // Clearing running_ makes that loop end at its next check; this nested call only disables the
    // buttons and shows the stopping box. The outer call below does the cleanup.
    if (running_) {
        startBtn_->setEnabled(false);
        commandBtn_->setEnabled(false);
        running_ = false;
        showWaitBox(watchtext::Stopping, watchtext::PaddedPleaseWait());
        return;
    }
    if (liveWindow() == nullptr) {
        return;
    }
    running_ = true;
    startBtn_->setText(QStringLiteral("&Stop"));
    setControls();
    prepareCharts();
    const QPointer<TVarWatchForm> self(this);
    // Blocks until the loop ends. Clicks, including Stop, are handled meanwhile by the event
    // processing inside the loop.
    runLoop();
    // The form may have been deleted during the loop; then nothing of it may be touched.
    if (!self) {
        return;
    }
    running_ = false;
    // Requests the loop could not carry out any more.
    commandRequested_ = false;
    modifyRow_ = -1;
    // The link state is taken once the loop has ended. An error is shown only when the window
    // still exists but is offline; a released window gets no message.
    const bool lost = !windowUsable();
    startBtn_->setText(QStringLiteral("&Start"));
    restoreChannels();
    setControls();
    // Values and read states belong to one run and are cleared, so the table shows names, units,
    // states and charts only.
    for (TWatchVar& v : vars_) {
        v.ValueText.clear();
        v.ReadStatus = 0;
    }
    rebuildTable();
    // Closes the stopping or request box that may still be shown.
    closeWaitBox();
    if (lost && liveWindow() != nullptr) {
        showError(watchtext::LinkDown);
    }
}

void TVarWatchForm::runLoop() {
    // i walks the rows 0..9 in turn. anyRead records whether the current pass met a named row.
    int i = 0;
    bool anyRead = false;
    while (running_) {
        TWatchVar& v = vars_[static_cast<size_t>(i)];
        if (v.isNamed()) {
            anyRead = true;
            // Status 1 is drawn before the pause, so the row shows as being read while the link is
            // busy.
            v.ReadStatus = 1;
            drawRow(i);
            if (running_) {
                Delay(9);
            }
            // Lets pending clicks run, so Stop or a request may have arrived before the read.
            Clock::instance().processPendingEvents();
            TAndoverForm* w = windowUsable() ? liveWindow() : nullptr;
            if (w == nullptr) {
                // The site window went, or its link: nothing more can be read.
                v.ReadStatus = 3;
                running_ = false;
                break;
            }
            QString value;
            // The read runs without its own wait box, and a failed read only marks the row; the
            // loop goes on.
            if (ReadWatchValue(*w, v.PointName, value, false)) {
                ApplyReadValue(v, value);
            } else {
                v.ReadStatus = 3;
            }
            drawRow(i);
            // A link lost during the read ends the loop; the row keeps the status just drawn.
            if (!windowUsable()) {
                running_ = false;
                break;
            }
        }
        // Requests are served after each row step, named or not, so one waits for at most one
        // read.
        if (commandRequested_) {
            sendPanelCommand();
        }
        if (modifyRow_ >= 0) {
            modifyWatchVariable(modifyRow_);
        }
        // A full pass ends after row 9: all charted rows are plotted with their latest values, and
        // the next pass starts at row 0.
        if (++i >= kWatchVarCount) {
            plotSample();
            i = 0;
            if (!anyRead && running_) {
                // A watch without points still waits between passes, so that Stop and the
                // rest of the program get their turn.
                Delay(9);
            }
            anyRead = false;
        }
    }
}

// The request is cleared and its box closed before anything else, so a failing or refused modify
// is not retried. Nothing happens for a row out of range, an unnamed row or an unusable link.
void TVarWatchForm::modifyWatchVariable(int row) {
    closeWaitBox();
    modifyRow_ = -1;
    if (row < 0 || row >= kWatchVarCount || !windowUsable()) {
        return;
    }
    TWatchVar& v = vars_[static_cast<size_t>(row)];
    if (!v.isNamed()) {
        return;
    }
    // An unknown state is read first, with a wait box, so the modify dialog can show it; a failed
    // read leaves it at 0.
    if (v.PointState == 0) {
        int state = 0;
        if (TAndoverForm* w = liveWindow();
            w != nullptr && ReadWatchState(*w, v.PointName, state, true)) {
            v.PointState = state;
        }
    }
    const bool isSwitch = IsSwitchPoint(v, v.ValueText);
    // The modify dialogs edit the variable in place; these copies put the shown value back if the
    // write fails.
    const QString keptText = v.ValueText;
    const double keptValue = v.NumericValue;
    const int keptStatus = v.ReadStatus;
    int mask = 0;
    if (isSwitch) {
        mask = Prompts.modifyBool ? Prompts.modifyBool(v) : ModifyBoolValue(v, this);
    } else {
        mask = Prompts.modifyAnalog ? Prompts.modifyAnalog(v) : ModifyAnalogValue(v, this);
    }
    // Each dialog returns a mask of ModifyValue and ModifyState bits. 0 sends nothing, and the row
    // is only redrawn.
    if (mask != 0) {
        TAndoverForm* w = windowUsable() ? liveWindow() : nullptr;
        const bool ok = w != nullptr && ModifyWatchPoint(*w, v, (mask & ModifyValue) != 0, true,
                                                         (mask & ModifyState) != 0);
        if (!ok) {
            v.ValueText = keptText;
            v.NumericValue = keptValue;
            v.ReadStatus = keptStatus;
            if (liveWindow() != nullptr) {
                showError(watchtext::NotChanged);
            }
        } else if (isSwitch && (mask & ModifyValue) != 0) {
            // After a switch write succeeds, the typed text is stored as a number for the digital
            // chart and shown through the unit's state names.
            v.NumericValue = StrToSwitchOrNumber(v.ValueText).value;
            v.ValueText = FormatSwitchText(v.ValueText, v.Units);
        }
    }
    drawRow(row);
}

// --- Free command -------------------------------------------------------------------------------

void TVarWatchForm::CommandClicked() {
    // When idle, the command is asked for at once. While running, it is deferred to runLoop so
    // that it does not interleave with a point read.
    if (!running_) {
        sendPanelCommand();
        return;
    }
    commandRequested_ = true;
    showWaitBox(watchtext::SendCommand, watchtext::PleaseWait);
}

void TVarWatchForm::sendPanelCommand() {
    closeWaitBox();
    commandRequested_ = false;
    // The previous command is offered as the starting text. It is remembered only when the box is
    // confirmed.
    QString text = lastCommand_;
    if (inputText(watchtext::SendCommand, watchtext::CommandLabel, text, 128) != DialogOk) {
        return;
    }
    lastCommand_ = text;
    if (TAndoverForm* w = liveWindow()) {
        // The command is sent with a carriage return appended, and only when the site window still
        // exists.
        w->TypePlain(text + QLatin1Char('\r'), 2);
    }
}

// --- Print and help -----------------------------------------------------------------------------

void TVarWatchForm::PrintClicked() {
    const QPointer<TVarWatchForm> self(this);
    TCaptionStamp stamp(this, Clock::instance().localTime());
    // A print hook, when set, replaces all of the printing below.
    if (Prompts.print) {
        Prompts.print(this);
        return;
    }
    const TAndoverForm* w = liveWindow();
    const QString printer =
        w != nullptr ? w->operatorSettings().Options.Printer.MainPrinter : QString();
    QString why;
    bool printed = false;
    // With printers installed, the print dialog is used; with none, the window is printed to a
    // file the operator picks.
    if (HasPrinters()) {
        printed = PrintWindowWithDialog(this, printer, this, &why);
    } else {
        const QString path = QFileDialog::getSaveFileName(
            this, text::PrintToPdfTitle, QDir::homePath(), text::PrintToPdfFilter, nullptr,
            QFileDialog::DontUseNativeDialog);
        // The file dialog runs its own event loop, so the form may be gone when it returns.
        if (path.isEmpty() || !self) {
            return;
        }
        printed = PrintWindow(this, printer, path, &why);
    }
    // An error is shown only when printing failed and gave a reason.
    if (!printed && !why.isEmpty() && self) {
        showError(why);
    }
}

void TVarWatchForm::HelpClicked() {
    // The hook receives the topic. Without it, the help file is opened only when it exists, with
    // no topic.
    if (Prompts.help) {
        Prompts.help(kHelpTopic);
        return;
    }
    if (QFileInfo::exists(HelpFilePath())) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(HelpFilePath()));
    }
}

void TVarWatchForm::keyPressEvent(QKeyEvent* event) {
    // F1 opens help from anywhere in the dialog; other keys get the dialog's usual handling.
    if (event->key() == Qt::Key_F1) {
        HelpClicked();
        return;
    }
    QDialog::keyPressEvent(event);
}

// --- Watch management ---------------------------------------------------------------------------

QString TVarWatchForm::folderFor(bool global) const {
    // A site whose description has no valid folder gives an empty folder, which WatchFile and
    // SaveWatch treat as no file.
    return global ? GlobalWatchFolder() : SiteWatchFolder(siteDescription_);
}

// Folder, name and extension, for example "…/Watches/" and "Boiler" give "…/Watches/Boiler.Vwt".
// Empty when no watch is chosen or the folder is empty.
QString TVarWatchForm::WatchFile() const {
    const QString folder = folderFor(isGlobal_);
    if (watchName_.isEmpty() || folder.isEmpty()) {
        return {};
    }
    return folder + watchName_ + QLatin1Char('.') + kWatchFileExtension;
}

// True when the caller may go on. Yes saves and goes on only if the save worked. No drops the
// changes. Cancel, or any other answer, stops the caller.
bool TVarWatchForm::CheckSaveWatch() {
    if (!modified_) {
        return true;
    }
    switch (askConfirmCancel(watchtext::SaveChanges)) {
    case DialogYes:
        if (SaveWatch()) {
            modified_ = false;
            return true;
        }
        // Not saved: the changes stay, and so does the window.
        showError(watchtext::CannotCreate.arg(WatchFile()));
        return false;
    case DialogNo:
        return true;
    default:
        return false;
    }
}

bool TVarWatchForm::SaveWatch() {
    const QString file = WatchFile();
    if (file.isEmpty()) {
        return false;
    }
    for (int c = 0; c < kColumns; ++c) {
        // The current column widths are taken into the header so that the file keeps the
        // operator's layout.
        header_.ColWidth[static_cast<size_t>(c)] = varLvw_->columnWidth(c);
    }
    return SaveWatchFile(file, header_, vars_);
}

bool TVarWatchForm::LoadWatch() {
    const QString file = WatchFile();
    // False when no file can be named; otherwise LoadWatchFile decides. It reads over header_ and
    // vars_, so callers reset first, as WatchChosen does.
    return !file.isEmpty() && LoadWatchFile(file, header_, vars_);
}

// Returns the form to having no watch: empty rows, default settings and no chart series. Callers
// then set the controls or pick a new name.
void TVarWatchForm::ResetWatch() {
    watchName_.clear();
    isGlobal_ = false;
    watchCmb_->setCurrentIndex(-1);
    for (TWatchVar& v : vars_) {
        v.Reset();
    }
    header_.Reset();
    // Puts the default span, range and column widths into the edits and the table.
    applyHeader();
    rebuildTable();
    focusRow(0);
    modified_ = false;
    clearCharts();
}

void TVarWatchForm::FillWatchList() {
    QStringList entries;
    // Global watches carry GlobalSuffix, so the two folders can hold the same name; the merged
    // list is then sorted ignoring case.
    for (const QString& name : WatchNamesIn(folderFor(true))) {
        entries.append(name + watchtext::GlobalSuffix);
    }
    entries.append(WatchNamesIn(folderFor(false)));
    entries.sort(Qt::CaseInsensitive);
    // Signals stay blocked while the list is rebuilt, so no entry counts as chosen by the
    // operator.
    const QSignalBlocker block(watchCmb_);
    watchCmb_->clear();
    watchCmb_->addItems(entries);
    const QString current = watchName_.isEmpty()
                                ? QString()
                                : watchName_ + (isGlobal_ ? watchtext::GlobalSuffix : QString());
    watchCmb_->setCurrentIndex(current.isEmpty() ? -1 : int(entries.indexOf(current)));
    // Remembered so that a refused switch of watches can put the list back.
    previousIndex_ = watchCmb_->currentIndex();
}

void TVarWatchForm::WatchChosen(int index) {
    if (index < 0 || index >= watchCmb_->count()) {
        return;
    }
    // When the operator cancels, or a save fails, the list returns to the previous entry and the
    // open watch stays.
    if (!CheckSaveWatch()) {
        const QSignalBlocker block(watchCmb_);
        watchCmb_->setCurrentIndex(previousIndex_);
        return;
    }
    const QString entry = watchCmb_->itemText(index);
    // ResetWatch clears the list's selection, so the chosen entry is selected again with signals
    // blocked.
    ResetWatch();
    {
        const QSignalBlocker block(watchCmb_);
        watchCmb_->setCurrentIndex(index);
    }
    previousIndex_ = index;
    // An entry holding GlobalSuffix is global, and its name is the text before the suffix:
    // "Boiler" with the suffix gives the global watch "Boiler".
    const qsizetype global = entry.indexOf(watchtext::GlobalSuffix);
    isGlobal_ = global >= 0;
    watchName_ = isGlobal_ ? entry.left(global) : entry;
    if (LoadWatch()) {
        applyHeader();
        modified_ = false;
        rebuildTable();
        setControls();
    } else {
        // After a failed load, the name stays chosen with an empty watch, so the operator can
        // still fill it in and save it.
        setControls();
        showError(watchtext::CannotRead.arg(watchName_ + QLatin1Char('.') + kWatchFileExtension));
    }
}

void TVarWatchForm::NewClicked() {
    if (!CheckSaveWatch()) {
        return;
    }
    // Answers 1 (global) and 2 (site) go on; 3 (Cancel), or any other answer, ends here with the
    // current watch kept.
    const int kind = messageBox(
        watchtext::CreateNew, watchtext::GlobalOrSite,
        {QStringLiteral("&Global"), QStringLiteral("&Site"), QStringLiteral("Cancel")}, {1, 2, 3});
    if (kind != 1 && kind != 2) {
        return;
    }
    ResetWatch();
    setControls();
    QString name;
    // The operator is asked again until a name passes the check and its file is written, or the
    // box is cancelled. The text typed last is offered each time.
    while (inputText(watchtext::CreateNew, watchtext::Description, name, 32) == DialogOk) {
        const QString why = CheckNewWatchName(name, folderFor(true), folderFor(false));
        // CheckNewWatchName answers "empty" for an empty description, and the box is simply shown
        // again.
        if (why == QStringLiteral("empty")) {
            continue;
        }
        if (!why.isEmpty()) {
            showError(why);
            continue;
        }
        isGlobal_ = kind == 1;
        watchName_ = name;
        // Saving at once creates the file, so the new watch appears in the list as an empty watch.
        if (SaveWatch()) {
            FillWatchList();
            setControls();
            return;
        }
        showError(watchtext::CannotCreate.arg(folderFor(isGlobal_) + name + QLatin1Char('.') +
                                              kWatchFileExtension));
        // A failed save leaves no watch chosen, so the next name starts clean.
        watchName_.clear();
        isGlobal_ = false;
    }
}

void TVarWatchForm::DeleteClicked() {
    if (watchName_.isEmpty()) {
        return;
    }
    const QString shown = watchName_ + (isGlobal_ ? watchtext::GlobalSuffix : QString());
    if (askConfirm(watchtext::DeleteWatch.arg(shown)) != DialogYes) {
        return;
    }
    // After the operator confirms, the file is removed and the form returns to having no watch.
    QFile::remove(WatchFile());
    ResetWatch();
    FillWatchList();
    setControls();
}

void TVarWatchForm::SaveClicked() {
    // The box shows while saving. The pause after it keeps the box in view and lets events run, so
    // the form may be gone afterwards.
    showWaitBox(watchtext::Saving, watchtext::PaddedPleaseWait());
    const QPointer<TVarWatchForm> self(this);
    const bool saved = SaveWatch();
    if (saved) {
        modified_ = false;
    }
    Delay(9);
    if (!self) {
        return;
    }
    closeWaitBox();
    if (!saved) {
        // The changes stay; the operator learns why they were not kept.
        showError(watchtext::CannotCreate.arg(WatchFile()));
    }
}

// --- Closing ------------------------------------------------------------------------------------

bool TVarWatchForm::CanClose() {
    // A running watch must be stopped first; otherwise the save question decides.
    return !running_ && CheckSaveWatch();
}

void TVarWatchForm::done(int result) {
    // Close, and QDialog's reject for Escape or the title bar, all end here, so a running or
    // unsaved watch is never closed without the checks.
    if (!CanClose()) {
        return;
    }
    closeWaitBox();
    QDialog::done(result);
}

// --- Dialogs ------------------------------------------------------------------------------------

int TVarWatchForm::messageBox(const QString& title, const QString& text, const QStringList& buttons,
                              const QList<int>& results) {
    // Each dialog helper below uses its Prompts hook when set and the program's standard box
    // otherwise, so every box of the form can be replaced as a group.
    return Prompts.messageBox ? Prompts.messageBox(title, text, buttons, results)
                              : MessageBox(title, text, buttons, results);
}

int TVarWatchForm::inputText(const QString& caption, const QString& label, QString& text,
                             int maxLength) {
    return Prompts.inputText ? Prompts.inputText(caption, label, text, maxLength)
                             : InputText(caption, label, text, maxLength);
}

int TVarWatchForm::askConfirm(const QString& text) {
    return Prompts.askConfirm ? Prompts.askConfirm(text) : AskConfirm(text);
}

int TVarWatchForm::askConfirmCancel(const QString& text) {
    return Prompts.askConfirmCancel ? Prompts.askConfirmCancel(text) : AskConfirmCancel(text);
}

void TVarWatchForm::showError(const QString& text) {
    if (Prompts.showError) {
        Prompts.showError(text);
    } else {
        ShowError(text);
    }
}

// --- Entry point --------------------------------------------------------------------------------

void OpenVariableWatch(TAndoverForm& window) {
    // Not a child of the site window: the window may be released while the watch is open, and
    // the watch is freed here, not with it.
    QWidget* top = window.window();
    // The top-level widget becomes the parent only when it is not the site window itself. The
    // guarded pointer makes the delete do nothing if the form was already destroyed during exec.
    const QPointer<TVarWatchForm> form = new TVarWatchForm(window, top != &window ? top : nullptr);
    form->exec();
    delete form.data();
}

} // namespace vnt::andover
