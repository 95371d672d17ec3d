#pragma once

// The operator terminal's state inside TAndoverForm (AndoverTerminal.cpp); private to the
// window's own source files.
#include "AndoverFrm.h"
#include "KeyboardMacros.h"
#include "OperatorSettings.h"
#include "TerminalOps.h"

#include <QLabel>
#include <QPointer>
#include <array>
#include <memory>

class QButtonGroup;
class QMenu;
class QMenuBar;
class QPushButton;
class QToolBar;
class QToolButton;

namespace vnt {

struct TAndoverForm::TTerminalPart {
    andover::TOperatorSettings ownSettings; // used while no main window's settings are given
    andover::TOperatorSettings* settings = &ownSettings;

    andover::TCommandRecall recall;
    andover::TKeyboardMacroSet siteMacros; // read from the site record when shown or played
    int macroSet = 1;

    // The capture file of the operator and of the script steps: one writer, one at a time.
    andover::TCaptureWriter capture;
    QString capturePath;
    // The daily terminal log (LogComport).
    andover::TCaptureWriter dailyLog;
    QString dailyLogPath;
    // The message panel's text shown in the capture colours (empty: the panel's own colours).
    QString colouredMessage;
    bool printerOn = false; // this window holds one use of the printer log
    bool hints = true;
    // A logon, logoff or baud search of the operator is running: a second one would type into
    // its middle.
    bool toolRunning = false;

    andover::TTerminalWidget* terminal = nullptr;
    QWidget* terminalPanel = nullptr;
    QMenuBar* menuBar = nullptr;
    QMenu* functions = nullptr;
    QMenu* utilities = nullptr;
    QToolBar* toolBar = nullptr;
    QAction* copy = nullptr;
    QAction* paste = nullptr;
    QAction* printScreen = nullptr;
    QAction* variableWatch = nullptr;
    QAction* historyPages = nullptr;
    QAction* transmitFile = nullptr;
    QAction* captureFile = nullptr;
    QAction* printer = nullptr;
    QAction* comportSettings = nullptr;
    QAction* colorCodes = nullptr;
    QAction* backupMemory = nullptr;
    QAction* findBaudRate = nullptr;
    QButtonGroup* setGroup = nullptr;
    std::array<QToolButton*, 4> setButtons{};
    std::array<QPushButton*, andover::TKeyboardMacroSet::kCount> macroButtons{};
    // The recall hint: a borderless tool-tip window above the cursor.
    std::unique_ptr<QLabel> recallHint;
};

} // namespace vnt
