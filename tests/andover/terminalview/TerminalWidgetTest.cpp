/*
 * Google Test cases drive a TTerminalWidget bound to a TTerminalScreen through Qt test events, and
 * check what it types, how it lays out and paints the 80-by-25 grid, how it selects and copies
 * text, and when it repaints. The fixture feeds bytes into the screen and then calls Refresh,
 * collects each Typed signal into a list, and grabs the widget as an RGB32 image so pixel checks
 * can compare colours with the look set by useDrawingLook. Rows and columns are 1-based
 * throughout, as cellRect takes them. A second fixture adds a shown window with two QAction
 * shortcuts, so routing between the terminal's KeyFilter, its typing and window actions can be
 * counted.
 */
#include "TerminalWidget.h"

#include "AndoverOptions.h"
#include "TerminalScreen.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vnt::test {
namespace {

using andover::TTerminalKeyMap;
using andover::TTerminalLook;
using andover::TTerminalScreen;
using andover::TTerminalWidget;

// Builds the text a key event carries; Latin-1 keeps each control byte such as 0x01 or 0x7f as one
// character of the same code.
QString S(const char* text) {
    return QString::fromLatin1(text);
}

// Colours of the look the drawing tests use: yellow text on dark blue (0x00BBGGRR).
constexpr int kFore = 0x00FFFF;
// Same layout as kFore: the low byte is red, so 0x400000 puts 0x40 in blue and gives the dark blue
// kBackColour.
constexpr int kBack = 0x400000;
// RGB forms of kFore and kBack, which the pixel checks compare against.
const QColor kForeColour(255, 255, 0);
const QColor kBackColour(0, 0, 64);

// Tolerates the antialiased edges of glyphs: the sum of the three channel differences must stay
// under 60, so (250,250,10) is near yellow (255,255,0) with 5+5+10=20, while the background
// (0,0,64) is far from it.
bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           60;
}

// Pixels of `area` close to `colour`.
int CountNear(const QImage& image, const QRect& area, QColor colour) {
    // Counts at least one near pixel as proof that a glyph was drawn in the cell, without needing
    // to know its shape.
    int count = 0;
    // QRect bottom() and right() are inclusive, hence the <= bounds.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += Near(image.pixelColor(x, y), colour) ? 1 : 0;
        }
    }
    return count;
}

// True when every pixel of `area` is exactly `colour`.
bool OnlyColour(const QImage& image, const QRect& area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Exact comparison via rgb(), with no tolerance, so a single stray glyph pixel fails
            // the check.
            if (image.pixel(x, y) != colour.rgb()) {
                return false;
            }
        }
    }
    return true;
}

// One-pixel-high strip across the cell at row y, used to test underlines, cursor edges and
// horizontal line-drawing strokes.
QRect RowOf(const QRect& cell, int y) {
    return {cell.left(), y, cell.width(), 1};
}

// One-pixel-wide strip down the cell at column x, used for vertical strokes and for the cell's
// left edge.
QRect ColumnOf(const QRect& cell, int x) {
    return {x, cell.top(), 1, cell.height()};
}

// A key press and the bytes it must type (empty: nothing).
struct TKeyCase {
    // Label printed when a case fails.
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // The text the key event carries, as a keyboard layout would deliver it; the widget may ignore
    // it when its map has bytes for the key.
    QString text;
    // An empty value means the case expects no Typed signal at all.
    QByteArray bytes;
};

class TerminalWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Gathers every Typed emission in order, so tests can check both how many signals a key
        // caused and their joined bytes.
        QObject::connect(&widget, &TTerminalWidget::Typed,
                         [this](const QByteArray& bytes) { typed.append(bytes); });
    }

    // Screen changes show only after Refresh, so every test that feeds through here sees the
    // widget in step with the screen.
    void feed(const std::string& bytes) {
        screen.Feed(bytes);
        widget.Refresh();
    }

    // Fixes a 14-point font and the yellow-on-blue colours so the drawing tests can tell glyph
    // pixels from background by exact colour.
    void useDrawingLook() {
        TTerminalLook look;
        look.FontSize = 14;
        look.ForeColor = kFore;
        look.BackColor = kBack;
        widget.SetLook(look);
    }

    // grab() paints the widget offscreen, so drawing tests need no shown window; RGB32 makes
    // pixel() comparable with QColor::rgb().
    QImage image() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Sends a press and release straight to the widget, without focus or a shown window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               const QString& text = {}) {
        QTest::sendKeyEvent(QTest::Click, &widget, key, text, modifiers);
    }

    void runKeyTable(const std::vector<TKeyCase>& cases) {
        for (const TKeyCase& c : cases) {
            // Clearing per case keeps each expectation about that single key; ASSERT_EQ stops the
            // whole table at the first key that typed the wrong number of chunks.
            typed.clear();
            QTest::sendKeyEvent(QTest::Click, &widget, c.key, c.text, c.modifiers);
            if (c.bytes.isEmpty()) {
                // Hex of everything typed is printed so a stray control byte is readable in the
                // failure.
                EXPECT_TRUE(typed.isEmpty())
                    << c.name << ": " << typed.join().toHex().toStdString();
            } else {
                ASSERT_EQ(typed.size(), 1) << c.name;
                EXPECT_EQ(typed.first(), c.bytes)
                    << c.name << ": " << typed.first().toHex().toStdString();
            }
        }
    }

    // A plain QTest mouse move carries no pressed buttons, so the move is built by hand with
    // LeftButton held; otherwise the widget would see a click at the start point instead of a
    // drag.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), widget.mapToGlobal(QPointF(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &move);
        QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, to);
    }

    // Returns the centre pixel of a 1-based cell, which lands inside the cell whatever the font's
    // cell size.
    QPoint centreOf(int row, int column) const { return widget.cellRect(row, column).center(); }

    // Declared before widget, because members are built in declaration order and the widget takes
    // a reference to the screen.
    TTerminalScreen screen;
    TTerminalWidget widget{screen};
    // Every chunk emitted by Typed since the last clear, in order.
    QList<QByteArray> typed;
};

