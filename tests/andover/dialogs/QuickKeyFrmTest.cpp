/*
 * Tests the keystroke reference dialog TQuickKeyFrm and the two helpers behind its VT-220 page,
 * Vt220Keystrokes and ReadableBytes. The tests find widgets by object name (PageControl,
 * KeypadNote, OkBtn, Vt220Keys), so the form must keep those names. tabsListing searches every
 * tab's key column, which lets one test require each key to appear on exactly one tab. The VT-220
 * test builds the rows from a key map, then changes the map and checks that the form's table
 * follows it. ReadableBytes produces the printable byte text shown in the Sends column.
 */
#include "QuickKeyFrm.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <gtest/gtest.h>

using namespace vnt::andover;

namespace {

// Returns nullptr when the form has no child of that name, and tabsListing dereferences the result
// without checking.
QTabWidget* pages(QWidget* form) {
    return form->findChild<QTabWidget*>(QStringLiteral("PageControl"));
}

// The tabs (by index) whose key column holds `key`, one entry per line.
std::vector<int> tabsListing(QWidget* form, const QString& key) {
    std::vector<int> found;
    QTabWidget* tabs = pages(form);
    for (int t = 0; t < tabs->count(); ++t) {
        // Rows are read from column 0 of tables nested anywhere inside the page. A key on two rows
        // of one tab pushes the same index twice, and the caller's size check catches that.
        for (const QTableWidget* table : tabs->widget(t)->findChildren<QTableWidget*>()) {
            for (int r = 0; r < table->rowCount(); ++r) {
                const QTableWidgetItem* item = table->item(r, 0);
                if (item != nullptr && item->text() == key) {
                    found.push_back(t);
                }
            }
        }
        // findChildren returns only descendants, so a page that is itself a table is checked here.
        // Without this branch, its keys would not be found.
        if (auto* table = qobject_cast<QTableWidget*>(tabs->widget(t))) {
            for (int r = 0; r < table->rowCount(); ++r) {
                const QTableWidgetItem* item = table->item(r, 0);
                if (item != nullptr && item->text() == key) {
                    found.push_back(t);
                }
            }
        }
    }
    return found;
}

// Width and height are lower bounds, so a larger layout still passes; the tab texts keep their &
// mnemonic markers.
TEST(QuickKeyFrm, TabsTextsAndOk) {
    TQuickKeyFrm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Keystroke Reference"));
    EXPECT_GE(form.width(), 525);
    EXPECT_GE(form.height(), 340);
    QTabWidget* tabs = pages(&form);
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("&Terminal"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("&Program"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("&VT-220"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    auto* note = tabs->widget(0)->findChild<QLabel*>(QStringLiteral("KeypadNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(
        note->text().contains(QStringLiteral("numeric keypad can insert extra characters")));
    // Nothing in it can be edited.
    for (const QTableWidget* table : form.findChildren<QTableWidget*>()) {
        EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
    // The dialog is opened first so that hiding it after the OK click is a real change of
    // visibility.
    form.open();
    auto* ok = form.findChild<QPushButton*>(QStringLiteral("OkBtn"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

TEST(QuickKeyFrm, EveryKeyIsListedOnceWhereItIsHandled) {
    // Tab indexes follow the order checked above: 0 Terminal, 1 Program, 2 VT-220. Key texts must
    // match a row's text exactly, combined entries included.
    const struct {
        const char* key;
        int tab;
    } cases[] = {
        // clang-format off
        // Capture and printer log: the site window's shortcuts, not a second terminal key.
        {"Alt+R", 1}, {"Alt+P", 1},
        {"Alt+M", 1}, {"Alt+O", 1}, {"Alt+Q", 1}, {"Alt+C", 1}, {"Alt+D", 1}, {"Alt+X", 1},
        {"Alt+T", 1}, {"Alt+S", 1}, {"Alt+E", 1}, {"Alt+V", 1}, {"Alt+N", 1}, {"Alt+L", 1},
        {"Alt+I", 1}, {"Alt+B", 1},
        {"Alt+1 .. Alt+9, Alt+0", 0}, {"Ctrl+1, Ctrl+2, Ctrl+3", 0}, {"Ctrl+4", 0},
        {"Alt+Up", 0}, {"Alt+Right", 0}, {"Alt+Delete", 0}, {"Alt+End", 0},
        {"Ctrl+Home", 0}, {"Ctrl+V, Shift+Insert", 0}, {"Ctrl+C", 0},
        {"Home", 2}, {"F1", 2}, {"Page Down", 2},
        // clang-format on
    };
    TQuickKeyFrm form;
    for (const auto& c : cases) {
        const std::vector<int> found = tabsListing(&form, QString::fromLatin1(c.key));
        // ASSERT stops the case before front() could be read on an empty result; streaming c.key
        // names the failing key.
        ASSERT_EQ(found.size(), 1u) << c.key;
        EXPECT_EQ(found.front(), c.tab) << c.key;
    }
}

TEST(QuickKeyFrm, Vt220TabFollowsTheKeyMap) {
    const struct {
        const char* pcKey;
        const char* vt220Key;
        const char* macro;
        const char* sends;
    } defaults[] = {
        {"Up Arrow", "Cursor Up", "[UP]", "ESC [A"},
        {"Home", "Find", "[HOME]", "ESC [1~"},
        {"Insert", "Insert Here", "[INS]", "ESC [2~"},
        {"Delete", "Remove", "[DEL]", "ESC [3~"},
        {"End", "Select", "[END]", "ESC [4~"},
        {"Page Up", "Prev Screen", "[PGUP]", "ESC [5~"},
        {"F1", "PF1", "[F1]", "ESC OP"},
        {"F5", "F5", "[F5]", "ESC [15~"},
        {"F10", "F10", "[F10]", "ESC [21~"},
        {"Backspace", "Backspace", "[BS]", "^H"},
        {"Enter", "Return", "[ENTER]", "^M"},
    };
    // The default VT-220 map gives 23 rows, and each sampled default row is checked field by
    // field.
    const std::vector<TVt220KeyLine> lines = Vt220Keystrokes(TTerminalKeyMap::Vt220());
    EXPECT_EQ(lines.size(), 23u);
    for (const auto& d : defaults) {
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const TVt220KeyLine& l) {
            return l.PcKey == QString::fromLatin1(d.pcKey);
        });
        ASSERT_NE(it, lines.end()) << d.pcKey;
        EXPECT_EQ(it->Vt220Key, QString::fromLatin1(d.vt220Key)) << d.pcKey;
        EXPECT_EQ(it->MacroName, QString::fromLatin1(d.macro)) << d.pcKey;
        EXPECT_EQ(it->Sends, QString::fromLatin1(d.sends)) << d.pcKey;
    }

    // A key given another sequence shows it; a key made silent is left out; an empty map (AC256)
    // lists nothing.
    TTerminalKeyMap changed = TTerminalKeyMap::Vt220();
    // F2 is given the single byte 0x05, which the table must show as ^E, and F3 is given empty
    // bytes, which removes it from the list.
    ASSERT_TRUE(changed.Set(Qt::Key_F2, false, false, QByteArray("\x05", 1)));
    ASSERT_TRUE(changed.Set(Qt::Key_F3, false, false, QByteArray()));
    TQuickKeyFrm form(changed);
    auto* table = form.findChild<QTableWidget*>(QStringLiteral("Vt220Keys"));
    ASSERT_NE(table, nullptr);
    // 23 default rows minus the silenced F3 gives 22.
    EXPECT_EQ(table->rowCount(), 22);
    bool sawF2 = false;
    for (int r = 0; r < table->rowCount(); ++r) {
        EXPECT_NE(table->item(r, 0)->text(), QStringLiteral("F3"));
        if (table->item(r, 0)->text() == QStringLiteral("F2")) {
            sawF2 = true;
            // Column 0 holds the PC key and column 3 holds the sent bytes.
            EXPECT_EQ(table->item(r, 3)->text(), QStringLiteral("^E"));
        }
    }
    EXPECT_TRUE(sawF2);
    // A cleared map yields no rows at all.
    EXPECT_TRUE(Vt220Keystrokes(TTerminalKeyMap::Cleared()).empty());
}

// The cases show the expected forms: an empty input gives an empty text, ESC and caret letters for
// control bytes, DEL for 0x7f, # plus hex for a byte above 0x7f, and single spaces between the
// parts.
TEST(QuickKeyFrm, ReadableBytes) {
    const struct {
        const char* name;
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {"empty", QByteArray(), ""},
        {"csi", QByteArray("\x1b[15~"), "ESC [15~"},
        {"two_escapes", QByteArray("\x1b\x1bOP"), "ESC ESC OP"},
        {"control", QByteArray("\x01\x7f"), "^A DEL"},
        {"high_byte", QByteArray("A\xe9"), "A #E9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadableBytes(c.bytes), QString::fromLatin1(c.text)) << c.name;
    }
}

} // namespace
