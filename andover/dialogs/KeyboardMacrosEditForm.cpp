/*
 * Edits four macro sets, three global and one site-specific, through one grid that shows a single
 * set at a time. The grid is written back into the shown set before another set replaces it, and
 * again on OK. showSet fills the grid with filling_ raised, so the itemChanged handler does not
 * take the fill for an operator edit. Any later item change sets changed_, which reject uses to
 * decide whether to ask before closing. writeBack first ends any cell edit in progress through
 * TMacroGrid::commitEdit, so typed text survives a set switch, OK or the cancel question.
 */
#include "KeyboardMacrosEditForm.h"

#include "Dialogs.h"
#include "SettingsTexts.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vnt::andover {

namespace T = settingstext;

namespace {

constexpr int ClientWidth = 418;
constexpr int ClientHeight = 353;
constexpr int AltColumn = 0;
constexpr int CaptionColumn = 1;
constexpr int DataColumn = 2;

// Row k of the grid shows macro k + 1; the tenth is played with Alt+0.
QString rowLabel(int row) {
    return QString::number((row + 1) % TKeyboardMacroSet::kCount);
}

} // namespace

// The macro grid; it can end an edit in progress so that what was typed is kept.
class TMacroGrid : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    // Does nothing unless a cell editor is open. Otherwise the editor's text is committed into its
    // item and the editor is closed with NoHint, so the current cell does not move.
    void commitEdit() {
        if (state() != QAbstractItemView::EditingState) {
            return;
        }
        // The open editor lives on the viewport; its text goes into its item before it closes.
        const auto editors = viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* editor : editors) {
            // Only a visible direct child of the viewport is taken as the open editor; hidden
            // children are left alone.
            if (editor->isVisible()) {
                commitData(editor);
                closeEditor(editor, QAbstractItemDelegate::NoHint);
            }
        }
    }
};