// --- Keys -------------------------------------------------------------------------------------

TEST_F(TerminalWidgetTest, KeysTypeTheBytesOfTheVt220Map) {
    // Each case expects exactly one Typed chunk: cursor, function and editing keys send the fixed
    // sequences listed whatever text they carry, control letters send their control byte, and
    // Latin-1 text goes out as that single byte. Keys with no single Latin-1 byte, Alt and
    // Ctrl+digit combinations and lone modifiers are expected to type nothing.
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const std::vector<TKeyCase> cases = {
        {"Up", Qt::Key_Up, none, {}, "\x1b[A"},
        {"Down", Qt::Key_Down, none, {}, "\x1b[B"},
        {"Right", Qt::Key_Right, none, {}, "\x1b[C"},
        {"Left", Qt::Key_Left, none, {}, "\x1b[D"},
        {"F1 is PF1", Qt::Key_F1, none, {}, "\x1bOP"},
        {"F2 is PF2", Qt::Key_F2, none, {}, "\x1bOQ"},
        {"F3 is PF3", Qt::Key_F3, none, {}, "\x1bOR"},
        {"F4 is PF4", Qt::Key_F4, none, {}, "\x1bOS"},
        {"F5", Qt::Key_F5, none, {}, "\x1b[15~"},
        {"F6", Qt::Key_F6, none, {}, "\x1b[17~"},
        {"F10", Qt::Key_F10, none, {}, "\x1b[21~"},
        {"Ctrl+F1 as F1", Qt::Key_F1, Qt::ControlModifier, {}, "\x1bOP"},
        {"Home", Qt::Key_Home, none, {}, "\x1b[1~"},
        {"Insert", Qt::Key_Insert, none, {}, "\x1b[2~"},
        {"Delete", Qt::Key_Delete, none, S("\x7f"), "\x1b[3~"},
        {"End", Qt::Key_End, none, {}, "\x1b[4~"},
        {"PgUp", Qt::Key_PageUp, none, {}, "\x1b[5~"},
        {"PgDn", Qt::Key_PageDown, none, {}, "\x1b[6~"},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, S("\x01"), "\x01"},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, S("\x03"), "\x03"},
        {"Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, S("\x1a"), "\x1a"},
        {"Ctrl+[ is escape", Qt::Key_BracketLeft, Qt::ControlModifier, S("\x1b"), "\x1b"},
        {"Ctrl+digit is the window's", Qt::Key_5, Qt::ControlModifier, S("5"), ""},
        {"Enter", Qt::Key_Return, none, S("\r"), "\r"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, S("\r"), "\r"},
        {"Backspace", Qt::Key_Backspace, none, S("\x08"), "\x08"},
        {"Tab", Qt::Key_Tab, none, S("\t"), "\t"},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, {}, "\t"},
        {"Escape", Qt::Key_Escape, none, S("\x1b"), "\x1b"},
        {"letter", Qt::Key_A, none, S("a"), "a"},
        {"capital", Qt::Key_A, Qt::ShiftModifier, S("A"), "A"},
        {"digit", Qt::Key_7, none, S("7"), "7"},
        {"space", Qt::Key_Space, none, S(" "), " "},
        {"Latin-1 letter", Qt::Key_Eacute, none, QString(QChar(0xE9)), "\xE9"},
        {"Latin-1 sign", Qt::Key_sterling, Qt::ShiftModifier, QString(QChar(0xA3)), "\xA3"},
        {"composed letter", Qt::Key_unknown, none, QString(QChar(0xFC)), "\xFC"},
        {"unknown key without text", Qt::Key_unknown, none, {}, ""},
        {"euro is no byte", static_cast<Qt::Key>(0x20AC), none, QString(QChar(0x20AC)), ""},
        {"Cyrillic is no byte", static_cast<Qt::Key>(0x0416), none, QString(QChar(0x0436)), ""},
        {"Alt+letter is the window's", Qt::Key_X, Qt::AltModifier, S("x"), ""},
        {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, {}, ""},
    };
    // All of these run against the map the widget starts with, so the table also pins down its
    // default.
    runKeyTable(cases);
}

