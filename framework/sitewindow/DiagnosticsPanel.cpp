/*
 * Shows a site window's link state, its link counters and its point table as a foldable panel
 * above the driver's own fields. TPointTableModel presents the form's TPointTable in four columns.
 * Its row count is a snapshot taken at the last refresh, and order_ maps sorted rows to table
 * positions. TDiagnosticsPanel builds the widgets and redraws the labels and the model in Refresh,
 * which Tick calls at most once per second. The folded state is kept per site description in a
 * process-wide hash. While the operator has not chosen a state, the panel folds itself when the
 * window lacks room.
 */
#include "DiagnosticsPanel.h"

#include "Clock.h"
#include "LinkSupervisor.h"
#include "PointTable.h"
#include "SiteForm.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <numeric>

namespace vnt {

namespace {

constexpr qint64 kRefreshMs = 1000;
constexpr int kRowsOnView = 3; // rows the table asks room for
const QString kSeparator = QStringLiteral(" \u00b7 ");

// Folded or not, per site, for as long as the driver runs: a window opened again for the same
// site comes back as the operator left it.
QHash<QString, bool>& FoldedSites() {
    // Keyed by site description; entries stay in the hash until the process ends.
    static QHash<QString, bool> sites;
    return sites;
}

// Colours that differ in lightness as well as hue, behind dark text: the quality's text says it,
// the colour only helps the eye find the rows.
QColor QualityBackground(TPointQuality quality) {
    switch (quality) {
    case TPointQuality::Failed:
        return QColor(0xf4, 0xb6, 0xb6);
    case TPointQuality::LinkLost:
        return QColor(0xf7, 0xde, 0x9c);
    case TPointQuality::NeverRead:
        return QColor(0xdd, 0xdd, 0xdd);
    case TPointQuality::Good:
        break;
    }
    // Good gets an invalid colour, meaning no tint; data() checks isValid before using it.
    return {};
}

// Ranks Failed 0, LinkLost 1, NeverRead 2 and Good 3.
int QualityRank(TPointQuality quality) {
    // Worst first when sorted ascending by quality.
    switch (quality) {
    case TPointQuality::Failed:
        return 0;
    case TPointQuality::LinkLost:
        return 1;
    case TPointQuality::NeverRead:
        return 2;
    case TPointQuality::Good:
        break;
    }
    return 3;
}

QString ClockText(qint64 ms, qint64 nowMs) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    // A time from today shows as the clock time alone; any other day also shows the date.
    if (at.date() == now.date()) {
        return at.toString(QStringLiteral("HH:mm:ss"));
    }
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A table view that asks for a few rows' room, not the default's screenful: the driver's own
// fields stay where they were, and a window given more room shows more rows.
class TPointView : public QTableView {
public:
    using QTableView::QTableView;
    QSize sizeHint() const override {
        // Height is the header, three fixed-height rows and both frames. The minimum asks for two
        // rows and sixteen 'M's of width.
        const int rows = verticalHeader()->defaultSectionSize() * kRowsOnView;
        return {QTableView::sizeHint().width(),
                horizontalHeader()->sizeHint().height() + rows + 2 * frameWidth()};
    }
    QSize minimumSizeHint() const override {
        const int rows = verticalHeader()->defaultSectionSize() * 2;
        return {fontMetrics().horizontalAdvance(QLatin1Char('M')) * 16,
                horizontalHeader()->sizeHint().height() + rows + 2 * frameWidth()};
    }
};

} // namespace

// --- The model ---------------------------------------------------------------------------------

TPointTableModel::TPointTableModel(const TPointTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {}

int TPointTableModel::rowCount(const QModelIndex& parent) const {
    // rows_ is the count taken at the last refresh, not the live table size, so the view and the
    // sort order agree between refreshes.
    return parent.isValid() ? 0 : rows_;
}

int TPointTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const TPointData* TPointTableModel::pointAt(int row, const QString** key) const {
    if (row < 0 || row >= rows_) {
        return nullptr;
    }
    // An empty order_ means unsorted, so the row is the table position itself.
    qsizetype entry = row;
    if (!order_.empty()) {
        entry = static_cast<qsizetype>(order_[static_cast<size_t>(row)]);
    }
    if (entry >= table_.size()) {
        return nullptr; // rebuilt smaller since the last refresh
    }
    const auto& e = table_[entry];
    if (key != nullptr) {
        *key = &e.first;
    }
    return &e.second;
}

QVariant TPointTableModel::data(const QModelIndex& index, int role) const {
    // Counts every cell asked for, including cells that turn out to be empty.
    ++cellsFetched_;
    const QString* key = nullptr;
    const TPointData* point = pointAt(index.row(), &key);
    if (point == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case PointColumn:
            return *key;
        case ValueColumn:
            // A point that was never read well shows an empty value, even if Value holds text.
            return point->HasValue ? point->Value : QString();
        case QualityColumn:
            return PointQualityName(point->Quality);
        case AgeColumn:
            if (role == Qt::ToolTipRole) {
                // Both times being 0 means no read was ever tried; otherwise one line is written
                // for each time that is set.
                if (point->LastGoodMs == 0 && point->LastTryMs == 0) {
                    return QStringLiteral("Never tried");
                }
                QString tip;
                if (point->LastGoodMs != 0) {
                    tip = QStringLiteral("Last good read ") +
                          QDateTime::fromMSecsSinceEpoch(point->LastGoodMs)
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                }
                if (point->LastTryMs != 0) {
                    if (!tip.isEmpty()) {
                        tip += QLatin1Char('\n');
                    }
                    tip += QStringLiteral("Last try ") +
                           QDateTime::fromMSecsSinceEpoch(point->LastTryMs)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                }
                return tip;
            }
            // The cell shows the age of the last good read, measured against nowMs_ as taken at
            // the last refresh.
            return AgeText(point->LastGoodMs, nowMs_);
        default:
            break;
        }
        break;
    case Qt::BackgroundRole:
        if (index.column() == QualityColumn) {
            const QColor colour = QualityBackground(point->Quality);
            if (colour.isValid()) {
                return QBrush(colour);
            }
        }
        break;
    case Qt::ForegroundRole:
        // The text is set black only where a tint is drawn, so Good rows keep the palette's
        // colour.
        if (index.column() == QualityColumn && QualityBackground(point->Quality).isValid()) {
            return QBrush(Qt::black); // dark on the light tint whatever the palette
        }
        break;
    case Qt::FontRole:
        if (index.column() == QualityColumn && point->Quality == TPointQuality::Failed) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == AgeColumn) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        break;
    default:
        break;
    }
    return {};
}

