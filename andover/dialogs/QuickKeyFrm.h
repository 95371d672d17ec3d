#pragma once

#include "TerminalKeyMap.h"

#include <QDialog>
#include <QString>
#include <vector>

class QTabWidget;

namespace vnt::andover {

// One line of the keystroke reference: the key as the operator presses it and what it does.
struct TKeystrokeLine {
    QString Key;
    QString Action;
};

// The lines of the reference's first two tabs. A heading line has an empty Action.
std::vector<TKeystrokeLine> TerminalKeystrokes();
std::vector<TKeystrokeLine> ProgramKeystrokes();

// One line of the VT-220 tab: the PC key, the VT-220 key it stands for, its name in a keyboard
// macro and the bytes it sends.
struct TVt220KeyLine {
    QString PcKey;
    QString Vt220Key;
    QString MacroName;
    QString Sends;
};
// The editing keys the map sends something for, in the reference's order, with the bytes shown
// readably ("ESC [1~", "^H").
std::vector<TVt220KeyLine> Vt220Keystrokes(const TTerminalKeyMap& keys);
QString ReadableBytes(const QByteArray& bytes);

// The keystroke reference of the main window ("Keystroke Reference", Alt+Q): read-only tabs with
// the terminal's own keys, the program's Alt shortcuts and the VT-220 editing keys; it opens on
// the first tab and "OK" closes it. Each key is listed once, where it is handled.
class TQuickKeyFrm : public QDialog {
    Q_OBJECT

public:
    // The VT-220 tab shows what a new Infinity window's map sends.
    explicit TQuickKeyFrm(QWidget* parent = nullptr);
    // The VT-220 tab shows keys (e.g. the map with TermKeys.Ini applied).
    explicit TQuickKeyFrm(const TTerminalKeyMap& keys, QWidget* parent = nullptr);

private:
    QTabWidget* pages_ = nullptr;
};

} // namespace vnt::andover