// A cleared map drops the sequences of special keys, yet Backspace, Enter, Tab and plain letters
// still type the text their events carry.
TEST_F(TerminalWidgetTest, KeysOfAClearedOrChangedMap) {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Cleared() is expected to silence keys that only a map entry gives bytes, such as Up and F1.
    widget.SetKeyMap(TTerminalKeyMap::Cleared());
    runKeyTable({
        {"Up sends nothing", Qt::Key_Up, none, {}, ""},
        {"F1 sends nothing", Qt::Key_F1, none, {}, ""},
        {"Backspace", Qt::Key_Backspace, none, S("\x08"), "\x08"},
        {"Enter", Qt::Key_Return, none, S("\r"), "\r"},
        {"Tab", Qt::Key_Tab, none, S("\t"), "\t"},
        {"letter", Qt::Key_Q, none, S("q"), "q"},
    });

    TTerminalKeyMap map = TTerminalKeyMap::Vt220();
    // The two false arguments are taken as the modifier flags of the entry; Set returns whether
    // the entry was accepted, and an empty QByteArray for F5 makes that key send nothing.
    ASSERT_TRUE(map.Set(Qt::Key_Backspace, false, false, QByteArray("\x7f")));
    ASSERT_TRUE(map.Set(Qt::Key_F5, false, false, QByteArray()));
    widget.SetKeyMap(map);
    // The map's bytes win over the event's text: Backspace carries 0x08 yet types 0x7f, while
    // untouched keys keep their defaults.
    runKeyTable({
        {"Backspace as the map says", Qt::Key_Backspace, none, S("\x08"), "\x7f"},
        {"F5 emptied", Qt::Key_F5, none, {}, ""},
        {"Up kept", Qt::Key_Up, none, {}, "\x1b[A"},
    });
}

TEST_F(TerminalWidgetTest, TheFilterSeesEachKeyOnceAndAKeyItTakesIsNotTyped) {
    int asked = 0;
    // Control and Alt key events are let through uncounted, so asked counts only the keys under
    // test; F1 and Home are claimed by returning true.
    widget.KeyFilter = [&](QKeyEvent* event) {
        if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt) {
            return false;
        }
        ++asked;
        return event->key() == Qt::Key_F1 || event->key() == Qt::Key_Home;
    };
    press(Qt::Key_F1);
    // Exactly one call per press: a filter consulted twice, for example once on override and once
    // on press, would push asked past 1.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(typed.isEmpty());
    // Home is taken even with Control held, so the filter decides before any modifier handling.
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(typed.isEmpty());
    press(Qt::Key_F2);
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(typed.size(), 1);
    // F2 is not taken, so it is typed as its map sequence.
    EXPECT_EQ(typed.first(), QByteArray("\x1bOQ"));
    press(Qt::Key_B, Qt::NoModifier, S("b"));
    EXPECT_EQ(asked, 4);
    // The b typed after the earlier chunk is appended as a second chunk.
    EXPECT_EQ(typed.join(), QByteArray("\x1bOQb"));
}

// Needs a real active window with a second widget that accepts focus, because Tab and Shift+Tab
// would otherwise move focus to it.
TEST_F(TerminalWidgetTest, TabAndShiftTabStayInTheTerminal) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* terminal = new TTerminalWidget(screen);
    auto* other = new QWidget;
    other->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(terminal);
    layout->addWidget(other);
    QList<QByteArray> sent;
    QObject::connect(terminal, &TTerminalWidget::Typed,
                     [&](const QByteArray& bytes) { sent.append(bytes); });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    terminal->setFocus();
    ASSERT_TRUE(terminal->hasFocus());
    // keyClick delivers through the focus machinery, unlike press() in the main fixture, so focus
    // navigation has its chance to take the key.
    QTest::keyClick(terminal, Qt::Key_Tab);
    QTest::keyClick(terminal, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(terminal->hasFocus());
    // Shift+Tab is expected to type the same tab byte as Tab, not a back-tab sequence.
    EXPECT_EQ(sent.join(), QByteArray("\t\t"));
}

// A window with the terminal and window shortcuts: every key press ends in exactly one action.
class TerminalShortcutTest : public TerminalWidgetTest {
protected:
    // Builds a fresh window per test; the terminal and both actions are owned through the window,
    // which destroys them with the fixture.
    void SetUp() override {
        TerminalWidgetTest::SetUp();
        // QVBoxLayout with the window as parent installs itself on the window, and addWidget
        // reparents the terminal into it.
        layout = new QVBoxLayout(&window);
        terminal = new TTerminalWidget(screen);
        layout->addWidget(terminal);
        QObject::connect(terminal, &TTerminalWidget::Typed,
                         [this](const QByteArray& bytes) { sent.append(bytes); });
        capture = new QAction(&window);
        // Alt+R and Ctrl+C are picked because the terminal itself types nothing for Alt
        // combinations but does type 0x03 for Ctrl+C.
        capture->setShortcut(QKeySequence(Qt::ALT | Qt::Key_R));
        window.addAction(capture);
        QObject::connect(capture, &QAction::triggered, [this] { ++captureFired; });
        copy = new QAction(&window);
        copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
        window.addAction(copy);
        QObject::connect(copy, &QAction::triggered, [this] { ++copyFired; });
        window.show();
        window.activateWindow();
        // Application shortcuts only fire in an active window, so the test waits for activation
        // before any key is sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        terminal->setFocus();
        ASSERT_TRUE(terminal->hasFocus());
    }

