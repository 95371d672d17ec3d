#pragma once

#include "Diagnostics.h"
#include "PointData.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <QWidget>
#include <vector>

class QLabel;
class QToolButton;

namespace vnt {

class TPointTable;
class TSiteForm;

// The points of a site window's point table as rows of a table view: point, value, quality and
// age of the last good read. Rows are read from the table when the view asks for them, so a
// table of tens of thousands of points costs no more per refresh than the rows on view.
//
// The table may be rebuilt under the model at any time (a client sends a new points list); the
// model learns its new size at the next refresh and answers nothing for rows it no longer has.
class TPointTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PointColumn, ValueColumn, QualityColumn, AgeColumn, ColumnCount };

    explicit TPointTableModel(const TPointTable& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Orders the rows by `column` once; they keep their places until the next sort, so rows do
    // not jump under the operator's eyes while values change. Column -1: the table's own order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Takes the table's size again (a rebuilt table resets the view) and has the view repaint
    // the rows it shows.
    void refresh();

    // Times the view asked for a cell's contents since the model was made (what a refresh
    // costs, counted).
    quint64 cellsFetched() const { return cellsFetched_; }

    // "12 s", "4 min", "2 h 5 min", "3 d 4 h"; "-" for a point never read well.
    static QString AgeText(qint64 lastGoodMs, qint64 nowMs);

private:
    const TPointData* pointAt(int row, const QString** key) const;
    void sortNow();

    const TPointTable& table_;
    int rows_ = 0;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<quint32> order_; // row -> entry of the table, while sorted
    qint64 nowMs_ = 0;           // wall ms the ages are counted to, taken at each refresh
    mutable quint64 cellsFetched_ = 0;
};

// The site window's diagnostics: the link's state (with its reason and since when) and its
// counters, and the point table with each point's value, quality and age. The link line stays on
// view when the section is folded; the counters and the points fold away. Refreshed at the
// window's process tick at most once a second, and not at all while hidden. A window that the main
// window's area cannot hold whole folds its panel (the driver's own fields keep their room), as
// long as the operator has not folded or unfolded it for that site.
class TDiagnosticsPanel : public QWidget {
    Q_OBJECT

public:
    explicit TDiagnosticsPanel(TSiteForm& form, QWidget* parent = nullptr);

    // Called at every process tick of the window.
    void Tick();
    // Reads the form's diagnostics and point table now (when on view).
    void Refresh();

    bool folded() const { return folded_; }
    void setFolded(bool folded);

    QString linkText() const;
    QString countersText() const;
    QString pointsText() const;
    TPointTableModel* model() const { return model_; }
    QTableView* view() const { return view_; }

    // "Link up since 09:41:02", "Link lost since 09:45:10: COM1: no answer — reopening, attempt
    // 3". `attempt` is the reopen attempt running or due next.
    static QString LinkText(TLinkState state, const QString& reason, qint64 sinceMs, qint64 nowMs,
                            int attempt);
    // "Requests 120 · Answers 118 · Timeouts 2 · Retries 1 · Reconnects 0 · Bad frames:
    // checksum 0, length 0, mismatch 0 · Bytes out 1440, in 2010".
    static QString CountersText(const TLinkCounters& counters);
    // "Points 5: 3 good, 1 failed, 0 link lost, 1 never read".
    static QString PointsText(const TPointTable& table);

protected:
    void showEvent(QShowEvent* event) override;
    // Watches the window's size: squeezed below what it needs, the panel folds.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Folds the panel when the driver's own fields no longer get the room they need.
    void checkRoom();

    TSiteForm& form_;
    QToolButton* foldButton_ = nullptr;
    QLabel* linkLabel_ = nullptr;
    QWidget* details_ = nullptr;
    QLabel* countersLabel_ = nullptr;
    QLabel* pointsLabel_ = nullptr;
    QTableView* view_ = nullptr;
    TPointTableModel* model_ = nullptr;
    bool folded_ = false;
    bool chosen_ = false; // the operator folded or unfolded it for this site
    bool roomCheckQueued_ = false;
    bool refreshed_ = false;
    qint64 lastRefreshMs_ = 0;
};

} // namespace vnt
