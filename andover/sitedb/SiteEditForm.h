#pragma once

#include "SiteDatabase.h"
#include "SiteRecords.h"
#include "TypeSite.h"

#include <QDialog>
#include <QStringList>
#include <array>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace vnt::andover {

// What the site editor needs from the program around it.
struct TSiteEditSetup {
    // The modem initialisation strings the "Modem Initialization" list offers (the options').
    QStringList ModemInits;
    // Whether serial port COMn exists (one in use counts as existing). Empty: every port does.
    std::function<bool(int)> PortExists;
};

// The site editor: one control per editable field of a site record. It shows the record it was
// given, checks the operator's values on OK (in the order CheckSiteEdit gives them, the first
// failure shown and its control focused, the dialog staying open) and asks before throwing
// changes away. The editor never writes a record itself: Values() is what the operator chose,
// and an optional commit step (SetCommit) runs once the checks passed.
//
// The record's telnet password is not offered: no connection uses it, so the editor neither
// shows nor changes it; Values() carries the record's own value through.
class TSiteEditForm : public QDialog {
    Q_OBJECT

public:
    // `site`: the record to show (a new site's record comes from NewSiteRecord). `isNew`: the
    // record is not in the list yet (so every listed name is taken). `sites`: the list the
    // name check looks in; it must outlive the dialog.
    TSiteEditForm(const TSite& site, bool isNew, const TSiteDatabase& sites,
                  const TSiteEditSetup& setup, QWidget* parent = nullptr);

    // The values the controls hold now. A group without a choice keeps the value the dialog
    // started with (a stored baud rate the group does not offer stays as it is).
    TSiteEditValues Values() const;
    // The values the dialog started with.
    const TSiteEditValues& StartValues() const { return start_; }
    bool Changed() const { return Values() != start_; }

    // Runs after OK's checks passed, with the checked values; answering false keeps the dialog
    // open (the step has told the operator why).
    void SetCommit(std::function<bool(const TSiteEditValues&)> commit) {
        commit_ = std::move(commit);
    }

    // The control that belongs to a check's failure (nullptr for None).
    QWidget* ControlFor(TEditControl control) const;

    // OK: the checks, then the commit step; the dialog closes only when both passed.
    void accept() override;
    // Cancel, Escape and closing the window: a changed dialog asks first and stays on No.
    void reject() override;

private:
    void build(const QStringList& modemInits);
    void load(const TSiteEditValues& values);
    void updateConnectionControls();

    const TSiteDatabase& sites_;
    TSiteEditValues start_;
    QString startDescription_;
    int panelTypeIndex_ = 0;
    std::function<bool(int)> portExists_;
    std::function<bool(const TSiteEditValues&)> commit_;

    QLineEdit* description_ = nullptr;
    QLabel* usernameLabel_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QRadioButton* direct_ = nullptr;
    QRadioButton* modem_ = nullptr;
    QRadioButton* telnet_ = nullptr;
    QLineEdit* telnetAdd_ = nullptr;
    QLineEdit* telnetPort_ = nullptr;
    QGroupBox* portGroup_ = nullptr;
    QButtonGroup* ports_ = nullptr;
    std::array<QRadioButton*, 8> portButtons_{};
    QGroupBox* baudGroup_ = nullptr;
    QButtonGroup* bauds_ = nullptr;
    QLineEdit* phoneNumber_ = nullptr;
    QComboBox* modemInit_ = nullptr;
    QLineEdit* connectString_ = nullptr;
    QLineEdit* disconnectString_ = nullptr;
    QLineEdit* postLogonString_ = nullptr;
    QLineEdit* preLogoffString_ = nullptr;
    QCheckBox* logoffOnDisc_ = nullptr;
    QCheckBox* autoLogon_ = nullptr;
};

// The modal editor on the list's record `site`, or on a new site of that panel type when `site`
// is nullptr. OK writes through `actions`: a new site is created (its folder, its site file, its
// list entry; a failed creation is reported and the editor stays open), an existing one saved
// with only the editor's fields changed (a failed rename is reported after the editor closed;
// the record keeps its old description). Answers the list's record afterwards, or nullptr when
// the operator cancelled. Record pointers taken from `sites` before the call may be stale.
TSite* EditSite(TSiteDatabaseActions& actions, const TSiteDatabase& sites, TSite* site,
                int panelTypeIndex, const TSiteEditSetup& setup, QWidget* parent = nullptr);

} // namespace vnt::andover
