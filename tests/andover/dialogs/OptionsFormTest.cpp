/*
 * Tests the Options dialog, which edits a TAndoverOptions it is given, lists the installed
 * printers and pushes each look change through a callback taking a TTermProps. The colour and font
 * pickers are replaced through setColorPicker and setFontPicker with fakes that record their
 * arguments and return the fixture's pickColor or pickFont, where nullopt acts as a cancelled
 * picker. A picked look is written into the options and applied at once, so Cancel after such a
 * change must write the old look back and apply it again. addTelnetTab adds a third tab that edits
 * a TTelnetServerSettings, which takes the password only as a hash.
 */
#include "OptionsForm.h"

#include "DialogDriving.h"
#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace vnt;
using namespace vnt::andover;
using vnt::andover::test::QuestionAnswerer;

namespace {

// The fixture configures the middle printer, so the combo starts on index 1. The "printer" case
// selects index 2, "PDF".
const QStringList kPrinters = {QStringLiteral("Office Laser"), QStringLiteral("Plant Room Dot"),
                               QStringLiteral("PDF")};

// The colour and font the fake pickers hand back, and the look they turn into.
const QColor kPickedColor(0x12, 0x34, 0x56);
// Options store a colour as an int with red in the low byte and blue in the third byte, so red
// 0x12, green 0x34 and blue 0x56 become 0x563412.
constexpr int kPickedColorValue = 0x563412;
// OK splits this font into Font (the family), FontSize 11, FontBold and FontItalic.
QFont pickedFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPointSize(11);
    font.setBold(true);
    font.setItalic(true);
    return font;
}

class OptionsFormTest : public ::testing::Test {
protected:
    // The starting foreground 0x00FF00 is what the colour picker later receives as QColor(0, 255,
    // 0). before keeps these values so each case can reset options.
    void SetUp() override {
        SetDialogsEnabled(true);
        options.TermProps.ForeColor = 0x00FF00;
        options.TermProps.BackColor = 0x000080;
        options.TermProps.BorderColor = 0x404040;
        options.Printer.MainPrinter = QStringLiteral("Plant Room Dot");
        options.Printer.EjectPage = true;
        before = options;
    }
    void TearDown() override { SetDialogsEnabled(true); }

    // Every look the dialog applies is appended to applied, so tests can count the pushes and
    // compare the last one. The fake pickers read pickColor and pickFont through this when
    // clicked, so a test can change them before building the form.
    std::unique_ptr<TOptionsForm> makeForm(const QStringList& printers = kPrinters) {
        auto form = std::make_unique<TOptionsForm>(
            options, printers, [this](const TTermProps& look) { applied.push_back(look); });
        form->setColorPicker([this](const QColor& current, const QString& title) {
            pickerTitles << title;
            pickerCurrent.push_back(current);
            return pickColor;
        });
        form->setFontPicker([this](const QFont&) { return pickFont; });
        return form;
    }

