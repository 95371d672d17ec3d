#pragma once

#include "AndoverOptions.h"
#include "KeyboardMacros.h"
#include "PrinterLog.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace vnt {
class TAndoverForm;
}

namespace vnt::andover {

// What the operator's part of the main window shares with every Andover site window: the
// settings of Options.Ini (terminal look, daily log switch, the three global macro sets, the size
// of the next window), the one raw printer job, and how a window opens a use of it. One per
// program run, made before the first site window and outliving every window.
//
// A site window made without it (tests, a driver started for hosts only before the operator part
// exists) uses the defaults and has no printer.
struct TOperatorSettings {
    TAndoverOptions Options;
    // <program folder>Options.Ini; empty: nothing is saved.
    QString OptionsPath;
    TPrinterLog PrinterLog;
    // Takes one use of the printer job for a window that turns its printer log on: checks the
    // configured printer, shows the error when it is missing or does not open, and answers
    // whether the use was taken. Unset: the log cannot be turned on.
    std::function<bool()> OpenPrinterLog;
    // The operator's tools a site window opens, set by the operator part; unset, the window's
    // action does nothing. The Variable Watch runs while the window is blocked for terminal use;
    // the History Pages read through the operator's own connection, so the window is not
    // blocked for them.
    std::function<void(TAndoverForm&)> OpenVariableWatch;
    std::function<void(TAndoverForm&)> ShowHistoryCharts;
    // The telnet pass-through: a window whose TelnetMirror is set hands every batch it receives
    // from its panel here, and every window reports here when it is released.
    std::function<void(TAndoverForm&, const QByteArray&)> MirrorToTelnet;
    std::function<void(TAndoverForm&)> WindowReleased;
    // Saves the options after a window changed them (its size for the next window); unset or
    // with an empty OptionsPath nothing is written.
    void SaveTermProps() const {
        if (!OptionsPath.isEmpty()) {
            Options.SaveTermProps(OptionsPath);
        }
    }
};

} // namespace vnt::andover
