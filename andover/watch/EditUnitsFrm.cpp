/*
 * Implements the units picker and the plain-text editor for its list. TEditUnitsFrm fills its list
 * from LoadUnitsList and preselects the entry matching the current units. OK or a double click
 * stores the chosen text in answer_; otherwise answer_ keeps the text the dialog opened with.
 * "Edit..." reloads the list, hands it to EditList or to a modal TMemoFrm, and on acceptance saves
 * it with SaveUnitsList and refills the picker. PickUnits runs one modal pass and returns
 * answer().
 */
#include "EditUnitsFrm.h"

#include "SystemMain.h"
#include "WatchTexts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vnt::andover {

TMemoFrm::TMemoFrm(const QString& caption, const QStringList& lines, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("MemoFrm"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo"));
    memo_->setReadOnly(false);
    memo_->setPlainText(lines.join(QLatin1Char('\n')));
    layout->addWidget(memo_);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    resize(300, 320);
}

QStringList TMemoFrm::lines() const {
    QStringList out = memo_->toPlainText().split(QLatin1Char('\n'));
    // Text ending in a newline splits into a final empty element, so "a\nb\n" gives two lines, not
    // three. Only that one trailing element is dropped; blank lines inside the text stay.
    if (!out.isEmpty() && out.last().isEmpty()) {
        out.removeLast();
    }
    return out;
}

TEditUnitsFrm::TEditUnitsFrm(const QString& current, QWidget* parent)
    : QDialog(parent), current_(current), answer_(current) {
    setObjectName(QStringLiteral("EditUnitsFrm"));
    setWindowTitle(watchtext::SelectUnits);
    auto* layout = new QHBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("UnitsLst"));
    layout->addWidget(list_);
    auto* buttons = new QVBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* edit = new QPushButton(QStringLiteral("Edit..."), this);
    edit->setObjectName(QStringLiteral("EditBtn"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(edit);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TEditUnitsFrm::choose);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(edit, &QPushButton::clicked, this, &TEditUnitsFrm::EditClicked);
    connect(list_, &QListWidget::itemDoubleClicked, this, &TEditUnitsFrm::choose);
    Fill(current);
    resize(268, 227);
}

void TEditUnitsFrm::Fill(const QString& units) {
    list_->clear();
    list_->addItems(LoadUnitsList());
    for (int i = 0; i < list_->count(); ++i) {
        // The first case-insensitive match wins. With no match no row is current, and OK does
        // nothing until the operator picks one.
        if (list_->item(i)->text().compare(units, Qt::CaseInsensitive) == 0) {
            list_->setCurrentRow(i);
            break;
        }
    }
}

void TEditUnitsFrm::choose() {
    // A current item alone is not enough; it must also be selected, or the dialog stays open.
    if (QListWidgetItem* item = list_->currentItem(); item != nullptr && item->isSelected()) {
        answer_ = item->text();
        accept();
    }
}

void TEditUnitsFrm::EditClicked() {
    // The editor gets the list as stored, not the widget's items.
    QStringList lines = LoadUnitsList();
    bool ok = false;
    if (EditList) {
        ok = EditList(lines);
    } else {
        TMemoFrm memo(watchtext::EditUnitsList, lines, this);
        ok = memo.exec() == QDialog::Accepted;
        if (ok) {
            lines = memo.lines();
        }
    }
    if (ok) {
        SaveUnitsList(lines);
        // The refill keeps the highlighted entry by its text. If that entry left the list, nothing
        // is chosen. With no current item it falls back to the units the dialog opened with.
        const QListWidgetItem* item = list_->currentItem();
        Fill(item != nullptr ? item->text() : current_);
    }
}

QString PickUnits(const QString& current, QWidget* parent) {
    TEditUnitsFrm frm(current, parent);
    // The exec result is not needed: answer_ already holds either the choice or the initial units.
    frm.exec();
    return frm.answer();
}

} // namespace vnt::andover