    // A missing widget is recorded as a failure under its name but still returns null, so callers
    // assert before using it.
    template <typename T> static T* child(QWidget* form, const char* name) {
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    static void click(QWidget* form, const char* name) {
        auto* button = child<QPushButton>(form, name);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    TAndoverOptions options;
    TAndoverOptions before;
    std::vector<TTermProps> applied;
    QStringList pickerTitles;
    std::vector<QColor> pickerCurrent;
    std::optional<QColor> pickColor = kPickedColor;
    std::optional<QFont> pickFont = pickedFont();
};

// The conversion works both ways, so every case is checked in both directions: 0x0000FF is red and
// 0xFF0000 is blue.
TEST(OptionsColors, ConvertBetweenOptionsAndQColor) {
    const struct {
        const char* name;
        int value;
        QColor color;
    } cases[] = {
        {"black", 0x000000, QColor(0, 0, 0)},
        {"red_is_low_byte", 0x0000FF, QColor(255, 0, 0)},
        {"green", 0x00FF00, QColor(0, 255, 0)},
        {"blue_is_high_byte", 0xFF0000, QColor(0, 0, 255)},
        {"silver", 0xC0C0C0, QColor(0xC0, 0xC0, 0xC0)},
        {"mixed", 0x563412, QColor(0x12, 0x34, 0x56)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ColorFromOptions(c.value), c.color);
        EXPECT_EQ(ColorToOptions(c.color), c.value);
    }
    // Bits above the three colour bytes (a value edited by hand) do not spoil the colour.
    EXPECT_EQ(ColorFromOptions(static_cast<int>(0xFF0000FFu)), QColor(255, 0, 0));
}

// The Terminal tab is current at open. Width and height are checked only as lower bounds.
TEST_F(OptionsFormTest, OpensOnTheTerminalTabWithItsTextsAndSize) {
    auto form = makeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Options"));
    auto* pages = child<QTabWidget>(form.get(), "PageControl");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Terminal"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("Printer"));
    EXPECT_EQ(pages->currentIndex(), 0);
    const struct {
        const char* name;
        const char* text;
    } buttons[] = {{"ForeColorBtn", "Foreground Color"},
                   {"BackColorBtn", "Background Color"},
                   {"BorderColorBtn", "Border Color"},
                   {"FontBtn", "Change Font..."},
                   {"OkBtn", "OK"},
                   {"CancelBtn", "Cancel"}};
    for (const auto& b : buttons) {
        auto* button = child<QPushButton>(form.get(), b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromLatin1(b.text));
    }
    auto* eject = child<QCheckBox>(form.get(), "EjectPageChk");
    ASSERT_NE(eject, nullptr);
    EXPECT_EQ(eject->text(), QStringLiteral("Eject page after printing"));
    EXPECT_TRUE(eject->isChecked());
    EXPECT_GE(form->width(), 343);
    EXPECT_GE(form->height(), 308);
    EXPECT_FALSE(form->changed());
}

// The combo lists every printer it is given. A configured printer that is missing or empty, or an
// empty list, leaves currentIndex at -1, and preselecting alone does not set changed.
TEST_F(OptionsFormTest, PrinterListShowsTheConfiguredPrinterWhenPresent) {
    const struct {
        const char* name;
        QString configured;
        QStringList printers;
        int index;
    } cases[] = {
        {"present", QStringLiteral("Plant Room Dot"), kPrinters, 1},
        {"first", QStringLiteral("Office Laser"), kPrinters, 0},
        {"missing", QStringLiteral("Gone Printer"), kPrinters, -1},
        {"none_configured", QString(), kPrinters, -1},
        {"no_printers", QStringLiteral("Office Laser"), {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options.Printer.MainPrinter = c.configured;
        auto form = makeForm(c.printers);
        auto* combo = child<QComboBox>(form.get(), "PrinterCmb");
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->count(), c.printers.size());
        EXPECT_EQ(combo->currentIndex(), c.index);
        EXPECT_FALSE(form->changed());
    }
}

// One operator action on the dialog and what OK must have copied into the options.
struct ControlCase {
    const char* name;
    // Performs one operator action on a freshly shown form.
    std::function<void(QWidget*)> act;
    // Edits a copy of before into what OK must have stored for that action.
    std::function<void(TAndoverOptions&)> expect; // applied to a copy of the options at open
};

// Each action alone must set changed, and after OK it must alter only its own field. Main is
// compared too, so no control spills into it. A final pass applies all six actions in one session
// and accumulates their expectations.
TEST_F(OptionsFormTest, OkCopiesEveryControl) {
    const std::vector<ControlCase> cases = {
        {"foreground", [](QWidget* f) { click(f, "ForeColorBtn"); },
         [](TAndoverOptions& o) { o.TermProps.ForeColor = kPickedColorValue; }},
        {"background", [](QWidget* f) { click(f, "BackColorBtn"); },
         [](TAndoverOptions& o) { o.TermProps.BackColor = kPickedColorValue; }},
        {"border", [](QWidget* f) { click(f, "BorderColorBtn"); },
         [](TAndoverOptions& o) { o.TermProps.BorderColor = kPickedColorValue; }},
        {"font", [](QWidget* f) { click(f, "FontBtn"); },
         [](TAndoverOptions& o) {
             // Only the family is stored as the font name; size, bold and italic go to their own
             // fields.
             o.TermProps.Font = pickedFont().family();
             o.TermProps.FontSize = 11;
             o.TermProps.FontBold = true;
             o.TermProps.FontItalic = true;
         }},
        {"printer", [](QWidget* f) { child<QComboBox>(f, "PrinterCmb")->setCurrentIndex(2); },
         [](TAndoverOptions& o) { o.Printer.MainPrinter = QStringLiteral("PDF"); }},
        {"eject",
         [](QWidget* f) { QTest::mouseClick(child<QCheckBox>(f, "EjectPageChk"), Qt::LeftButton); },
         [](TAndoverOptions& o) { o.Printer.EjectPage = false; }},
    };
    // Each control alone, then all of them in one session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options = before;
        auto form = makeForm();
        form->show();
        c.act(form.get());
        EXPECT_TRUE(form->changed());
        form->accept();
        EXPECT_EQ(form->result(), QDialog::Accepted);
        TAndoverOptions expected = before;
        c.expect(expected);
        EXPECT_EQ(options.TermProps, expected.TermProps);
        EXPECT_EQ(options.Printer, expected.Printer);
        EXPECT_EQ(options.Main, expected.Main);
    }
    // All actions in one form, to show they do not overwrite one another on OK.
    options = before;
    auto form = makeForm();
    form->show();
    TAndoverOptions expected = before;
    for (const auto& c : cases) {
        c.act(form.get());
        c.expect(expected);
    }
    form->accept();
    EXPECT_EQ(options.TermProps, expected.TermProps);
    EXPECT_EQ(options.Printer, expected.Printer);
}

// A configured printer that is not in the list leaves the combo with nothing selected. OK after an
// unrelated change still keeps "Gone Printer" instead of storing an empty name.
TEST_F(OptionsFormTest, OkKeepsAConfiguredPrinterThatIsNotInstalledToday) {
    options.Printer.MainPrinter = QStringLiteral("Gone Printer");
    auto form = makeForm();
    form->show();
    QTest::mouseClick(child<QCheckBox>(form.get(), "EjectPageChk"), Qt::LeftButton);
    form->accept();
    EXPECT_EQ(options.Printer.MainPrinter, QStringLiteral("Gone Printer"));
    EXPECT_FALSE(options.Printer.EjectPage);
}

TEST_F(OptionsFormTest, EachLookChangeIsAppliedAtOnce) {
    auto form = makeForm();
    form->show();
    click(form.get(), "ForeColorBtn");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied.back().ForeColor, kPickedColorValue);
    EXPECT_EQ(options.TermProps.ForeColor, kPickedColorValue);
    // The picker starts from the colour in force and is titled by its button.
    ASSERT_EQ(pickerCurrent.size(), 1u);
    // The picker starts from the colour in force: ForeColor 0x00FF00 converts to QColor(0, 255,
    // 0). Its title is the button's caption.
    EXPECT_EQ(pickerCurrent.back(), QColor(0, 255, 0));
    EXPECT_EQ(pickerTitles.back(), QStringLiteral("Foreground Color"));
    click(form.get(), "FontBtn");
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied.back().FontSize, 11);
    EXPECT_EQ(applied.back().ForeColor, kPickedColorValue);
    EXPECT_EQ(applied.back(), options.TermProps);
}

