#pragma once

#include "SiteDatabase.h"
#include "SiteEditForm.h"
#include "SiteRecords.h"
#include "TypeSite.h"

#include <QDialog>
#include <optional>

class QPushButton;
class QTreeWidget;

namespace vnt::andover {

// The operator's site list window: one row per site of the list, with Connect, Edit, New,
// Delete and Close. Edit and New run the site editor (EditSite), Delete renames the site's
// folder out of the way; all file work goes through the actions, so the list and the folders
// stay as they describe. Connect hands a copy of the chosen record to whoever listens and
// closes the window; the listener typically posts the connection, which then starts after the
// window has gone.
class TSiteDatabaseForm : public QDialog {
    Q_OBJECT

public:
    // `sites` and `actions` (the program run's, which remembers whether the delete notice was
    // shown) must outlive the window.
    TSiteDatabaseForm(TSiteDatabase& sites, TSiteDatabaseActions& actions, TSiteEditSetup setup,
                      QWidget* parent = nullptr);

    // The list rows again from the site list; the row of `description` (ignoring case) is
    // selected, else the row at `fallbackRow` (or the last one), else none.
    void Refresh(const QString& description = {}, int fallbackRow = 0);

    // The list's record of the selected row, or nullptr.
    TSite* SelectedSite() const;
    // The record Connect chose (a copy), once the window closed that way.
    const std::optional<TSite>& ChosenSite() const { return chosen_; }

    QTreeWidget* List() const { return list_; }

    // The buttons' actions; each works on the selected row.
    void ConnectSelected();
    void EditSelected();
    void NewSite();
    void DeleteSelected();

signals:
    // Connect on a site: a copy of its record, safe to keep after the window has gone.
    void connectRequested(const vnt::TSite& site);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void selectDescription(const QString& description, int fallbackRow);

    TSiteDatabase& sites_;
    TSiteDatabaseActions& actions_;
    TSiteEditSetup setup_;
    std::optional<TSite> chosen_;

    QTreeWidget* list_ = nullptr;
    QPushButton* connect_ = nullptr;
};

} // namespace vnt::andover