    // Replaces the terminal's filter with one that claims exactly the listed key combinations and
    // counts each claim in filterTook.
    void filterTakes(QList<QKeyCombination> keys) {
        terminal->KeyFilter = [this, keys](QKeyEvent* event) {
            // keyCombination() joins the key with its modifiers, so Alt+R matches only when Alt is
            // held.
            if (!keys.contains(event->keyCombination())) {
                return false;
            }
            ++filterTook;
            return true;
        };
    }

    QWidget window;
    QVBoxLayout* layout = nullptr;
    TTerminalWidget* terminal = nullptr;
    QAction* capture = nullptr;
    QAction* copy = nullptr;
    QList<QByteArray> sent;
    int captureFired = 0;
    int copyFired = 0;
    int filterTook = 0;
};

// The claimed key must not be typed and must not reach the window's Alt+R action either.
TEST_F(TerminalShortcutTest, AKeyTheFilterTakesDoesNotAlsoFireTheWindowShortcut) {
    filterTakes({Qt::ALT | Qt::Key_R});
    QTest::keyClick(terminal, Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(filterTook, 1);
    EXPECT_EQ(captureFired, 0);
    EXPECT_TRUE(sent.isEmpty());
}

// With an empty list the filter takes nothing; Alt+R types nothing in the terminal and so falls
// through to the window action exactly once.
TEST_F(TerminalShortcutTest, AKeyNeitherTakesGoesToTheWindowShortcutOnly) {
    filterTakes({});
    QTest::keyClick(terminal, Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(captureFired, 1);
    EXPECT_TRUE(sent.isEmpty());
}

// Ctrl+C first goes to the terminal as the 0x03 byte and the window's copy action stays silent.
TEST_F(TerminalShortcutTest, AKeyTheTerminalTypesIsNotAWindowShortcut) {
    QTest::keyClick(terminal, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copyFired, 0);
    EXPECT_EQ(sent.join(), QByteArray("\x03"));
    // The window takes Ctrl+C in its filter to copy instead.
    filterTakes({Qt::CTRL | Qt::Key_C});
    // Previous 0x03 is dropped so the second press is judged on its own.
    sent.clear();
    QTest::keyClick(terminal, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(filterTook, 1);
    // Taken by the filter, the key neither fires the action nor types; whatever the window does
    // then happens inside its filter.
    EXPECT_EQ(copyFired, 0);
    EXPECT_TRUE(sent.isEmpty());
}

// --- Look and layout --------------------------------------------------------------------------

TEST_F(TerminalWidgetTest, TheLookSetsAFixedPitchFontAndTheSizeRule) {
    // Each case asks for a font and expects a fixed-pitch font at the asked size, bold and italic,
    // whatever family is named, including an empty one.
    struct {
        const char* family;
        int size;
        bool bold;
        bool italic;
    } cases[] = {
        {"Terminal", 8, false, false},     // the options' default, missing here
        {"Terminal", 12, true, true},      // bold and italic kept in the fallback
        {"DejaVu Sans", 10, false, false}, // proportional: never used
        {"DejaVu Sans Mono", 11, true, false}, {"", 9, false, false},
    };
    for (const auto& c : cases) {
        TTerminalLook look;
        look.FontFamily = S(c.family);
        look.FontSize = c.size;
        look.FontBold = c.bold;
        look.FontItalic = c.italic;
        widget.SetLook(look);
        // The equal advance of i and W is the fixed-pitch test; a proportional family named in the
        // look must have been replaced.
        const QFont& font = widget.TerminalFont();
        const QFontMetrics metrics(font);
        EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')),
                  metrics.horizontalAdvance(QLatin1Char('W')))
            << c.family << " became " << font.family().toStdString();
        EXPECT_EQ(font.pointSize(), c.size) << c.family;
        EXPECT_EQ(font.bold(), c.bold) << c.family;
        EXPECT_EQ(font.italic(), c.italic) << c.family;
        const QSize cell = widget.CharacterSize();
        // One cell is the advance of M by the font's line height.
        EXPECT_EQ(cell, QSize(metrics.horizontalAdvance(QLatin1Char('M')), metrics.height()));
        // Room for 80 columns plus 8 pixels each side, and 25 rows with no margin: a cell of 8 by
        // 16 gives 656 by 400.
        EXPECT_EQ(widget.sizeHint(), QSize(80 * cell.width() + 16, 25 * cell.height())) << c.family;
        // SetLook is expected to resize the widget to the new size hint as well.
        EXPECT_EQ(widget.size(), widget.sizeHint()) << c.family;
        // At that size the grid fills the height and leaves 8 pixels on either side.
        EXPECT_EQ(widget.cellRect(1, 1).topLeft(), QPoint(8, 0));
        // The last cell ends 8 pixels before the right edge, so its inclusive right pixel is width
        // minus 9, and it touches the bottom.
        EXPECT_EQ(widget.cellRect(25, 80).bottomRight(),
                  QPoint(widget.width() - 9, widget.height() - 1));
    }
    // A larger point size must grow the hint in both directions.
    TTerminalLook small;
    small.FontSize = 8;
    widget.SetLook(small);
    const QSize smallHint = widget.sizeHint();
    TTerminalLook large = small;
    large.FontSize = 16;
    widget.SetLook(large);
    EXPECT_GT(widget.sizeHint().width(), smallHint.width());
    EXPECT_GT(widget.sizeHint().height(), smallHint.height());
}

TEST_F(TerminalWidgetTest, TheLookComesFromTheTermPropsWithItsColours) {
    andover::TTermProps props;
    // TTermProps colours use the same BGR layout as the look, so 0x0000FF is red and 0x800000 is
    // navy.
    props.BorderColor = 0x0000FF; // red
    props.BackColor = 0x800000;   // navy
    props.ForeColor = 0x00FF00;   // lime
    props.Font = S("Courier");
    props.FontSize = 10;
    props.FontItalic = true;
    const TTerminalLook look = TTerminalLook::FromTermProps(props);
    EXPECT_EQ(look.FontFamily, S("Courier"));
    EXPECT_EQ(look.FontSize, 10);
    EXPECT_TRUE(look.FontItalic);
    EXPECT_FALSE(look.FontBold);
    widget.SetLook(look);
    // The border colour is converted from BGR when the look is applied.
    EXPECT_EQ(widget.BorderColor(), QColor(255, 0, 0));
    EXPECT_EQ(andover::ColorFromBgr(look.BackColor), QColor(0, 0, 128));
    EXPECT_EQ(andover::ColorFromBgr(look.ForeColor), QColor(0, 255, 0));
    // Only the low three bytes count: 0x7F123456 gives red 0x56, green 0x34, blue 0x12 and the top
    // byte is dropped.
    EXPECT_EQ(andover::ColorFromBgr(0x7F123456), QColor(0x56, 0x34, 0x12));
    // The default look is the options' default.
    EXPECT_EQ(TTerminalLook::FromTermProps(andover::TTermProps{}), TTerminalLook{});
}

// Zero, negative and huge sizes are expected to end up between 4 and 72 points instead of failing
// or making an unusable font.
TEST_F(TerminalWidgetTest, SizesOutsideReasonAreKeptWithinBounds) {
    for (const int size : {0, -5, 100000}) {
        TTerminalLook look;
        look.FontSize = size;
        widget.SetLook(look);
        EXPECT_GE(widget.TerminalFont().pointSize(), 4) << size;
        EXPECT_LE(widget.TerminalFont().pointSize(), 72) << size;
    }
}

TEST_F(TerminalWidgetTest, CellGeometry) {
    // Row 0, row 26 and column 81 lie outside the 1-based 25-by-80 grid and give a null rectangle.
    EXPECT_TRUE(widget.cellRect(0, 1).isNull());
    EXPECT_TRUE(widget.cellRect(26, 1).isNull());
    EXPECT_TRUE(widget.cellRect(1, 81).isNull());
    const QSize cell = widget.CharacterSize();
    // Cell (5,10) sits 9 cells right of the 8-pixel margin and 4 rows down: with 8 by 16 cells
    // that is x 80, y 64.
    EXPECT_EQ(widget.cellRect(5, 10),
              QRect(8 + 9 * cell.width(), 4 * cell.height(), cell.width(), cell.height()));
    // Moves the screen's cursor to row 7, column 21; cursorRect is expected to follow the screen
    // cursor, not the grid.
    feed("\x1b[7;21H");
    EXPECT_EQ(widget.cursorRect(), widget.cellRect(7, 21));
    // A larger widget keeps the grid in its middle.
    widget.resize(widget.sizeHint() + QSize(40, 20));
    // The grid stays centred: 40 spare pixels add 20 to the left margin of 8, giving 28, and 20
    // spare rows of pixels put it 10 down.
    EXPECT_EQ(widget.cellRect(1, 1).topLeft(), QPoint(28, 10));
}

// --- Drawing ----------------------------------------------------------------------------------

TEST_F(TerminalWidgetTest, EveryCharacterIsDrawnInItsCellAndBlankCellsHoldOnlyTheBackground) {
    useDrawingLook();
    // Writes three strings at known places and then parks the cursor at 13,40 so it covers no
    // written cell.
    feed("\x1b[5;10HHELLO\x1b[1;1Htop left\x1b[25;75Hlast!\x1b[13;40H");
    const QImage img = image();
    int checkedText = 0;
    for (int row = 1; row <= 25; ++row) {
        // Row text from the screen decides per cell whether a glyph or only background is
        // expected.
        const std::string text = screen.Row(row);
        for (int column = 1; column <= 80; ++column) {
            if (row == 13 && column == 40) {
                continue; // the cursor
            }
            const QRect cell = widget.cellRect(row, column);
            if (text[static_cast<std::size_t>(column - 1)] == ' ') {
                // ASSERT stops at the first bad cell so one fault does not flood the output with
                // 2000 failures.
                ASSERT_TRUE(OnlyColour(img, cell, kBackColour)) << row << "," << column;
            } else {
                ASSERT_GT(CountNear(img, cell, kForeColour), 0) << row << "," << column;
                ++checkedText;
            }
        }
    }
    // HELLO has 5 visible characters, top left has 7 (its space is checked as blank) and last! has
    // 5.
    EXPECT_EQ(checkedText, 5 + 7 + 5);
    // The margins beside the grid are background too.
    EXPECT_TRUE(OnlyColour(img, QRect(0, 0, 8, img.height()), kBackColour));
}

TEST_F(TerminalWidgetTest, ColourCodesReverseVideoAndUnderline) {
    useDrawingLook();
    struct {
        const char* name;
        const char* sequence; // writes "W" at row 8, column 5
        QColor fore;          // glyph pixels
        QColor back;          // the cell's corner
    } cases[] = {
        {"red", "\x1b[31m", QColor(128, 0, 0), kBackColour},
        {"bold brightens", "\x1b[1;32m", QColor(0, 255, 0), kBackColour},
        {"blue background", "\x1b[44m", kForeColour, QColor(0, 0, 128)},
        {"both", "\x1b[36;41m", QColor(0, 128, 128), QColor(128, 0, 0)},
        {"reverse", "\x1b[7m", kBackColour, kForeColour},
        {"reverse colours", "\x1b[7;33;44m", QColor(0, 0, 128), QColor(128, 128, 0)},
        {"blink is steady", "\x1b[5m", kForeColour, kBackColour},
    };
    for (const auto& c : cases) {
        // Each case starts from a cleared screen with default attributes, writes one W with the
        // case's attributes, resets them and moves the cursor to row 20 so the cursor cannot paint
        // over the cell.
        feed(std::string("\x1b[0m\x1b[2J\x1b[8;5H") + c.sequence + "W\x1b[0m\x1b[20;1H");
        const QImage img = image();
        const QRect cell = widget.cellRect(8, 5);
        // Corners are checked for the background because a W glyph leaves them empty, while the
        // glyph must show some pixel near the expected text colour.
        EXPECT_GT(CountNear(img, cell, c.fore), 0) << c.name;
        EXPECT_EQ(img.pixelColor(cell.topLeft()), c.back) << c.name;
        EXPECT_EQ(img.pixelColor(cell.bottomRight()), c.back) << c.name;
    }
    // A reversed blank is a block of the text colour.
    feed("\x1b[2J\x1b[8;5H\x1b[7m \x1b[0m\x1b[20;1H");
    EXPECT_TRUE(OnlyColour(image(), widget.cellRect(8, 5), kForeColour));
    // Underline: a line of the text colour below the baseline, also under blanks.
    feed("\x1b[2J\x1b[8;5H\x1b[4m  \x1b[0m\x1b[20;1H");
    const QImage img = image();
    const QRect cell = widget.cellRect(8, 6);
    int underlined = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        underlined += OnlyColour(img, RowOf(cell, y), kForeColour) ? 1 : 0;
    }
    EXPECT_EQ(underlined, 1);
    EXPECT_TRUE(OnlyColour(img, RowOf(cell, cell.top()), kBackColour));
}

TEST_F(TerminalWidgetTest, LineDrawingCellsAreDrawnAsLines) {
    useDrawingLook();
    // Switches to the line-drawing set, writes q, x, l and n in four cells of row 10, and switches
    // back before parking the cursor.
    feed("\x1b(0\x1b[10;10Hq\x1b[10;20Hx\x1b[10;30Hl\x1b[10;40Hn\x1b(B\x1b[20;1H");
    const QImage img = image();
    // The middle row is searched one pixel either side, since the centre of a cell with an even
    // height is not a single line.
    auto fullRowNearMiddle = [&](const QRect& cell) {
        for (int y = cell.center().y() - 1; y <= cell.center().y() + 1; ++y) {
            if (OnlyColour(img, RowOf(cell, y), kForeColour)) {
                return true;
            }
        }
        return false;
    };
    auto fullColumnNearMiddle = [&](const QRect& cell) {
        for (int x = cell.center().x() - 1; x <= cell.center().x() + 1; ++x) {
            if (OnlyColour(img, ColumnOf(cell, x), kForeColour)) {
                return true;
            }
        }
        return false;
    };
    const QRect q = widget.cellRect(10, 10);
    EXPECT_TRUE(fullRowNearMiddle(q));
    EXPECT_FALSE(fullColumnNearMiddle(q));
    // A horizontal stroke must not fill the cell: its top and bottom rows stay background.
    EXPECT_TRUE(OnlyColour(img, RowOf(q, q.top()), kBackColour));
    EXPECT_TRUE(OnlyColour(img, RowOf(q, q.bottom()), kBackColour));

    const QRect x = widget.cellRect(10, 20);
    EXPECT_TRUE(fullColumnNearMiddle(x));
    EXPECT_FALSE(fullRowNearMiddle(x));
    // The vertical stroke leaves the left edge column untouched.
    EXPECT_TRUE(OnlyColour(img, ColumnOf(x, x.left()), kBackColour));

    // The top-left corner: lines to the right and down from the middle only.
    const QRect l = widget.cellRect(10, 30);
    // The corner's horizontal arm must reach the right edge at the middle height, allowing for the
    // centre rounding up or down.
    EXPECT_EQ(img.pixelColor(l.right(), l.center().y()).rgb() == kForeColour.rgb() ||
                  img.pixelColor(l.right(), l.center().y() - 1).rgb() == kForeColour.rgb(),
              true);
    // Its vertical arm must reach the bottom edge near the middle column.
    EXPECT_EQ(img.pixelColor(l.center().x(), l.bottom()).rgb() == kForeColour.rgb() ||
                  img.pixelColor(l.center().x() - 1, l.bottom()).rgb() == kForeColour.rgb(),
              true);
    EXPECT_TRUE(OnlyColour(img, ColumnOf(l, l.left()), kBackColour));
    EXPECT_TRUE(OnlyColour(img, RowOf(l, l.top()), kBackColour));

    // The crossing has both lines.
    const QRect n = widget.cellRect(10, 40);
    EXPECT_TRUE(fullRowNearMiddle(n));
    EXPECT_TRUE(fullColumnNearMiddle(n));
}

TEST_F(TerminalWidgetTest, TheCursorIsDrawnAtTheCursorCell) {
    useDrawingLook();
    feed("\x1b[12;34H");
    // Only the widget's view of the cursor is checked here; the pixel checks below rely on it
    // matching cell 12,34.
    ASSERT_EQ(widget.cursorRect(), widget.cellRect(12, 34));
    // Without the focus: an outline.
    QImage img = image();
    const QRect cursor = widget.cursorRect();
    // An unfocused widget draws the cursor as an outline, shown by the top row of the cell in text
    // colour while both neighbouring cells stay background.
    EXPECT_TRUE(OnlyColour(img, RowOf(cursor, cursor.top()), kForeColour));
    EXPECT_TRUE(OnlyColour(img, widget.cellRect(12, 35), kBackColour));
    EXPECT_TRUE(OnlyColour(img, widget.cellRect(12, 33), kBackColour));
    // As an underline.
    widget.SetCursorStyle(TTerminalWidget::ECursorStyle::Underline);
    // The grab is retaken after each style change because the image is a copy of what was painted.
    img = image();
    EXPECT_TRUE(OnlyColour(img, RowOf(cursor, cursor.bottom()), kForeColour));
    EXPECT_TRUE(OnlyColour(img, RowOf(cursor, cursor.top()), kBackColour));
    // It follows the screen's cursor.
    widget.SetCursorStyle(TTerminalWidget::ECursorStyle::Block);
    feed("\x1b[3;3H");
    img = image();
    // The old cursor cell turns back to plain background and the new cell at 3,3 shows
    // text-coloured pixels.
    EXPECT_TRUE(OnlyColour(img, cursor, kBackColour));
    EXPECT_GT(CountNear(img, widget.cellRect(3, 3), kForeColour), 0);
}

TEST_F(TerminalWidgetTest, WithTheFocusTheCursorIsABlock) {
    useDrawingLook();
    feed("\x1b[12;34H");
    widget.show();
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    widget.setFocus();
    ASSERT_TRUE(widget.hasFocus());
    // A focused widget fills the whole cursor cell with the text colour.
    EXPECT_TRUE(OnlyColour(image(), widget.cursorRect(), kForeColour));
}

// --- Selection --------------------------------------------------------------------------------

TEST_F(TerminalWidgetTest, DraggingSelectsAStreamOfCellsAcrossRows) {
    feed("\x1b[3;1Hfirst line\x1b[4;1Hsecond line\x1b[20;1H");
    int changes = 0;
    QObject::connect(&widget, &TTerminalWidget::SelectionChanged, [&] { ++changes; });
    struct {
        const char* name;
        // Holds the row in x and the column in y, which is why centreOf is called with x() then
        // y().
        QPoint from; // row, column
        QPoint to;
        const char* text;
    } cases[] = {
        {"two rows", {3, 7}, {4, 3}, "line\nsec"},
        {"backwards", {4, 3}, {3, 7}, "line\nsec"},
        {"one row", {4, 2}, {4, 6}, "econd"},
        {"trailing blanks trimmed", {3, 1}, {3, 60}, "first line"},
        {"blank row in between", {3, 7}, {5, 80}, "line\nsecond line\n"},
        {"whole screen", {1, 1}, {25, 80}, ""},
    };
    for (const auto& c : cases) {
        // Each drag starts a new selection, replacing the one before.
        drag(centreOf(c.from.x(), c.from.y()), centreOf(c.to.x(), c.to.y()));
        EXPECT_TRUE(widget.HasSelection()) << c.name;
        QString expected = S(c.text);
        if (expected.isEmpty()) {
            // The whole-screen case is built from the screen itself: every row with its
            // surrounding blanks trimmed, joined by newlines.
            QStringList rows;
            for (int row = 1; row <= 25; ++row) {
                rows.append(QString::fromLatin1(screen.Row(row)).trimmed());
            }
            expected = rows.join(QLatin1Char('\n'));
        }
        EXPECT_EQ(widget.SelectedText(), expected) << c.name;
    }
    // At least one SelectionChanged per drag is expected; more than one per drag is allowed.
    EXPECT_GE(changes, 6);
    // Shift+click moves the end of the selection, keeping where it started.
    drag(centreOf(3, 7), centreOf(4, 3));
    // The start stays at 3,7 and the end moves to 4,6, so the text grows from line, sec to line,
    // second.
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::ShiftModifier, centreOf(4, 6));
    EXPECT_EQ(widget.SelectedText(), S("line\nsecond"));
    // A click without dragging clears the selection.
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, centreOf(4, 4));
    EXPECT_FALSE(widget.HasSelection());
    EXPECT_TRUE(widget.SelectedText().isEmpty());
}