QVariant TPointTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case PointColumn:
        return QStringLiteral("Point");
    case ValueColumn:
        return QStringLiteral("Value");
    case QualityColumn:
        return QStringLiteral("Quality");
    case AgeColumn:
        return QStringLiteral("Age");
    default:
        break;
    }
    return {};
}

QString TPointTableModel::AgeText(qint64 lastGoodMs, qint64 nowMs) {
    if (lastGoodMs == 0) {
        return QStringLiteral("-");
    }
    // Example: 45 s shows "45 s"; 125 s shows "2 min"; 3725 s shows "1 h 2 min"; 90000 s shows "1
    // d 1 h". A last good time in the future clamps to "0 s".
    const qint64 s = std::max<qint64>(0, (nowMs - lastGoodMs) / 1000);
    if (s < 60) {
        return QStringLiteral("%1 s").arg(s);
    }
    if (s < 3600) {
        return QStringLiteral("%1 min").arg(s / 60);
    }
    if (s < 86400) {
        const qint64 min = (s % 3600) / 60;
        return min == 0 ? QStringLiteral("%1 h").arg(s / 3600)
                        : QStringLiteral("%1 h %2 min").arg(s / 3600).arg(min);
    }
    const qint64 h = (s % 86400) / 3600;
    return h == 0 ? QStringLiteral("%1 d").arg(s / 86400)
                  : QStringLiteral("%1 d %2 h").arg(s / 86400).arg(h);
}

