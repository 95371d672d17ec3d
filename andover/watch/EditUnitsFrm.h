#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

class QListWidget;
class QPlainTextEdit;

namespace vnt::andover {

// A text editor dialog: the units list, one entry a line.
class TMemoFrm : public QDialog {
    Q_OBJECT
public:
    TMemoFrm(const QString& caption, const QStringList& lines, QWidget* parent = nullptr);
    QPlainTextEdit* Memo() const { return memo_; }
    // The lines of the memo (a last empty line left out).
    QStringList lines() const;

private:
    QPlainTextEdit* memo_ = nullptr;
};

// The units picker: the shared units list (Units.Txt) with the current units chosen.
class TEditUnitsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TEditUnitsFrm(const QString& current, QWidget* parent = nullptr);

    QListWidget* UnitsLst() const { return list_; }
    // The answer after the dialog ended: the chosen entry after OK or a double click, else the
    // current text.
    QString answer() const { return answer_; }
    // "Edit...": the list in a memo; on its OK the list is replaced, saved and shown again.
    void EditClicked();
    // Refills the list from Units.Txt, choosing `units` when present (any case).
    void Fill(const QString& units);

    // Seam for the list editor (unset: TMemoFrm modally). Answers whether OK was pressed; on OK
    // `lines` holds the new list.
    std::function<bool(QStringList& lines)> EditList;

private:
    void choose();
    QListWidget* list_ = nullptr;
    QString current_;
    QString answer_;
};

// Shows the picker modally and answers the chosen units, or `current` when nothing was chosen.
QString PickUnits(const QString& current, QWidget* parent = nullptr);

} // namespace vnt::andover