TEST_F(TerminalWidgetTest, DoubleClickSelectsAWord) {
    feed("\x1b[6;1HSET x=12.5 (LOOP_1)\x1b[20;1H");
    struct {
        int column;
        const char* text;
    } cases[] = {{1, "SET"}, {3, "SET"}, {5, "x"}, {8, "12.5"}, {13, "LOOP_1"}, {4, ""}};
    for (const auto& c : cases) {
        // A double click replaces any earlier selection, so each case is judged on its own.
        QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, centreOf(6, c.column));
        EXPECT_EQ(widget.SelectedText(), S(c.text)) << c.column;
    }
}

TEST_F(TerminalWidgetTest, TheSelectionIsPaintedInvertedAndCanBeCleared) {
    useDrawingLook();
    feed("\x1b[3;1Hfirst line\x1b[20;1H");
    // Selects row 3 from column 1 to column 20 without the mouse.
    widget.SelectCells(3, 1, 3, 20);
    const QImage img = image();
    // A selected blank is drawn inverted, all text colour.
    EXPECT_TRUE(OnlyColour(img, widget.cellRect(3, 15), kForeColour));
    EXPECT_GT(CountNear(img, widget.cellRect(3, 1), kBackColour), 0);
    // The selected glyph f is drawn inverted too: its corner takes the text colour and its strokes
    // the background colour.
    EXPECT_EQ(img.pixelColor(widget.cellRect(3, 1).topLeft()), kForeColour);
    // Column 21 lies past the selection and keeps the normal colours.
    EXPECT_TRUE(OnlyColour(img, widget.cellRect(3, 21), kBackColour));
    // Blanks at the end of the selected run are trimmed from the copied text.
    EXPECT_EQ(widget.SelectedText(), S("first line"));
    widget.ClearSelection();
    EXPECT_FALSE(widget.HasSelection());
    EXPECT_TRUE(widget.SelectedText().isEmpty());
    EXPECT_TRUE(OnlyColour(image(), widget.cellRect(3, 15), kBackColour));
}

