/*
 * Builds and runs the modal site list: a five-column tree filled from SiteRows(sites_), with
 * buttons whose handlers each start from SelectedSite, the record that sites_ holds under the
 * selected row's description. Edit and New hand either that record or a chosen panel type to
 * EditSite. Delete goes through actions_.DeleteSite after a confirmation. Each of these then
 * reloads the rows with Refresh, which reselects by description or falls back to the former row
 * index. Connect stores a copy in chosen_, emits it and accepts the dialog, so the first column's
 * text is the only link between a tree row and its record.
 */
#include "SiteDatabaseForm.h"

#include "Dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>

namespace vnt::andover {

namespace {

// One list column: its header caption and its starting width in pixels, in the same order as the
// five fields Refresh puts in each row.
struct TColumn {
    const char* caption;
    int width;
};
constexpr std::array<TColumn, 5> kColumns{
    {{"Description", 202}, {"Type", 80}, {"Connection", 72}, {"Comport", 64}, {"Baud", 54}}};

// Title passed to PickFromList when New asks which panel type to create.
const QString kSelectPanelType = QStringLiteral("Select Panel Type");

} // namespace

TSiteDatabaseForm::TSiteDatabaseForm(TSiteDatabase& sites, TSiteDatabaseActions& actions,
                                     TSiteEditSetup setup, QWidget* parent)
    : QDialog(parent), sites_(sites), actions_(actions), setup_(std::move(setup)) {
    setObjectName(QStringLiteral("SiteDatabaseForm"));
    setWindowTitle(QStringLiteral("Site Database"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("SitesLvw"));
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting and header clicks stay off so the rows keep SiteRows' order; the row index that
    // Edit, New and Delete save as fallbackRow refers to that order.
    list_->setSortingEnabled(false);
    QStringList captions;
    for (const TColumn& c : kColumns) {
        captions << QString::fromLatin1(c.caption);
    }
    list_->setHeaderLabels(captions);
    list_->header()->setSectionsClickable(false);
    list_->header()->setSectionsMovable(false);
    list_->header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(kColumns.size()); ++i) {
        list_->setColumnWidth(i, kColumns[static_cast<size_t>(i)].width);
    }
    // A double-click acts as Connect; the clicked item is not passed on because ConnectSelected
    // reads the selection instead.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { ConnectSelected(); });
    layout->addWidget(list_);

    auto* buttons = new QHBoxLayout;
    const auto addButton = [&](const QString& caption, const QString& name) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        // autoDefault is off on every button so that only Connect, made default below, fires on
        // Enter.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    connect_ = addButton(QStringLiteral("C&onnect"), QStringLiteral("ConnectButton"));
    connect_->setDefault(true);
    auto* edit = addButton(QStringLiteral("&Edit"), QStringLiteral("EditButton"));
    auto* add = addButton(QStringLiteral("&New"), QStringLiteral("NewButton"));
    auto* del = addButton(QStringLiteral("&Delete"), QStringLiteral("DeleteButton"));
    buttons->addStretch();
    auto* close = addButton(QStringLiteral("Close"), QStringLiteral("CloseButton"));
    connect(connect_, &QPushButton::clicked, this, &TSiteDatabaseForm::ConnectSelected);
    connect(edit, &QPushButton::clicked, this, &TSiteDatabaseForm::EditSelected);
    connect(add, &QPushButton::clicked, this, &TSiteDatabaseForm::NewSite);
    connect(del, &QPushButton::clicked, this, &TSiteDatabaseForm::DeleteSelected);
    // Close rejects, so chosen_ stays empty and no connectRequested is emitted.
    connect(close, &QPushButton::clicked, this, &TSiteDatabaseForm::reject);
    layout->addLayout(buttons);

    // The first fill selects row 0; showEvent selects row 0 again each time the window is shown.
    Refresh();
    resize(497, 276);
}

void TSiteDatabaseForm::Refresh(const QString& description, int fallbackRow) {
    // clear deletes every item, so no QTreeWidgetItem pointer taken before a Refresh may be used
    // after it.
    list_->clear();
    for (const TSiteRow& row : SiteRows(sites_)) {
        auto* item = new QTreeWidgetItem(
            QStringList{row.Description, row.Type, row.Connection, row.Comport, row.Baud});
        list_->addTopLevelItem(item);
    }
    selectDescription(description, fallbackRow);
}

void TSiteDatabaseForm::selectDescription(const QString& description, int fallbackRow) {
    const int count = list_->topLevelItemCount();
    if (count == 0) {
        return;
    }
    // The fallback is clamped into the list. Example: after deleting the last of 5 rows, the saved
    // row 4 with 4 rows left gives qBound(0, 4, 3) = 3, the new last row; a saved -1 (no current
    // item) gives 0. A description match below overrides it.
    int row = qBound(0, fallbackRow, count - 1);
    if (!description.isEmpty()) {
        for (int i = 0; i < count; ++i) {
            // The first row whose Description column matches, ignoring case, wins.
            if (list_->topLevelItem(i)->text(0).compare(description, Qt::CaseInsensitive) == 0) {
                row = i;
                break;
            }
        }
    }
    QTreeWidgetItem* item = list_->topLevelItem(row);
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
}

TSite* TSiteDatabaseForm::SelectedSite() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    // Only the first column is used: the record is found again in sites_ by description, so the
    // pointer refers into the site list, not into the tree.
    return sites_.Find(selected.first()->text(0));
}

void TSiteDatabaseForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each showing selects the first row and gives the list focus, so the keyboard works at once.
    selectDescription({}, 0);
    list_->setFocus(Qt::OtherFocusReason);
}

void TSiteDatabaseForm::ConnectSelected() {
    const TSite* site = SelectedSite();
    if (site == nullptr) {
        return;
    }
    // chosen_ keeps its own copy for ChosenSite, read after the dialog has closed.
    chosen_ = *site;
    const TSite copy = *chosen_; // the listener may outlive this window and the list's entry
    emit connectRequested(copy);
    accept();
}

void TSiteDatabaseForm::EditSelected() {
    TSite* site = SelectedSite();
    if (site == nullptr) {
        return;
    }
    // Description and row are saved before the editor runs, since it can change the list; when
    // EditSite returns nullptr, the old description reselects the same site.
    const QString description = site->Description;
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    const TSite* edited = EditSite(actions_, sites_, site, 0, setup_, this);
    Refresh(edited != nullptr ? edited->Description : description, row);
    list_->setFocus(Qt::OtherFocusReason);
}

void TSiteDatabaseForm::NewSite() {
    // Any index outside 0 to kPanelTypeCount - 1 ends here without opening the editor.
    const int index = PickFromList(PanelTypeNames(), kSelectPanelType, 0);
    if (index < 0 || index >= kPanelTypeCount) {
        return;
    }
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    const TSite* created = EditSite(actions_, sites_, nullptr, index, setup_, this);
    // The rows are only reloaded when a site was created; otherwise the current selection is left
    // as it was.
    if (created != nullptr) {
        Refresh(created->Description, row);
    }
    list_->setFocus(Qt::OtherFocusReason);
}

void TSiteDatabaseForm::DeleteSelected() {
    const TSite* site = SelectedSite();
    if (site == nullptr) {
        return;
    }
    // Copied before the question and the delete, because the record behind site can go away with
    // them.
    const QString description = site->Description;
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    if (AskConfirm(text::DeleteQuestionFormat.arg(description)) != DialogYes) {
        return;
    }
    // The delete is by description; on failure the list is not reloaded and keeps its selection.
    const TSiteActionResult r = actions_.DeleteSite(description);
    if (!r.Ok) {
        ShowError(r.Error);
        return;
    }
    // The list was loaded again: the row that took the deleted one's place is selected.
    Refresh({}, row);
    // The information text is shown only after the reload, so the list behind it already lacks the
    // deleted site.
    if (!r.Information.isEmpty()) {
        ShowInformation(r.Information);
    }
    list_->setFocus(Qt::OtherFocusReason);
}

} // namespace vnt::andover