// Pickers returning nullopt leave the options untouched, call apply nothing and do not set
// changed.
TEST_F(OptionsFormTest, CancelledPickersChangeNothing) {
    pickColor.reset();
    pickFont.reset();
    auto form = makeForm();
    form->show();
    for (const char* name : {"ForeColorBtn", "BackColorBtn", "BorderColorBtn", "FontBtn"}) {
        click(form.get(), name);
    }
    EXPECT_FALSE(form->changed());
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(options.TermProps, before.TermProps);
}

// Each case changes one look item and then the background, so apply runs twice. Cancel answered
// Yes writes the opening look back into options and applies it a third time. The restored look
// keeps Width 700, set while the dialog was open, so Cancel does not overwrite Width.
TEST_F(OptionsFormTest, CancelAfterALookChangePutsTheOldLookBackEverywhere) {
    const struct {
        const char* name;
        const char* button;
    } cases[] = {{"font", "FontBtn"},
                 {"foreground", "ForeColorBtn"},
                 {"background", "BackColorBtn"},
                 {"border", "BorderColorBtn"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options = before;
        applied.clear();
        QuestionAnswerer yes(QStringLiteral("&Yes"));
        auto form = makeForm();
        form->open();
        click(form.get(), c.button);
        click(form.get(), "BackColorBtn");
        ASSERT_EQ(applied.size(), 2u);
        EXPECT_NE(options.TermProps, before.TermProps);
        // A site window resized meanwhile stored the size of the next window: not undone.
        options.TermProps.Width = 700;
        click(form.get(), "CancelBtn");
        EXPECT_EQ(yes.asked, 1);
        EXPECT_EQ(yes.lastText, QStringLiteral("Cancel Changes...Are You Sure?"));
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Rejected);
        TTermProps expected = before.TermProps;
        expected.Width = 700;
        EXPECT_EQ(options.TermProps, expected);
        ASSERT_EQ(applied.size(), 3u);
        EXPECT_EQ(applied.back(), expected);
        EXPECT_EQ(options.Printer, before.Printer);
    }
}