TEST_F(TerminalWidgetTest, LineDrawingCellsAreCopiedAsAsciiSigns) {
    // Row 2 gets the corners and lines l q q k, row 3 gets x, then ab in normal text, then x
    // again.
    feed("\x1b[2;1H\x1b(0lqqk\x1b(B\x1b[3;1H\x1b(0x\x1b(Bab\x1b(0x\x1b(B\x1b[20;1H");
    widget.SelectCells(2, 1, 3, 4);
    // Line-drawing cells copy as ASCII: corners as plus, horizontal lines as minus and vertical
    // lines as a bar.
    EXPECT_EQ(widget.SelectedText(), S("+--+\n|ab|"));
}

// --- Repainting -------------------------------------------------------------------------------

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Counts paint events reaching the watched widget; returning the base class result keeps the
    // event going to the widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(TerminalWidgetTest, RefreshRepaintsOnlyWhenTheScreenMovedOn) {
    PaintCounter counter;
    widget.installEventFilter(&counter);
    widget.show();
    // The first exposure must paint at least once, or later zero counts would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QCoreApplication::processEvents();
    ASSERT_GT(counter.paints, 0);

    // Refresh with no screen change since the last paint must not schedule a repaint.
    counter.paints = 0;
    widget.Refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);

    screen.Feed("A");
    widget.Refresh();
    // Two Refresh calls before the event loop runs are expected to merge into one paint.
    widget.Refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);

    for (int i = 0; i < 5; ++i) {
        widget.Refresh();
        QCoreApplication::processEvents();
    }
    // Further refreshes with nothing new keep the count at one.
    EXPECT_EQ(counter.paints, 1);

    // Bytes that change nothing on the screen (a bell) do not repaint either.
    screen.Feed("\x07");
    widget.Refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);

    // A real change to the screen after the bell paints once more.
    screen.Feed("\x1b[10;10HB");
    widget.Refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 2);
}

} // namespace
} // namespace vnt::test
