/*
 * Checks the COM port and baud rate dialog through its child widgets, found by object name, and
 * through its public queries chosenPort, chosenBaud and changed. Each form is built from a current
 * port, a current rate and a callback that answers whether a COM number is free. Most tests keep
 * their cases in a table and loop over it under SCOPED_TRACE, so a failure names its case. The
 * preselection tests look only at the freshly built form; ChoicesAndChanged drives choosePort and
 * chooseBaud; the last test clicks the widgets and OK as an operator would.
 */
#include "ComportSettingsForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <set>

using namespace vnt::andover;

namespace {

// Finds the radio button for COM n by its object name "ComBtn<n>". It returns null when the form
// has no such child, and TextsAndSize relies on that to show that COM9 does not exist.
QRadioButton* portButton(QWidget* form, int n) {
    return form->findChild<QRadioButton*>(QStringLiteral("ComBtn%1").arg(n));
}

// The rate buttons are named after the numeric baud, not their caption, so 57600 is found as
// "BaudBtn57600" even though it reads "56k".
QRadioButton* rateButton(QWidget* form, int baud) {
    return form->findChild<QRadioButton*>(QStringLiteral("BaudBtn%1").arg(baud));
}

// The lambda captures the set by value, so the callback stays valid after the temporary set passed
// in is gone.
TComportSettingsForm::TPortAvailable availableOnly(std::set<int> ports) {
    return [ports](int n) { return ports.count(n) > 0; };
}

TEST(ComportSettingsForm, TextsAndSize) {
    TComportSettingsForm form(1, 9600, availableOnly({1, 2}));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Comport Settings"));
    // Sizes are checked only as minimums, so a larger layout still passes.
    EXPECT_GE(form.width(), 288);
    EXPECT_GE(form.height(), 246);
    auto* note = form.findChild<QLabel*>(QStringLiteral("NoteLbl"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Changes made to these settings are temporary. Change "
                                           "the settings in the Site database to make them "
                                           "permanent."));
    auto* ports = form.findChild<QGroupBox*>(QStringLiteral("ComportGroup"));
    auto* rates = form.findChild<QGroupBox*>(QStringLiteral("BaudGroup"));
    ASSERT_NE(ports, nullptr);
    ASSERT_NE(rates, nullptr);
    EXPECT_EQ(ports->title(), QStringLiteral("Available Comports"));
    EXPECT_EQ(rates->title(), QStringLiteral("Baud Rate"));
    for (int n = 1; n <= 8; ++n) {
        ASSERT_NE(portButton(&form, n), nullptr);
        EXPECT_EQ(portButton(&form, n)->text(), QStringLiteral("COM%1").arg(n));
    }
    EXPECT_EQ(portButton(&form, 9), nullptr);
    // From 19200 upward the captions are shortened, while the object names still carry the full
    // rate.
    const struct {
        int baud;
        const char* caption;
    } captions[] = {{300, "300"},   {1200, "1200"},   {2400, "2400"},   {4800, "4800"},
                    {9600, "9600"}, {19200, "19.2k"}, {38400, "38.4k"}, {57600, "56k"}};
    for (const auto& c : captions) {
        ASSERT_NE(rateButton(&form, c.baud), nullptr) << c.baud;
        EXPECT_EQ(rateButton(&form, c.baud)->text(), QString::fromLatin1(c.caption));
    }
}

// A port is enabled when it is free or is the current one, because the window itself holds the
// current port and the probe reports it as busy. For example, current 3 with {1, 2} free enables
// COM1 to COM3 and checks COM3. A current port outside 1..8 (12) or 0 checks no button, and
// chosenPort still reports it.
TEST(ComportSettingsForm, PortsPreselectionAndDisabledPorts) {
    const struct {
        const char* name;
        int current;
        std::set<int> available;
        std::set<int> enabled;
        int checked; // 0: none
    } cases[] = {
        {"current_held_by_the_window", 3, {1, 2}, {1, 2, 3}, 3},
        {"current_also_free", 2, {1, 2, 4}, {1, 2, 4}, 2},
        {"nothing_else_free", 8, {}, {8}, 8},
        {"everything_free", 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 1},
        {"current_beyond_the_list", 12, {5}, {5}, 0},
        {"no_current_port", 0, {1, 7}, {1, 7}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Records every COM number the form asks about, so the range check below can inspect them.
        std::set<int> asked;
        TComportSettingsForm form(c.current, 9600, [&](int n) {
            asked.insert(n);
            return c.available.count(n) > 0;
        });
        for (int n = 1; n <= 8; ++n) {
            EXPECT_EQ(portButton(&form, n)->isEnabled(), c.enabled.count(n) > 0) << "COM" << n;
            EXPECT_EQ(portButton(&form, n)->isChecked(), n == c.checked) << "COM" << n;
        }
        // Nothing outside COM1..COM8 is probed.
        EXPECT_TRUE(asked.empty() || (*asked.begin() >= 1 && *asked.rbegin() <= 8));
        // chosenPort reports the port the form was given even when no button is checked, as in the
        // 12 and 0 cases.
        EXPECT_EQ(form.chosenPort(), c.current);
        EXPECT_FALSE(form.changed());
    }
}

// A rate is checked only when it is one of the buttons in kRates. 115200, 14400 and 0 check
// nothing and leave the given rate as the answer.
TEST(ComportSettingsForm, RatePreselection) {
    const struct {
        const char* name;
        int current;
        int checked; // 0: no choice
    } cases[] = {
        {"300", 300, 300},
        {"9600", 9600, 9600},
        {"19200", 19200, 19200},
        {"57600", 57600, 57600},
        {"115200_not_offered", 115200, 0},
        {"odd_rate", 14400, 0},
        {"zero", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TComportSettingsForm form(1, c.current, availableOnly({1}));
        for (const int baud : TComportSettingsForm::kRates) {
            EXPECT_EQ(rateButton(&form, baud)->isChecked(), baud == c.checked) << baud;
        }
        // No choice keeps the current rate.
        EXPECT_EQ(form.chosenBaud(), c.current);
        EXPECT_FALSE(form.changed());
    }
}

// Every case starts on COM2 at 9600 with only COM1 and COM4 free. taken is ANDed with each return
// value, so one refused choice makes it false. COM5 is busy, so choosePort(5) returns false and
// the port stays 2. Choosing the values already in force returns true but leaves changed false.
TEST(ComportSettingsForm, ChoicesAndChanged) {
    const struct {
        const char* name;
        int port; // 0: leave
        int baud; // 0: leave
        bool taken;
        int chosenPort;
        int chosenBaud;
        bool changed;
    } cases[] = {
        {"same_again", 2, 9600, true, 2, 9600, false},
        {"other_free_port", 4, 0, true, 4, 9600, true},
        {"busy_port_refused", 5, 0, false, 2, 9600, false},
        {"other_rate", 0, 57600, true, 2, 57600, true},
        {"rate_not_offered", 0, 115200, false, 2, 9600, false},
        {"both", 1, 1200, true, 1, 1200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TComportSettingsForm form(2, 9600, availableOnly({1, 4}));
        form.show();
        bool taken = true;
        if (c.port != 0) {
            taken = form.choosePort(c.port) && taken;
        }
        if (c.baud != 0) {
            taken = form.chooseBaud(c.baud) && taken;
        }
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(form.chosenPort(), c.chosenPort);
        EXPECT_EQ(form.chosenBaud(), c.chosenBaud);
        EXPECT_EQ(form.changed(), c.changed);
    }
}

// The form starts on COM2 at 2400 with only COM3 free. open() shows it modally without blocking
// the test, unlike exec(). The click on the disabled COM6 leaves COM3 chosen.
TEST(ComportSettingsForm, ClickingAPortAndOk) {
    TComportSettingsForm form(2, 2400, availableOnly({3}));
    form.open();
    QTest::mouseClick(portButton(&form, 3), Qt::LeftButton);
    QTest::mouseClick(rateButton(&form, 19200), Qt::LeftButton);
    // A disabled port does not take the click.
    QTest::mouseClick(portButton(&form, 6), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("OkBtn")), Qt::LeftButton);
    // Accepted shows that the OK click closed the dialog through accept.
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.chosenPort(), 3);
    EXPECT_EQ(form.chosenBaud(), 19200);
    EXPECT_TRUE(form.changed());
}

} // namespace
