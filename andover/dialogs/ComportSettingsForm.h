#pragma once

#include <QDialog>
#include <functional>

class QButtonGroup;

namespace vnt::andover {

// The temporary port settings of a site window (its "Comport Settings" action, Alt+S, run while
// the window is blocked for terminal use). Modal. The dialog only chooses; applying the choice to
// the window's port after OK is the window's part:
//   if (form.exec() == QDialog::Accepted && form.changed()) {
//       port.setBaudRate(form.chosenBaud()); port.setComNumber(form.chosenPort()); ...
//   }
// and afterwards the status lights are attached to the port again.
//
// "Available Comports" offers COM1 .. COM8: a port portAvailable answers false for (missing, or
// held by another program or window) is disabled, except the window's own current port, which
// the window itself holds open. "Baud Rate" offers 300 .. 57600 ("56k"). The current port and
// rate are chosen at open; a current rate or port that is not offered leaves its group without a
// choice.
class TComportSettingsForm : public QDialog {
    Q_OBJECT

public:
    // True when COM number n can be opened now (see TComPort::ComportAvailable).
    using TPortAvailable = std::function<bool(int comNumber)>;

    // The offered ports and rates, in the order shown.
    static constexpr int kPortCount = 8;
    static constexpr int kRates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600};

    // An empty portAvailable asks the port layer (TComPort::ComportAvailable), which opens and
    // releases each device once.
    TComportSettingsForm(int currentPort, int currentBaud, TPortAvailable portAvailable,
                         QWidget* parent = nullptr);

    // The chosen port and rate; the current ones where the group has no choice.
    int chosenPort() const;
    int chosenBaud() const;
    // True when the chosen port or rate differs from the current one.
    bool changed() const;

    int currentPort() const { return currentPort_; }
    int currentBaud() const { return currentBaud_; }

    // Chooses a port or rate as a click on its button would; false (and nothing chosen) when it
    // is not offered or its button is disabled.
    bool choosePort(int comNumber);
    bool chooseBaud(int baud);

private:
    int currentPort_;
    int currentBaud_;
    QButtonGroup* ports_ = nullptr;
    QButtonGroup* rates_ = nullptr;
};

} // namespace vnt::andover
