#pragma once

#include "KeyboardMacros.h"

#include <QDialog>
#include <array>

class QButtonGroup;
class QRadioButton;

namespace vnt::andover {

class TMacroGrid;

// The keyboard macro editor, opened by the main window's "Keyboard Macros" action (Alt+M): the
// three global macro sets and, when an Andover site window is active, that site's own set. Modal.
//
// "Set Selection" picks the set shown in the grid ("Global Set 1" at open); a set passed as
// nullptr is disabled. The grid has one row per macro, "1" .. "9", "0" for macros 1 .. 10, with
// the columns "Alt+", "Caption" and "Data to Transmit"; below it, the notes on the coded text.
//
// Contract with the caller - the sets are edited IN PLACE:
//  - Switching sets writes the grid into the set shown so far before the new one is shown, so a
//    set the operator left already holds its edits, even if the dialog is then cancelled.
//  - OK (accept) writes the grid into the set shown and closes. The caller then saves: the
//    global sets with SaveOptions, the site set with KBMacrosWrite into the site record and that
//    record's DataSave, and every site window refreshes its macro bar.
//  - Cancel, Escape or the close box (reject): after any edit the dialog asks "Cancel
//    Changes...Are You Sure?" and stays open on No. Once it has closed, the caller MUST restore
//    the sets it passed: the global sets with TAndoverOptions::LoadMacros from Options.Ini, the
//    site set with KBMacrosRead from its site record. The caller does the same when running the
//    dialog failed.
// The sets must outlive the dialog.
class TKeyboardMacrosEditForm : public QDialog {
    Q_OBJECT

public:
    // Set numbers of the selector: global sets 1..3 and the site's set.
    static constexpr int kSiteSet = 4;

    TKeyboardMacrosEditForm(TKeyboardMacroSet* global1, TKeyboardMacroSet* global2,
                            TKeyboardMacroSet* global3, TKeyboardMacroSet* siteSet,
                            QWidget* parent = nullptr);

    // The set shown in the grid: 1..3 or kSiteSet.
    int shownSet() const { return shown_; }
    // Shows another set (as clicking its selector button): the grid goes into the set shown so
    // far first. Ignored for a set that was not given.
    void selectSet(int number);
    bool changed() const { return changed_; }

    void accept() override;
    void reject() override;

private:
    TKeyboardMacroSet* set(int number) const;
    void showSet(int number);
    void writeBack();

    std::array<TKeyboardMacroSet*, 4> sets_{};
    int shown_ = 0;
    bool changed_ = false;
    bool filling_ = false;

    QButtonGroup* selector_ = nullptr;
    TMacroGrid* grid_ = nullptr;
};

} // namespace vnt::andover
