#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace vnt {

// Operator dialogs shared by every driver: the message boxes, the two questions, the list pick
// and the text input. All are modal and centred on the main window (SetDialogOwner).

// Result codes of the dialogs.
enum DialogResult : int {
    DialogOk = 1,
    DialogCancel = 2,
    DialogYes = 6,
    DialogNo = 7,
};

// The dialog switch. On by default and in every driver; with it off the message boxes answer
// 1 and the questions 7 without showing anything (tests of logic that would ask turn it off).
void SetDialogsEnabled(bool enabled);
bool DialogsEnabled();

// The window dialogs are centred on (the main window); nullptr centres them on the screen.
void SetDialogOwner(QWidget* owner);
QWidget* DialogOwner();

// What sounds before an error box; the platform beep unless a test puts something else here.
void SetDialogBeep(std::function<void()> beep);

// The width a window needs for the window manager's caption to show `title` whole: the text in
// a bold copy of the window's font, with room for the caption's icon and its three buttons.
int TitleWidth(const QWidget& window, const QString& title);
// Keeps `dialog` at least as wide as its caption needs for its own title (its minimum width).
void FitTitle(QWidget& dialog);
// From now on every dialog of the application is made as wide as its title needs when it is
// shown and when its title changes (FitTitle), whoever made it. Done once at start.
void FitDialogsToTitles();

// "Information" / "Warning!" / "ERROR!" with one "Ok" button: 1.
int ShowInformation(const QString& text);
int ShowWarning(const QString& text);
// A warning beep sounds first.
int ShowError(const QString& text);
// "Confirmation" with "&Yes" and "&No": 6 or 7.
int AskConfirm(const QString& text);
// "Confirmation" with "&Yes", "&No" and "Cancel": 6, 7 or 2.
int AskConfirmCancel(const QString& text);

// The message box behind the ones above: the text split at carriage returns (and line feeds),
// one button per caption answering the result at the same index. A button captioned "Cancel"
// (any case) is the cancel button: Escape and closing the window answer its result; without
// one they answer the last button's result. Shown even with the dialog switch off.
int MessageBox(const QString& title, const QString& text, const QStringList& buttons,
               const QList<int>& results);

// A list box dialog titled `caption` with the items, `initialIndex` chosen: the chosen index, or
// -1 when cancelled or nothing is chosen.
int PickFromList(const QStringList& items, const QString& caption, int initialIndex);

// An edit dialog titled `caption` with `label` above an edit holding `text`, at most `maxLength`
// characters (0: no limit), formatted by `editMask` (the classic edit-mask form
// "mask;keepLiterals;blank", empty for none). On OK the edited text replaces `text` and the
// answer is 1; Cancel answers 2 and leaves `text` alone.
int InputText(const QString& caption, const QString& label, QString& text, int maxLength = 0,
              const QString& editMask = {});

} // namespace vnt
