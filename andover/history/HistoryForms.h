#pragma once

#include "HistoryRecords.h"

#include <QDialog>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace vnt::andover {

// The 16 basic colours of the Line Color lists: names and values (0x00BBGGRR).
struct THistoryColour {
    const char* name;
    std::int32_t value;
};
extern const std::array<THistoryColour, 16> kHistoryColours;

// The list of a site's 64 history definitions ("History Charts"): View, Edit, Delete, OK and
// Cancel. The definitions are read from the file when the list is shown; OK writes them when
// something changed, View always writes them and closes with the chosen row.
class THistoryDatabaseForm : public QDialog {
    Q_OBJECT
public:
    // `path`: the site's History.Dat; `ac256`: which editor Edit opens.
    THistoryDatabaseForm(QString path, bool ac256, QWidget* parent = nullptr);

    // Edits a copy of a definition; true when the editor closed with OK. Unset: the dialect's
    // editor, modal.
    std::function<bool(THistoryDefinition&)> EditDefinition;
    // Shows why the definitions could not be written (the dialog then stays open). Unset: an
    // error box.
    std::function<void(const QString&)> ShowSaveError;

    // The row chosen by View (0..63), or -1.
    int Chosen() const { return chosen_; }
    const THistoryDefinitions& Definitions() const { return definitions_; }
    bool Modified() const { return modified_; }
    QTreeWidget* List() const { return list_; }
    int SelectedRow() const;
    void SelectRow(int row);

    void ViewSelected();
    void EditSelected();
    void DeleteSelected();
    void accept() override; // OK
    void reject() override; // Cancel, Escape, closing the window

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillRows();
    // Writes the definitions to the file; false, with the reason shown, when that failed.
    bool saveDefinitions();

    QString path_;
    bool ac256_;
    THistoryDefinitions definitions_;
    bool modified_ = false;
    int chosen_ = -1;
    bool viewing_ = false;
    QTreeWidget* list_ = nullptr;
};

// The editors of one definition ("Edit History Chart"): the title, the Y range and eight point
// rows. They work on a copy; Definition() is the edited copy once the dialog closed with OK.
class THistoryEditForm : public QDialog {
    Q_OBJECT
public:
    const THistoryDefinition& Definition() const { return definition_; }
    bool Modified() const { return modified_; }

    QLineEdit* TitleEdit() const { return title_; }
    QLineEdit* MinEdit() const { return min_; }
    QLineEdit* MaxEdit() const { return max_; }
    QCheckBox* AutoScaleBox() const { return autoScale_; }
    QLineEdit* PointNameEdit(int row) const { return rows_[static_cast<size_t>(row)].name; }
    QLineEdit* DescriptionEdit(int row) const {
        return rows_[static_cast<size_t>(row)].description;
    }
    QComboBox* ChartBox(int row) const { return rows_[static_cast<size_t>(row)].chart; }
    QComboBox* PageBox(int row) const { return rows_[static_cast<size_t>(row)].page; }
    QComboBox* ColumnBox(int row) const { return rows_[static_cast<size_t>(row)].column; }
    QComboBox* ColourBox(int row) const { return rows_[static_cast<size_t>(row)].colour; }

    // Checks the dialog (texts shown as errors, the failing edit focused) and, when valid and
    // modified, writes the controls into the copy. False keeps the dialog open.
    bool Validate();
    void accept() override;
    void reject() override;

protected:
    THistoryEditForm(const THistoryDefinition& definition, bool ac256, QWidget* parent);
    void markModified() { modified_ = true; }

    struct TRow {
        QLineEdit* name = nullptr;
        QLineEdit* description = nullptr;
        QComboBox* chart = nullptr;
        QComboBox* page = nullptr;
        QComboBox* column = nullptr;
        QComboBox* colour = nullptr;
    };
    std::array<TRow, kHistoryPoints> rows_{};
    bool ac256_;
    QGridLayout* rowsGrid_ = nullptr;
    QLabel* pageHeader_ = nullptr;

private:
    void store();

    THistoryDefinition definition_;
    bool modified_ = false;
    QLineEdit* title_ = nullptr;
    QLineEdit* min_ = nullptr;
    QLineEdit* max_ = nullptr;
    QCheckBox* autoScale_ = nullptr;
};

// AC256: each point is a column of a history page.
class THistoryACEditForm : public THistoryEditForm {
    Q_OBJECT
public:
    explicit THistoryACEditForm(const THistoryDefinition& definition, QWidget* parent = nullptr);
    // The Page button: asks for one page for all eight rows.
    void SetAllPages();
    // The input seam of the Page button (unset: the input box). Answers 1 (OK) or 2 (Cancel).
    std::function<int(QString& text)> AskPage;
    QToolButton* PageButton() const { return pageButton_; }

private:
    QToolButton* pageButton_ = nullptr;
};

// Infinity: each point is named (the point's trend log of the same name).
class THistoryInfEditForm : public THistoryEditForm {
    Q_OBJECT
public:
    explicit THistoryInfEditForm(const THistoryDefinition& definition, QWidget* parent = nullptr);
};

// Opens the dialect's editor on a copy of `definition`; OK copies it back and answers true.
bool EditHistoryDefinition(THistoryDefinition& definition, bool ac256, QWidget* parent = nullptr);

} // namespace vnt::andover
