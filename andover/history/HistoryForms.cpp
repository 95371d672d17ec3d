/*
 * Lists a site's history definitions and edits them one at a time. THistoryDatabaseForm rereads
 * the file each time the program shows it and keeps the definitions in memory while Edit and
 * Delete change rows. It writes them back on OK, but only when something changed, and always
 * before View hands the chosen row to its caller. Edit goes through EditHistoryDefinition, which
 * opens the AC256 or the Infinity variant of THistoryEditForm on a copy. That form builds one grid
 * row of controls per point and marks itself modified on any user edit; on OK it checks the title
 * and chart limits before storing the controls into its copy.
 */
#include "HistoryForms.h"

#include "Dialogs.h"
#include "HistoryTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <optional>

namespace vnt::andover {

// Kept in the order of the Line Color lists: an index into this table is the index of the combo
// entry, and colourIndex maps a stored colour back to that index.
const std::array<THistoryColour, 16> kHistoryColours{{
    {"Black", 0x000000},
    {"Maroon", 0x000080},
    {"Green", 0x008000},
    {"Olive", 0x008080},
    {"Navy", 0x800000},
    {"Purple", 0x800080},
    {"Teal", 0x808000},
    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0},
    {"Red", 0x0000FF},
    {"Lime", 0x00FF00},
    {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},
    {"Fuchsia", 0xFF00FF},
    {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF},
}};

// ---- THistoryDatabaseForm -------------------------------------------------------------------

THistoryDatabaseForm::THistoryDatabaseForm(QString path, bool ac256, QWidget* parent)
    : QDialog(parent), path_(std::move(path)), ac256_(ac256) {
    setObjectName(QStringLiteral("HistoryDatabaseForm"));
    setWindowTitle(text::HistoryChartsCaption);
    resize(426, 276);
    // Gives definitions_ a value before showEvent reads the real file.
    definitions_ = DecodeHistoryFile({});

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("HistoryLvw"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QString(), text::HistoryDescriptionColumn});
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(0, 36);
    // A double-click acts as View; ViewSelected itself ignores it when no row is selected.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { ViewSelected(); });

    auto* view = new QPushButton(text::HistoryView, this);
    view->setObjectName(QStringLiteral("ViewBtn"));
    // View is the only default button, and autoDefault is off on the others so Enter triggers
    // View.
    view->setDefault(true);
    auto* edit = new QPushButton(text::HistoryEdit, this);
    edit->setObjectName(QStringLiteral("EditBtn"));
    auto* del = new QPushButton(text::HistoryDelete, this);
    del->setObjectName(QStringLiteral("DeleteBtn"));
    auto* ok = new QPushButton(text::HistoryOk, this);
    ok->setObjectName(QStringLiteral("OkBtn"));
    auto* cancel = new QPushButton(text::HistoryCancel, this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    auto* help = new QPushButton(text::HistoryHelp, this);
    help->setObjectName(QStringLiteral("HelpBtn"));
    for (QPushButton* b : {edit, del, ok, cancel, help}) {
        b->setAutoDefault(false);
    }
    connect(view, &QPushButton::clicked, this, &THistoryDatabaseForm::ViewSelected);
    connect(edit, &QPushButton::clicked, this, &THistoryDatabaseForm::EditSelected);
    connect(del, &QPushButton::clicked, this, &THistoryDatabaseForm::DeleteSelected);
    connect(ok, &QPushButton::clicked, this, &THistoryDatabaseForm::accept);
    connect(cancel, &QPushButton::clicked, this, &THistoryDatabaseForm::reject);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {view, edit, del}) {
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    for (QPushButton* b : {ok, cancel, help}) {
        buttons->addWidget(b);
    }
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
}

void THistoryDatabaseForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised dialog;
    // only a show done by the program reloads, so un-minimising keeps unsaved edits.
    if (event->spontaneous()) {
        return;
    }
    chosen_ = -1;
    modified_ = false;
    // Each programmatic show rereads the file after resetting chosen_ and modified_, so a reopened
    // dialog does not carry an earlier run's edits or choice.
    definitions_ = HistoryDataRead(path_);
    fillRows();
    SelectRow(0);
    list_->setFocus();
}

void THistoryDatabaseForm::fillRows() {
    // Remembers the selected row across the clear so Edit and Delete leave the same row selected;
    // on the first fill nothing is selected, and showEvent then selects row 0.
    const int keep = SelectedRow();
    list_->clear();
    for (int i = 0; i < kHistoryDefinitions; ++i) {
        auto* item = new QTreeWidgetItem(list_);
        // Column 0 shows the 1-based number: row index 4 appears as 5.
        item->setText(0, QString::number(i + 1));
        item->setText(1, definitions_[static_cast<size_t>(i)].Title);
    }
    if (keep >= 0) {
        SelectRow(keep);
    }
}