// With dialogs on, the box appears and is answered No. With dialogs off, the question answers No
// without a box, so the answerer counts nothing. Either way the dialog stays open with the picked
// colour applied once, and OK then accepts it.
TEST_F(OptionsFormTest, CancelAnsweredNoKeepsTheDialogOpenAndTheChanges) {
    const struct {
        const char* name;
        bool dialogsOn; // off: the question answers No without showing
    } cases[] = {{"answered_no", true}, {"dialogs_switched_off", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options = before;
        applied.clear();
        QuestionAnswerer no(QStringLiteral("&No"));
        SetDialogsEnabled(c.dialogsOn);
        auto form = makeForm();
        form->open();
        click(form.get(), "ForeColorBtn");
        // Escape goes through the same cancel path as the Cancel button.
        QTest::keyClick(form.get(), Qt::Key_Escape);
        EXPECT_EQ(no.asked, c.dialogsOn ? 1 : 0);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(options.TermProps.ForeColor, kPickedColorValue);
        EXPECT_EQ(applied.size(), 1u);
        // OK still takes what was changed.
        click(form.get(), "OkBtn");
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_EQ(options.TermProps.ForeColor, kPickedColorValue);
        // Turns dialogs back on before the next case, which builds its own answerer.
        SetDialogsEnabled(true);
    }
}

// Without a change, Cancel closes at once: no question, no apply, and the options stay as they
// were.
TEST_F(OptionsFormTest, CancelWithoutChangesClosesWithoutAsking) {
    QuestionAnswerer no(QStringLiteral("&No"));
    auto form = makeForm();
    form->open();
    click(form.get(), "CancelBtn");
    EXPECT_EQ(no.asked, 0);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(options.TermProps, before.TermProps);
    EXPECT_EQ(options.Printer, before.Printer);
}

// --- Telnet Server tab ----------------------------------------------------------------------

class OptionsTelnetTab : public OptionsFormTest {
protected:
    // Telnet starts disabled on port "23" with the hash of "old one" stored; telnetBefore keeps a
    // copy to reset each case and to compare against.
    void SetUp() override {
        OptionsFormTest::SetUp();
        telnet.Enabled = false;
        telnet.TelnetPort = QStringLiteral("23");
        telnet.TelnetPassword = HashTelnetPassword(QStringLiteral("old one"));
        telnetBefore = telnet;
    }
    // The telnet tab is added after construction, as the third tab. clientConnected disables its
    // controls.
    std::unique_ptr<TOptionsForm> makeTelnetForm(bool clientConnected = false) {
        auto form = makeForm();
        form->addTelnetTab(telnet, clientConnected);
        return form;
    }
    // selectAll first, so the typed text replaces the field's contents rather than adding to them.
    static void typeInto(QWidget* form, const char* name, const QString& text) {
        auto* edit = child<QLineEdit>(form, name);
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    TTelnetServerSettings telnet;
    TTelnetServerSettings telnetBefore;
};

// The password field starts empty even though a hash is stored, and it masks what is typed.
TEST_F(OptionsTelnetTab, FollowsPrinterAndNeverShowsThePassword) {
    auto form = makeTelnetForm();
    auto* pages = child<QTabWidget>(form.get(), "PageControl");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(2), QStringLiteral("Telnet Server"));
    EXPECT_EQ(pages->currentIndex(), 0);
    auto* enabled = child<QCheckBox>(form.get(), "TelnetEnabledChk");
    auto* port = child<QLineEdit>(form.get(), "TelnetPortEdt");
    auto* password = child<QLineEdit>(form.get(), "TelnetPasswordEdt");
    ASSERT_TRUE(enabled && port && password);
    EXPECT_EQ(enabled->text(), QStringLiteral("Server Enabled"));
    EXPECT_FALSE(enabled->isChecked());
    EXPECT_EQ(port->text(), QStringLiteral("23"));
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The labels of the form rows.
    QStringList labels;
    for (auto* label : pages->widget(2)->findChildren<QLabel*>()) {
        labels << label->text();
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("Telnet Port")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Telnet Password")));
    EXPECT_FALSE(form->changed());
}

// Every case ticks Enabled and types port 2323. With no password typed, the stored hash stays. A
// typed password is stored as a hash that matches it but does not contain it. Remove clears the
// password even when one was typed.
TEST_F(OptionsTelnetTab, OkTakesTheControlsAndStoresOnlyTheHash) {
    const struct {
        const char* name;
        const char* typed;  // into the password field, nullptr: untouched
        bool remove;        // "Remove Password" ticked
        const char* result; // the password that matches afterwards, "" none, nullptr unchanged
    } cases[] = {
        {"emptyFieldKeepsThePassword", nullptr, false, nullptr},
        {"newPassword", "n3w secret", false, "n3w secret"},
        {"removed", nullptr, true, ""},
        {"removeWinsOverTyped", "typed", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        telnet = telnetBefore;
        auto form = makeTelnetForm();
        form->open();
        child<QTabWidget>(form.get(), "PageControl")->setCurrentIndex(2);
        child<QCheckBox>(form.get(), "TelnetEnabledChk")->click();
        typeInto(form.get(), "TelnetPortEdt", QStringLiteral("2323"));
        if (c.typed != nullptr) {
            typeInto(form.get(), "TelnetPasswordEdt", QString::fromLatin1(c.typed));
        }
        if (c.remove) {
            child<QCheckBox>(form.get(), "TelnetRemovePasswordChk")->setChecked(true);
        }
        EXPECT_TRUE(form->changed());
        click(form.get(), "OkBtn");
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_TRUE(telnet.Enabled);
        EXPECT_EQ(telnet.TelnetPort, QStringLiteral("2323"));
        // A null result means the password is unchanged, an empty one means it was removed, and
        // anything else is the new plain password to match against the stored hash.
        if (c.result == nullptr) {
            EXPECT_EQ(telnet.TelnetPassword, telnetBefore.TelnetPassword);
        } else if (*c.result == '\0') {
            EXPECT_TRUE(telnet.TelnetPassword.isEmpty());
        } else {
            // The stored value must be in hashed form, not the typed text.
            EXPECT_TRUE(IsHashedTelnetPassword(telnet.TelnetPassword))
                << telnet.TelnetPassword.toStdString();
            EXPECT_FALSE(telnet.TelnetPassword.contains(QString::fromLatin1(c.result)));
            EXPECT_TRUE(TelnetPasswordMatches(telnet.TelnetPassword, c.result));
        }
        // The typed text does not stay in the dialog.
        EXPECT_TRUE(child<QLineEdit>(form.get(), "TelnetPasswordEdt")->text().isEmpty());
    }
}

// Cancel answered Yes discards the Enabled tick and the typed password, leaving the settings
// exactly as they were.
TEST_F(OptionsTelnetTab, CancelLeavesTheTelnetSettingsAlone) {
    QuestionAnswerer yes(QStringLiteral("&Yes"));
    auto form = makeTelnetForm();
    form->open();
    child<QTabWidget>(form.get(), "PageControl")->setCurrentIndex(2);
    child<QCheckBox>(form.get(), "TelnetEnabledChk")->click();
    typeInto(form.get(), "TelnetPasswordEdt", QStringLiteral("not taken"));
    click(form.get(), "CancelBtn");
    EXPECT_EQ(yes.asked, 1);
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(telnet, telnetBefore);
}

// While a client is connected, all four telnet controls are disabled, and OK after an unrelated
// change leaves the telnet settings equal to before. setTelnetClientConnected(false) on an open
// form enables them again.
TEST_F(OptionsTelnetTab, DisabledWhileAClientIsConnected) {
    auto form = makeTelnetForm(true);
    form->open();
    for (const char* name : {"TelnetEnabledChk", "TelnetRemovePasswordChk"}) {
        EXPECT_FALSE(child<QWidget>(form.get(), name)->isEnabled()) << name;
    }
    for (const char* name : {"TelnetPortEdt", "TelnetPasswordEdt"}) {
        EXPECT_FALSE(child<QWidget>(form.get(), name)->isEnabled()) << name;
    }
    // A change elsewhere and OK: the telnet settings stay as they are.
    auto* eject = child<QCheckBox>(form.get(), "EjectPageChk");
    eject->setChecked(!eject->isChecked());
    click(form.get(), "OkBtn");
    // changed reports the eject change, even though the telnet settings were not written.
    EXPECT_TRUE(form->changed());
    EXPECT_EQ(telnet, telnetBefore);
    // The client left while the dialog was open: the controls come back.
    auto again = makeTelnetForm(true);
    again->setTelnetClientConnected(false);
    EXPECT_TRUE(child<QWidget>(again.get(), "TelnetEnabledChk")->isEnabled());
    EXPECT_TRUE(child<QWidget>(again.get(), "TelnetPasswordEdt")->isEnabled());
}

} // namespace