TKeyboardMacrosEditForm::TKeyboardMacrosEditForm(TKeyboardMacroSet* global1,
                                                 TKeyboardMacroSet* global2,
                                                 TKeyboardMacroSet* global3,
                                                 TKeyboardMacroSet* siteSet, QWidget* parent)
    : QDialog(parent), sets_{global1, global2, global3, siteSet} {
    setObjectName(QStringLiteral("KeyboardMacrosEditForm"));
    setWindowTitle(T::MacrosCaption);
    setModal(true);

    auto* selection = new QGroupBox(T::SetSelection, this);
    selection->setObjectName(QStringLiteral("SetSelection"));
    auto* selectionRow = new QHBoxLayout(selection);
    selector_ = new QButtonGroup(this);
    const QString names[] = {T::GlobalSet1, T::GlobalSet2, T::GlobalSet3, T::SiteSpecific};
    // Each button's id is its set number. A set passed as nullptr gets a disabled button, so it
    // cannot be clicked.
    for (int number = 1; number <= kSiteSet; ++number) {
        auto* button = new QRadioButton(names[number - 1], selection);
        button->setObjectName(QStringLiteral("SetBtn%1").arg(number));
        button->setEnabled(set(number) != nullptr);
        selector_->addButton(button, number);
        selectionRow->addWidget(button);
    }
    // Clicks go through selectSet, so the grid is written into the old set before the new one
    // fills it.
    connect(selector_, &QButtonGroup::idClicked, this, [this](int number) { selectSet(number); });

    grid_ = new TMacroGrid(TKeyboardMacroSet::kCount, 3, this);
    grid_->setObjectName(QStringLiteral("MacroGrid"));
    grid_->setHorizontalHeaderLabels({T::AltColumn, T::CaptionColumn, T::DataColumn});
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any trigger, including a typed key, opens an editor, so the operator can type straight into
    // a cell.
    grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid_->horizontalHeader()->setSectionResizeMode(AltColumn, QHeaderView::ResizeToContents);
    grid_->horizontalHeader()->setSectionResizeMode(DataColumn, QHeaderView::Stretch);
    grid_->setColumnWidth(CaptionColumn, 120);
    for (int row = 0; row < TKeyboardMacroSet::kCount; ++row) {
        auto* label = new QTableWidgetItem(rowLabel(row));
        // Only enabled, not editable or selectable, so the label column is never changed and is
        // never written back.
        label->setFlags(Qt::ItemIsEnabled);
        label->setTextAlignment(Qt::AlignCenter);
        grid_->setItem(row, AltColumn, label);
        // Every caption and data cell gets an item up front, so showSet and writeBack can call
        // item() without null checks.
        grid_->setItem(row, CaptionColumn, new QTableWidgetItem);
        grid_->setItem(row, DataColumn, new QTableWidgetItem);
    }
    // itemChanged also fires for the setText calls in showSet; filling_ keeps those from counting
    // as edits.
    connect(grid_, &QTableWidget::itemChanged, this, [this] {
        if (!filling_) {
            changed_ = true;
        }
    });

    auto* notes = new QVBoxLayout;
    const QString noteTexts[] = {T::NoteControl, T::NotePause, T::NoteHex, T::NoteKey};
    int noteNumber = 1;
    for (const QString& text : noteTexts) {
        auto* note = new QLabel(text, this);
        note->setObjectName(QStringLiteral("Note%1").arg(noteNumber++));
        notes->addWidget(note);
    }

    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    QPushButton* ok = buttons->addButton(T::Ok, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkBtn"));
    // Enter belongs to the grid's editor; OK is a click away.
    ok->setAutoDefault(false);
    QPushButton* cancel = buttons->addButton(T::Cancel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &TKeyboardMacrosEditForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TKeyboardMacrosEditForm::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addLayout(notes, 1);
    bottom->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(selection);
    layout->addWidget(grid_, 1);
    layout->addLayout(bottom);

    // Global Set 1 at open; should it be missing, the first set that was given.
    for (int number = 1; number <= kSiteSet; ++number) {
        if (set(number) != nullptr) {
            showSet(number);
            break;
        }
    }
    resize(QSize(ClientWidth, ClientHeight).expandedTo(minimumSizeHint()));
}

// Returns nullptr for numbers outside 1..kSiteSet, including shown_'s starting 0.
TKeyboardMacroSet* TKeyboardMacrosEditForm::set(int number) const {
    if (number < 1 || number > kSiteSet) {
        return nullptr;
    }
    return sets_[static_cast<size_t>(number - 1)];
}

void TKeyboardMacrosEditForm::selectSet(int number) {
    if (set(number) == nullptr || number == shown_) {
        // Keep the selector on the set that is shown.
        if (QAbstractButton* button = selector_->button(shown_)) {
            button->setChecked(true);
        }
        return;
    }
    // The old set is written before showSet overwrites the grid; the other order would lose the
    // edits made to the set being left.
    writeBack();
    showSet(number);
}

void TKeyboardMacrosEditForm::showSet(int number) {
    const TKeyboardMacroSet* macros = set(number);
    if (macros == nullptr) {
        return;
    }
    // shown_ is updated before the fill, so the next writeBack targets the set now in the grid.
    shown_ = number;
    selector_->button(number)->setChecked(true);
    filling_ = true;
    for (int row = 0; row < TKeyboardMacroSet::kCount; ++row) {
        // Macros are numbered from 1 and rows from 0, so row 0 holds macro 1.
        grid_->item(row, CaptionColumn)->setText(macros->Caption(row + 1));
        grid_->item(row, DataColumn)->setText(macros->Data(row + 1));
    }
    filling_ = false;
}

void TKeyboardMacrosEditForm::writeBack() {
    TKeyboardMacroSet* macros = set(shown_);
    if (macros == nullptr) {
        return;
    }
    // A cell still being edited counts.
    grid_->commitEdit();
    for (int row = 0; row < TKeyboardMacroSet::kCount; ++row) {
        // Every row is written, changed or not, and the edits stay in the set even if the dialog
        // is later cancelled.
        macros->SetCaption(row + 1, grid_->item(row, CaptionColumn)->text());
        macros->SetData(row + 1, grid_->item(row, DataColumn)->text());
    }
}

void TKeyboardMacrosEditForm::accept() {
    // Only the shown set needs writing here, because a set the operator left was written when the
    // switch happened.
    writeBack();
    QDialog::accept();
}

void TKeyboardMacrosEditForm::reject() {
    // Text still in an editor is an edit too: it is worth the question.
    grid_->commitEdit();
    // Committing first lets an edit still in progress fire itemChanged and set changed_. Answering
    // No keeps the dialog open.
    if (changed_ && AskConfirm(T::CancelChanges) != DialogYes) {
        return;
    }
    // Edits already written into the sets are not undone here.
    QDialog::reject();
}

} // namespace vnt::andover