int THistoryDatabaseForm::SelectedRow() const {
    QTreeWidgetItem* item = list_->currentItem();
    // A current item that is not selected counts as no selection and gives -1.
    return item != nullptr && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1;
}

void THistoryDatabaseForm::SelectRow(int row) {
    // topLevelItem gives nullptr for an out-of-range row, so SelectRow(-1) does nothing.
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (item != nullptr) {
        list_->setCurrentItem(item);
        item->setSelected(true);
    }
}

void THistoryDatabaseForm::ViewSelected() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    // View writes the definitions even when nothing changed; if the write fails, the dialog stays
    // open with the reason shown and chosen_ stays unset.
    if (!saveDefinitions()) {
        return;
    }
    chosen_ = row;
    viewing_ = true;
    // Calls the base accept directly, because this class's accept would reset chosen_ to -1.
    QDialog::accept();
}

void THistoryDatabaseForm::EditSelected() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    THistoryDefinition& d = definitions_[static_cast<size_t>(row)];
    // Edits the held definition in place; EditHistoryDefinition copies back only on OK, so Cancel
    // leaves the row as it was. When set, EditDefinition replaces the modal editor.
    const bool edited = EditDefinition ? EditDefinition(d) : EditHistoryDefinition(d, ac256_, this);
    if (edited) {
        modified_ = true;
        fillRows();
    }
}

void THistoryDatabaseForm::DeleteSelected() {
    const int row = SelectedRow();
    // An empty title marks a free slot, so there is nothing to delete and no question is asked.
    if (row < 0 || definitions_[static_cast<size_t>(row)].Title.isEmpty()) {
        return;
    }
    // Joins the prefix, the 1-based row number and the title, then a carriage return before the
    // confirmation line.
    const QString question = text::HistoryDeletePrefix + QString::number(row + 1) +
                             definitions_[static_cast<size_t>(row)].Title + QLatin1Char('\r') +
                             text::HistoryAreYouSure;
    if (AskConfirm(question) == DialogYes) {
        // Resets the slot to the default definition; nothing reaches the file until OK or View.
        definitions_[static_cast<size_t>(row)] = DefaultHistoryDefinition();
        modified_ = true;
    }
    fillRows();
}

void THistoryDatabaseForm::accept() {
    // Unchanged definitions are not written; a failed write keeps the dialog open so the edits
    // survive.
    if (modified_ && !saveDefinitions()) {
        return;
    }
    // OK closes without a chosen row, so the caller opens no chart.
    chosen_ = -1;
    QDialog::accept();
}

bool THistoryDatabaseForm::saveDefinitions() {
    if (HistoryDataWrite(path_, definitions_)) {
        return true;
    }
    // The changes stay in the list; the operator learns why they were not kept.
    const QString why = text::HistoryCannotSave.arg(path_);
    // When set, ShowSaveError replaces the error box.
    if (ShowSaveError) {
        ShowSaveError(why);
    } else {
        ShowError(why);
    }
    return false;
}

void THistoryDatabaseForm::reject() {
    // Cancel with changes asks first, and any answer but Yes keeps the dialog and the edits;
    // without changes it closes at once.
    if (modified_ && AskConfirm(text::CancelChangesSure) != DialogYes) {
        return;
    }
    chosen_ = -1;
    QDialog::reject();
}

// ---- THistoryEditForm -----------------------------------------------------------------------