void TPointTableModel::sort(int column, Qt::SortOrder order) {
    // The layout signals bracket the change of order_, so that views re-read every row after it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    sortColumn_ = column;
    sortOrder_ = order;
    sortNow();
    // No persistent indexes are kept across a sort: the view's current cell and selection are
    // dropped rather than pointed at another point.
    const QModelIndexList persistent = persistentIndexList();
    // Each persistent index is mapped to an invalid one.
    changePersistentIndexList(persistent, QModelIndexList(persistent.size()));
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TPointTableModel::sortNow() {
    order_.clear();
    // A sort column of -1, the header's starting indicator, leaves order_ empty, so the rows
    // follow the table.
    if (sortColumn_ < 0 || sortColumn_ >= ColumnCount || rows_ == 0) {
        return;
    }
    order_.resize(static_cast<size_t>(rows_));
    // order_ starts as 0..rows_-1 and is then permuted; each entry is a table position.
    std::iota(order_.begin(), order_.end(), 0u);
    const auto& t = table_;
    const auto less = [&t, column = sortColumn_](quint32 a, quint32 b) {
        const auto& x = t[a];
        const auto& y = t[b];
        switch (column) {
        case ValueColumn: {
            // Numbers by their value, text after them.
            bool xn = false;
            bool yn = false;
            const double xv = x.second.Value.toDouble(&xn);
            const double yv = y.second.Value.toDouble(&yn);
            if (xn && yn) {
                return xv < yv;
            }
            if (xn != yn) {
                // Example: "12" against "abc": only x is numeric, so x sorts first. Two texts
                // compare case-sensitively.
                return xn;
            }
            return x.second.Value < y.second.Value;
        }
        case QualityColumn:
            return QualityRank(x.second.Quality) < QualityRank(y.second.Quality);
        case AgeColumn:
            // Youngest first; never read last.
            if ((x.second.LastGoodMs == 0) != (y.second.LastGoodMs == 0)) {
                // A point never read well sorts after every point that has a good time.
                return y.second.LastGoodMs == 0;
            }
            return x.second.LastGoodMs > y.second.LastGoodMs;
        default:
            return QString::compare(x.first, y.first, Qt::CaseInsensitive) < 0;
        }
    };
    // Stable, so equal rows keep their table order.
    std::stable_sort(order_.begin(), order_.end(), less);
    if (sortOrder_ == Qt::DescendingOrder) {
        // Descending is the exact reverse of ascending, so ties reverse too, and never-read ages
        // come first.
        std::reverse(order_.begin(), order_.end());
    }
}

void TPointTableModel::refresh() {
    nowMs_ = Clock::instance().wallMs();
    // Row counts are ints, so the size is capped at INT_MAX.
    const int size = static_cast<int>(std::min<qsizetype>(table_.size(), INT_MAX));
    // A change in count resets the model and rebuilds the sort order. With the same count, the
    // order is left as it was, even if values have changed.
    if (size != rows_) {
        beginResetModel();
        rows_ = size;
        sortNow();
        endResetModel();
        return;
    }
    if (rows_ > 0) {
        // The view repaints what it shows; rows off view are not read.
        emit dataChanged(index(0, 0), index(rows_ - 1, ColumnCount - 1),
                         {Qt::DisplayRole, Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole});
    }
}

// --- The panel ---------------------------------------------------------------------------------

TDiagnosticsPanel::TDiagnosticsPanel(TSiteForm& form, QWidget* parent)
    : QWidget(parent), form_(form) {
    // Object names let the widgets be found by name.
    setObjectName(QStringLiteral("DiagnosticsPnl"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    foldButton_ = new QToolButton(this);
    foldButton_->setObjectName(QStringLiteral("DiagnosticsFoldBtn"));
    foldButton_->setText(QStringLiteral("Diagnostics"));
    foldButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    foldButton_->setArrowType(Qt::DownArrow);
    foldButton_->setAutoRaise(true);
    foldButton_->setToolTip(QStringLiteral("Show or hide the link's counters and the points"));
    // Keys typed into the window belong to the driver's own fields.
    foldButton_->setFocusPolicy(Qt::NoFocus);
    linkLabel_ = new QLabel(this);
    linkLabel_->setObjectName(QStringLiteral("LinkStateLbl"));
    linkLabel_->setWordWrap(true);
    linkLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    head->addWidget(foldButton_);
    head->addWidget(linkLabel_, 1);
    layout->addLayout(head);

    details_ = new QWidget(this);
    auto* detailsLayout = new QVBoxLayout(details_);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    countersLabel_ = new QLabel(details_);
    countersLabel_->setObjectName(QStringLiteral("LinkCountersLbl"));
    countersLabel_->setWordWrap(true);
    countersLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pointsLabel_ = new QLabel(details_);
    pointsLabel_->setObjectName(QStringLiteral("PointsSummaryLbl"));
    pointsLabel_->setWordWrap(true);
    // The model reads the form's table in place; the form must outlive the panel.
    model_ = new TPointTableModel(form_.PointTable, this);
    view_ = new TPointView(details_);
    view_->setObjectName(QStringLiteral("PointsView"));
    view_->setModel(model_);
    view_->setFocusPolicy(Qt::ClickFocus);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    // Addresses differ at their ends (the object, the variable): keep both ends on view.
    view_->setTextElideMode(Qt::ElideMiddle);
    // Uniform rows and no header that measures its contents: the view never walks the table.
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The fixed row height lets TPointView size itself without measuring rows.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // The value takes what the others leave: its texts are the longest.
    header->setSectionResizeMode(TPointTableModel::ValueColumn, QHeaderView::Stretch);
    const QFontMetrics fm = view_->fontMetrics();
    const int pad = fm.horizontalAdvance(QStringLiteral("MM"));
    // Each fixed column is sized for a sample text plus two 'M's of padding.
    header->resizeSection(TPointTableModel::PointColumn,
                          fm.horizontalAdvance(QStringLiteral("0:1:5:100:8:0:2:8")) + pad);
    header->resizeSection(TPointTableModel::QualityColumn,
                          fm.horizontalAdvance(QStringLiteral("never read")) + pad);
    header->resizeSection(TPointTableModel::AgeColumn,
                          fm.horizontalAdvance(QStringLiteral("23 h 59 min")) + pad);
    // No column is sorted at first, so the rows keep table order until the operator clicks a
    // header.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    view_->setSortingEnabled(true);
    detailsLayout->addWidget(countersLabel_);
    detailsLayout->addWidget(pointsLabel_);
    detailsLayout->addWidget(view_, 1);
    layout->addWidget(details_, 1);

    // The panel watches the form's resize and show events to decide whether to fold itself.
    form_.installEventFilter(this);
    connect(foldButton_, &QToolButton::clicked, this, [this] {
        // A click marks the state as chosen, which stops automatic folding. It is remembered only
        // for a site with a description.
        chosen_ = true;
        setFolded(!folded_);
        if (!form_.Site.Description.isEmpty()) {
            FoldedSites().insert(form_.Site.Description, folded_);
        }
    });
}

void TDiagnosticsPanel::setFolded(bool folded) {
    // This returns early only when both the flag and the widget already match, so the first call
    // still syncs a widget whose visibility differs from folded_.
    if (folded_ == folded && details_->isHidden() == folded) {
        return;
    }
    folded_ = folded;
    foldButton_->setArrowType(folded ? Qt::RightArrow : Qt::DownArrow);
    details_->setVisible(!folded);
    // Folded, the panel is one line: room the window has to spare goes to the driver's fields.
    if (auto* box = qobject_cast<QBoxLayout*>(form_.layout())) {
        box->setStretchFactor(this, folded ? 0 : 1);
    }
    if (!folded) {
        // Refresh skips the details while folded, so they are brought up to date on unfolding.
        Refresh();
    }
}

void TDiagnosticsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A state remembered for this site overrides automatic folding, even when it was saved by
    // another window.
    const auto remembered = FoldedSites().constFind(form_.Site.Description);
    if (remembered != FoldedSites().constEnd()) {
        chosen_ = true;
        setFolded(*remembered);
    }
    Refresh();
}

bool TDiagnosticsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show) &&
        !folded_ && !chosen_ && !roomCheckQueued_) {
        // After the layouts have settled: while the window is being shown they are not yet.
        roomCheckQueued_ = true;
        // roomCheckQueued_ keeps a burst of resize events down to one queued check.
        QMetaObject::invokeMethod(this, [this] { checkRoom(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void TDiagnosticsPanel::checkRoom() {
    roomCheckQueued_ = false;
    const QLayout* layout = form_.layout();
    // A panel that is already folded or was chosen by the operator is never folded or unfolded
    // here.
    if (folded_ || chosen_ || !form_.isVisible() || layout == nullptr) {
        return;
    }
    // Folded when the window misses a text line or more of what it needs: the driver's fields
    // (a terminal's screen) keep their room. A few pixels short are left to the fields that
    // give way (a log that scrolls).
    const int need = layout->hasHeightForWidth() ? layout->totalHeightForWidth(form_.width())
                                                 : layout->totalSizeHint().height();
    // Example: with a 16-pixel text line, needing 620 pixels in a 600-pixel window folds the
    // panel, but being 10 pixels short does not.
    if (need - form_.height() >= fontMetrics().height()) {
        setFolded(true);
    }
}

void TDiagnosticsPanel::Tick() {
    if (!isVisible()) {
        return;
    }
    const qint64 now = Clock::instance().monotonicMs();
    // Until the first refresh, the throttle does not apply. After that, refreshes come at most
    // once every kRefreshMs on the monotonic clock.
    if (refreshed_ && now - lastRefreshMs_ < kRefreshMs) {
        return;
    }
    Refresh();
}

void TDiagnosticsPanel::Refresh() {
    if (!isVisible()) {
        return;
    }
    refreshed_ = true;
    lastRefreshMs_ = Clock::instance().monotonicMs();
    const TSiteDiagnostics& d = form_.Diagnostics();
    const TLinkSupervisor& link = form_.linkSupervisor();
    // While no attempt is running, the label names the next one: 2 attempts made and none running
    // show attempt 3.
    const int attempt = link.attempts() + (link.attemptRunning() ? 0 : 1);
    linkLabel_->setText(LinkText(d.linkState(), d.linkReason(), d.linkSinceMs(),
                                 Clock::instance().wallMs(), attempt));
    linkLabel_->setToolTip(form_.LinkName());
    // The link line is kept current even while folded; the counters, summary and table are not.
    if (folded_) {
        return;
    }
    QString counters = CountersText(d.counters());
    if (const TPcapTrace* trace = d.trace()) {
        counters += kSeparator + QStringLiteral("Tracing into ") + trace->path();
    }
    countersLabel_->setText(counters);
    pointsLabel_->setText(PointsText(form_.PointTable));
    model_->refresh();
}

QString TDiagnosticsPanel::linkText() const {
    return linkLabel_->text();
}

QString TDiagnosticsPanel::countersText() const {
    return countersLabel_->text();
}

QString TDiagnosticsPanel::pointsText() const {
    return pointsLabel_->text();
}

QString TDiagnosticsPanel::LinkText(TLinkState state, const QString& reason, qint64 sinceMs,
                                    qint64 nowMs, int attempt) {
    // Reopening is shown under Lost's name, followed by the attempt suffix below.
    QString text = QStringLiteral("Link ") + LinkStateName(state == TLinkState::Reopening
                                                               ? TLinkState::Lost
                                                               : state);
    // A sinceMs of 0 leaves out the time.
    if (sinceMs > 0) {
        text += QStringLiteral(" since ") + ClockText(sinceMs, nowMs);
    }
    if (state == TLinkState::Lost || state == TLinkState::Reopening) {
        if (!reason.isEmpty()) {
            text += QStringLiteral(": ") + reason;
        }
        text += state == TLinkState::Reopening
                    ? QStringLiteral(" \u2014 reopening, attempt %1").arg(std::max(1, attempt))
                    : QStringLiteral(" \u2014 not reopened by itself");
    }
    return text;
}

QString TDiagnosticsPanel::CountersText(const TLinkCounters& c) {
    return QStringLiteral("Requests %1").arg(c.Requests) + kSeparator +
           QStringLiteral("Answers %1").arg(c.Answers) + kSeparator +
           QStringLiteral("Timeouts %1").arg(c.Timeouts) + kSeparator +
           QStringLiteral("Retries %1").arg(c.Retries) + kSeparator +
           QStringLiteral("Reconnects %1").arg(c.Reconnects) + kSeparator +
           QStringLiteral("Bad frames: checksum %1, length %2, mismatch %3")
               .arg(c.BadChecksum)
               .arg(c.BadLength)
               .arg(c.Mismatch) +
           kSeparator + QStringLiteral("Bytes out %1, in %2").arg(c.BytesOut).arg(c.BytesIn);
}

QString TDiagnosticsPanel::PointsText(const TPointTable& table) {
    qsizetype counts[4] = {0, 0, 0, 0};
    for (const auto& entry : table) {
        // The four quality values are 0..3, so the mask keeps each index inside counts.
        ++counts[static_cast<int>(entry.second.Quality) & 3];
    }
    return QStringLiteral("Points %1: %2 good, %3 failed, %4 link lost, %5 never read")
        .arg(table.size())
        .arg(counts[static_cast<int>(TPointQuality::Good)])
        .arg(counts[static_cast<int>(TPointQuality::Failed)])
        .arg(counts[static_cast<int>(TPointQuality::LinkLost)])
        .arg(counts[static_cast<int>(TPointQuality::NeverRead)]);
}

} // namespace vnt