namespace {

QLabel* header(const QString& caption, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    // The object name is the caption with spaces and dots removed: a caption "Chart Min." gives
    // "HeaderChartMin".
    label->setObjectName(QStringLiteral("Header") +
                         QString(caption).remove(QLatin1Char(' ')).remove(QLatin1Char('.')));
    return label;
}

int colourIndex(std::int32_t value) {
    for (size_t i = 0; i < kHistoryColours.size(); ++i) {
        // Only the low 24 bits are compared, so a stored colour with a nonzero top byte still
        // finds its named entry.
        if (kHistoryColours[i].value == (value & 0xFFFFFF)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A Chart Min. or Chart Max. as typed: empty is 0; a number as the operator writes it (spaces
// around it allowed); nothing for text that is not a finite number.
std::optional<double> parseLimit(const QString& typed) {
    const QString t = typed.trimmed();
    if (t.isEmpty()) {
        return 0.0;
    }
    bool ok = false;
    const double x = t.toDouble(&ok);
    if (!ok || !std::isfinite(x)) {
        return std::nullopt;
    }
    return x;
}

QString limitText(double x) {
    // Fifteen significant digits in 'g' format, so 0.1 shows as "0.1" and 100 as "100".
    return QString::number(x, 'g', 15);
}

} // namespace

THistoryEditForm::THistoryEditForm(const THistoryDefinition& definition, bool ac256,
                                   QWidget* parent)
    : QDialog(parent), ac256_(ac256), definition_(definition) {
    setWindowTitle(text::EditHistoryChart);
    resize(ac256 ? 525 : 592, 382);

    // Cut to the edit's 64-character limit; store trims further to kTitleField - 1.
    title_ = new QLineEdit(definition.Title.left(64), this);
    title_->setObjectName(QStringLiteral("TitleEdit"));
    title_->setMaxLength(64);
    title_->setToolTip(text::HistoryTitleHint);
    min_ = new QLineEdit(limitText(definition.ChartMin), this);
    min_->setObjectName(QStringLiteral("ChartMinEdit"));
    max_ = new QLineEdit(limitText(definition.ChartMax), this);
    max_->setObjectName(QStringLiteral("ChartMaxEdit"));
    autoScale_ = new QCheckBox(text::AutoScaleLabel, this);
    autoScale_->setObjectName(QStringLiteral("AutoScaleChk"));
    autoScale_->setToolTip(text::AutoScaleHint);
    autoScale_->setChecked(definition.AutoScale);
    // While auto-scaling, the limit edits are disabled, in step with the check box handler below.
    min_->setEnabled(!definition.AutoScale);
    max_->setEnabled(!definition.AutoScale);

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(text::HistoryTitleLabel, this), 0, 0);
    top->addWidget(title_, 0, 1, 1, 5);
    top->addWidget(new QLabel(text::ChartMinLabel, this), 1, 0);
    top->addWidget(min_, 1, 1);
    top->addWidget(new QLabel(text::ChartMaxLabel, this), 1, 2);
    top->addWidget(max_, 1, 3);
    top->addWidget(autoScale_, 1, 4);

    auto* grid = new QGridLayout;
    int col = 1;
    // Columns start at 1, since column 0 holds the labels #1..#8, and unused ones get -1. Infinity
    // gives name 1, description 2, chart 3, colour 4; AC256 gives description 1, chart 2, page 3,
    // column 4, colour 5.
    const int nameCol = ac256 ? -1 : col++;
    const int descCol = col++;
    const int chartCol = col++;
    const int pageCol = ac256 ? col++ : -1;
    const int columnCol = ac256 ? col++ : -1;
    const int colourCol = col++;
    if (nameCol > 0) {
        grid->addWidget(header(text::PointNameLabel, this), 0, nameCol);
    }
    grid->addWidget(header(text::PointDescriptionLabel, this), 0, descCol);
    grid->addWidget(header(text::ChartLabel, this), 0, chartCol);
    if (ac256) {
        // Kept in pageHeader_ so the AC256 subclass can put its Page button beside it.
        pageHeader_ = header(text::PageLabel, this);
        grid->addWidget(pageHeader_, 0, pageCol);
        grid->addWidget(header(text::ColumnLabel, this), 0, columnCol);
    }
    grid->addWidget(header(text::LineColorLabel, this), 0, colourCol);

    // The entries show 1-based numbers while the stored page and column are 0-based indices:
    // stored page 0 selects "1".
    QStringList pages;
    for (int p = 1; p <= 32; ++p) {
        pages.append(QString::number(p));
    }
    QStringList columns;
    for (int c = 1; c <= 8; ++c) {
        columns.append(QString::number(c));
    }
    for (int i = 0; i < kHistoryPoints; ++i) {
        const THistoryPointDef& p = definition.Points[static_cast<size_t>(i)];
        TRow& row = rows_[static_cast<size_t>(i)];
        const QString n = QString::number(i + 1);
        grid->addWidget(new QLabel(QStringLiteral("#") + n, this), i + 1, 0);
        if (!ac256) {
            row.name = new QLineEdit(p.PointName.left(32), this);
            row.name->setObjectName(QStringLiteral("PointName") + n);
            row.name->setMaxLength(32);
            grid->addWidget(row.name, i + 1, nameCol);
        }
        row.description = new QLineEdit(p.PointDescription.left(32), this);
        row.description->setObjectName(QStringLiteral("PointDescription") + n);
        row.description->setMaxLength(32);
        grid->addWidget(row.description, i + 1, descCol);
        row.chart = new QComboBox(this);
        row.chart->setObjectName(QStringLiteral("Chart") + n);
        row.chart->addItems(text::ChartTypeNames);
        // A chart type outside 0..2 shows as the first entry; store writes that index back only
        // when the dialog was modified.
        row.chart->setCurrentIndex(p.ChartType >= 0 && p.ChartType <= 2 ? p.ChartType : 0);
        grid->addWidget(row.chart, i + 1, chartCol);
        if (ac256) {
            row.page = new QComboBox(this);
            row.page->setObjectName(QStringLiteral("Page") + n);
            row.page->addItems(pages);
            row.page->setCurrentIndex(p.HistoryPage >= 0 && p.HistoryPage < 32 ? p.HistoryPage : 0);
            grid->addWidget(row.page, i + 1, pageCol);
            row.column = new QComboBox(this);
            row.column->setObjectName(QStringLiteral("Column") + n);
            row.column->addItems(columns);
            row.column->setCurrentIndex(
                p.HistoryColumn >= 0 && p.HistoryColumn < 8 ? p.HistoryColumn : 0);
            grid->addWidget(row.column, i + 1, columnCol);
        }
        row.colour = new QComboBox(this);
        row.colour->setObjectName(QStringLiteral("LineColor") + n);
        for (const THistoryColour& c : kHistoryColours) {
            // Each entry's data is its colour value, which store reads back through currentData.
            row.colour->addItem(QString::fromLatin1(c.name), c.value);
        }
        int ci = colourIndex(p.LineColour);
        if (ci < 0) {
            // A colour of the file that is none of the sixteen stays as it is.
            row.colour->addItem(QStringLiteral("$%1")
                                    .arg(p.LineColour & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                    .toUpper(),
                                p.LineColour);
            // The extra entry comes after the sixteen and keeps the full stored value, top byte
            // included, as its data.
            ci = row.colour->count() - 1;
        }
        row.colour->setCurrentIndex(ci);
        grid->addWidget(row.colour, i + 1, colourCol);
    }

    // Kept for the AC256 subclass, which rearranges the Page heading cell after this constructor
    // returns.
    rowsGrid_ = grid;
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(text::HistoryOk, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(text::HistoryCancel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addButton(text::HistoryHelp, QDialogButtonBox::HelpRole)
        ->setObjectName(QStringLiteral("HelpBtn"));
    // Both signals go to the overridden accept and reject, so OK validates and Cancel may ask
    // first.
    connect(buttons, &QDialogButtonBox::accepted, this, &THistoryEditForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &THistoryEditForm::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(buttons);

    // Any edit marks the dialog modified.
    auto mark = [this] { markModified(); };
    connect(title_, &QLineEdit::textEdited, this, mark);
    connect(min_, &QLineEdit::textEdited, this, mark);
    connect(max_, &QLineEdit::textEdited, this, mark);
    // setChecked above ran before this connection, so the initial state does not mark the dialog
    // modified.
    connect(autoScale_, &QCheckBox::toggled, this, [this](bool on) {
        min_->setEnabled(!on);
        max_->setEnabled(!on);
        markModified();
    });
    for (const TRow& row : rows_) {
        // textEdited and activated fire only on user action, so program changes such as
        // SetAllPages must call markModified themselves. The null checks skip the name edit on
        // AC256 and the page and column boxes on Infinity.
        for (QLineEdit* e : {row.name, row.description}) {
            if (e != nullptr) {
                connect(e, &QLineEdit::textEdited, this, mark);
            }
        }
        for (QComboBox* b : {row.chart, row.page, row.column, row.colour}) {
            if (b != nullptr) {
                connect(b, &QComboBox::activated, this, mark);
            }
        }
    }
}

bool THistoryEditForm::Validate() {
    // The title is checked untrimmed, so a title of spaces passes.
    if (title_->text().isEmpty()) {
        ShowError(text::HistoryDescriptionEmpty);
        title_->setFocus();
        return false;
    }
    for (QLineEdit* e : {min_, max_}) {
        if (e->text().trimmed().isEmpty()) {
            // An empty limit is written back as "0" so the dialog shows what will be stored; this
            // also happens while auto-scale disables the edits.
            e->setText(QStringLiteral("0"));
        }
        if (!parseLimit(e->text())) {
            ShowError(text::InvalidFloatingPoint);
            // A disabled edit is enabled so it can take focus and be corrected, even with
            // auto-scaling still checked.
            e->setEnabled(true);
            e->setFocus();
            return false;
        }
    }
    // An unmodified dialog leaves definition_ as the copy passed in, so values the controls
    // adjusted, such as an out-of-range chart type, are not written back.
    if (modified_) {
        store();
    }
    return true;
}

void THistoryEditForm::store() {
    THistoryDefinition& d = definition_;
    // Each text is cut to one less than its record field constant.
    d.Title = title_->text().left(kTitleField - 1);
    // Validate has already checked both edits, so value_or(0.0) only applies if that order is
    // broken.
    d.ChartMin = parseLimit(min_->text()).value_or(0.0);
    d.ChartMax = parseLimit(max_->text()).value_or(0.0);
    d.AutoScale = autoScale_->isChecked();
    for (int i = 0; i < kHistoryPoints; ++i) {
        const TRow& row = rows_[static_cast<size_t>(i)];
        THistoryPointDef& p = d.Points[static_cast<size_t>(i)];
        // On AC256 there is no name edit, and the point keeps the name it had.
        p.PointName =
            row.name != nullptr ? row.name->text().left(kPointNameField - 1) : p.PointName;
        p.PointDescription = row.description->text().left(kPointDescriptionField - 1);
        p.ChartType = row.chart->currentIndex();
        p.LineColour = row.colour->currentData().toInt();
        // On Infinity, storing sets page and column to 0.
        p.HistoryPage = row.page != nullptr ? row.page->currentIndex() : 0;
        p.HistoryColumn = row.column != nullptr ? row.column->currentIndex() : 0;
    }
}

void THistoryEditForm::accept() {
    if (Validate()) {
        QDialog::accept();
    }
}

void THistoryEditForm::reject() {
    if (modified_ && AskConfirm(text::CancelChangesSure) != DialogYes) {
        return;
    }
    QDialog::reject();
}

THistoryACEditForm::THistoryACEditForm(const THistoryDefinition& definition, QWidget* parent)
    : THistoryEditForm(definition, true, parent) {
    setObjectName(QStringLiteral("HistoryACEditForm"));
    pageButton_ = new QToolButton(this);
    pageButton_->setObjectName(QStringLiteral("PageBtn"));
    pageButton_->setText(text::PageLabel);
    pageButton_->setToolTip(text::SetAllPagesHint);
    // Beside the Page column's heading.
    int r = 0, col = 0, rs = 0, cs = 0;
    // Finds the heading's grid cell, takes the heading out and puts a box holding the heading and
    // the button back in the same cell.
    rowsGrid_->getItemPosition(rowsGrid_->indexOf(pageHeader_), &r, &col, &rs, &cs);
    rowsGrid_->removeWidget(pageHeader_);
    auto* box = new QHBoxLayout;
    box->addWidget(pageHeader_);
    box->addWidget(pageButton_);
    rowsGrid_->addLayout(box, r, col);
    connect(pageButton_, &QToolButton::clicked, this, &THistoryACEditForm::SetAllPages);
}

void THistoryACEditForm::SetAllPages() {
    // Repeats until the answer is a page from 1 to 32 or the input is cancelled; each bad answer
    // shows the range error and asks again.
    for (;;) {
        QString answer;
        const int rc =
            AskPage ? AskPage(answer)
                    : InputText(text::SetHistoryPageCaption, text::SetHistoryPagePrompt, answer, 2);
        if (rc != DialogOk) {
            return;
        }
        bool ok = false;
        const int page = answer.trimmed().toInt(&ok);
        if (ok && page >= 1 && page <= 32) {
            for (const TRow& row : rows_) {
                // Sets the 0-based index: answer 5 selects entry "5", index 4. Every row has a
                // page box here because this form is built with ac256 true.
                row.page->setCurrentIndex(page - 1);
            }
            // setCurrentIndex does not emit activated, so the change is marked here.
            markModified();
            return;
        }
        ShowError(text::HistoryPageRange);
    }
}

THistoryInfEditForm::THistoryInfEditForm(const THistoryDefinition& definition, QWidget* parent)
    : THistoryEditForm(definition, false, parent) {
    setObjectName(QStringLiteral("HistoryInfEditForm"));
}

bool EditHistoryDefinition(THistoryDefinition& definition, bool ac256, QWidget* parent) {
    // Built on the heap with the given parent; unique_ptr deletes it on return, which also takes
    // it out of the parent's children.
    std::unique_ptr<THistoryEditForm> form;
    if (ac256) {
        form = std::make_unique<THistoryACEditForm>(definition, parent);
    } else {
        form = std::make_unique<THistoryInfEditForm>(definition, parent);
    }
    if (form->exec() != QDialog::Accepted) {
        return false;
    }
    // Copied back only on OK; Definition() equals the input when nothing was modified.
    definition = form->Definition();
    return true;
}

} // namespace vnt::andover
