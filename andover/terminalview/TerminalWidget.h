#pragma once

#include "TerminalKeyMap.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QRawFont>
#include <QSize>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;

namespace vnt::andover {

class TTerminalScreen;
struct TTermProps;

// The look of an operator terminal, as the options keep it. Colours are 0x00BBGGRR.
struct TTerminalLook {
    QString FontFamily = QStringLiteral("Terminal");
    int FontSize = 8; // points
    bool FontBold = false;
    bool FontItalic = false;
    int ForeColor = 0xC0C0C0; // text of cells without a colour code
    int BackColor = 0;        // background of cells without a colour code
    int BorderColor = 0;      // the panel the terminal sits in (the window paints it)

    static TTerminalLook FromTermProps(const TTermProps& props);

    bool operator==(const TTerminalLook&) const = default;
};

// A colour of the options (0x00BBGGRR) as Qt's colour; the top byte is ignored.
QColor ColorFromBgr(int bgr);

// The terminal of an Andover site window: paints the 25 x 80 screen of a TTerminalScreen owned by
// the site window, turns the operator's key presses into the bytes the panel expects (through a
// TTerminalKeyMap) and lets the operator select text with the mouse.
//
// Drawing. Every cell is painted from the screen model: the look's font, the look's colours for
// cells without colour codes, the eight standard colours for SGR 30..37 / 40..47 (bold brightens
// the foreground), bold, underline and reverse video. Blinking cells are drawn steady. Cells
// that arrived in the line-drawing set are drawn as lines (corners, tees, crossings, horizontal
// scan lines, the vertical bar), a diamond and a checkerboard, or the symbol they stand for.
// The cursor is a steady block (an outline while the widget has no focus) or an underline. The
// grid sits centred in the widget; at the size hint that leaves 8 pixels on either side.
//
// Fonts. The look's font family is used when it exists and is fixed-pitch; otherwise (the
// options' default "Terminal" on Linux, or a proportional font) the system's fixed font is used
// at the look's size, bold and italic. Sizes are kept within 4..72 points.
//
// Repainting. The owner feeds the screen and then calls Refresh(), which repaints only when the
// screen's Version() moved on since the last paint; it is cheap to call for every received piece.
//
// Keys. Each key press is offered first to KeyFilter (the window's own keys: macros, recall,
// capture, reset ...). A key the filter takes is not typed. Other keys are typed: emitted as
// Typed() with the bytes for the port (see KeyBytes()). A key press ends in exactly one action
// even when a window shortcut (a QAction or QShortcut) has the same key:
//   - Qt offers every key press to the focus widget as a ShortcutOverride event before it looks
//     for shortcuts. The widget asks KeyFilter there. When the filter takes the key, or the
//     terminal types it, the override is accepted: no shortcut fires, and the key press that
//     follows is swallowed (filter taken) or typed without asking the filter a second time.
//   - When neither takes it (Alt+letter keys the filter leaves alone), the override is left
//     alone and a window shortcut with that key fires instead; no bytes are sent.
// So a window that wants a shortcut key the terminal would type (Ctrl+C, Ctrl+V) must take it in
// its filter and run the action there. The filter sees each key press once, as the
// ShortcutOverride event or, when none came before it, as the KeyPress event: it should look at
// key() and modifiers() only. Tab and Shift+Tab are typed; they never move the focus.
//
// Selection. Pressing the left button and dragging selects cells in reading order (from the
// press cell to the current cell, across rows); a double click selects the word under the
// pointer (a run of characters other than blanks and the delimiters ,;=()[]{}<>"'). The
// selection is painted inverted and stays on its cells when the screen changes; a click
// without dragging clears it, Shift+click extends it. Copying is the window's (SelectedText()).
class TTerminalWidget : public QWidget {
    Q_OBJECT

public:
    enum class ECursorStyle { Block, Underline };

    explicit TTerminalWidget(const TTerminalScreen& screen, QWidget* parent = nullptr);
    ~TTerminalWidget() override;

    // Sets the look and lays the widget out again: font, cell size and size hint.
    void SetLook(const TTerminalLook& look);
    const TTerminalLook& Look() const { return look_; }
    // The colour for the panel around the terminal.
    QColor BorderColor() const { return ColorFromBgr(look_.BorderColor); }
    // The font the cells are painted with, after the fixed-pitch fallback.
    const QFont& TerminalFont() const { return font_; }
    // Width and height of one cell in pixels.
    QSize CharacterSize() const { return charSize_; }

    // The key map of the window (the VT220 map until set).
    void SetKeyMap(const TTerminalKeyMap& map) { keyMap_ = map; }
    const TTerminalKeyMap& KeyMap() const { return keyMap_; }

    void SetCursorStyle(ECursorStyle style);
    ECursorStyle CursorStyle() const { return cursorStyle_; }

    // Asks for a repaint when the screen changed since the last paint.
    void Refresh();

    // The rectangle of a cell (row 1..25, column 1..80) in widget coordinates; a null rectangle
    // outside the screen.
    QRect cellRect(int row, int column) const;
    // The rectangle of the cursor's cell.
    QRect cursorRect() const;

    // The selected text: each row's part with its trailing blanks dropped, rows joined by "\n";
    // line-drawing cells read as '+', '-' and '|'. Empty without a selection.
    QString SelectedText() const;
    bool HasSelection() const { return hasSelection_; }
    void ClearSelection();
    // Selects from one cell to another (inclusive, in either order); used by the mouse and by
    // the window (Select All).
    void SelectCells(int fromRow, int fromColumn, int toRow, int toColumn);

    // The bytes a key press types on the terminal with this key map: nothing when the terminal
    // does not take the key (modifier keys, Alt and Meta combinations, keys without a mapping or
    // a character); an empty array when it takes the key and sends nothing. Mapped keys send the
    // map's bytes; Ctrl with a letter or one of [ \ ] ^ _ its control code; Backspace, Tab,
    // Shift+Tab, Enter and Escape their control character (when the map has no entry); other
    // text its Latin-1 bytes, dropping characters beyond Latin-1 and control characters.
    static std::optional<QByteArray> KeyBytes(const TTerminalKeyMap& map, const QKeyEvent& event);

    // Filter for the window's keys; answers true when it took the key.
    std::function<bool(QKeyEvent*)> KeyFilter;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Bytes the operator typed, to be sent to the port.
    void Typed(const QByteArray& bytes);
    // The selection was made, changed or cleared.
    void SelectionChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The verdict on a key press taken at its ShortcutOverride event, used by the press itself.
    struct TPendingKey {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool filterTook = false;
    };

    // A font for glyph runs and the glyph of each Latin-1 character in it (0: none).
    struct TGlyphs {
        QRawFont font;
        std::array<quint32, 256> index{};
    };
    static TGlyphs GlyphsOf(const QFont& font);

    // 80 cells plus 8 pixels either side by 25 cells.
    QSize layoutSize() const;
    QPoint gridOrigin() const;
    // The cell under a point, clamped to the screen: {row, column}, 1-based.
    QPoint cellAt(const QPoint& pos) const;
    bool isSelected(int row, int column) const;
    void setSelection(int anchor, int current);
    bool matchesPending(const QKeyEvent& event) const;

    const TTerminalScreen& screen_;
    TTerminalLook look_;
    QFont font_;
    QFont boldFont_;
    TGlyphs glyphs_;
    TGlyphs boldGlyphs_;
    QSize charSize_{8, 16};
    int ascent_ = 12;
    TTerminalKeyMap keyMap_;
    ECursorStyle cursorStyle_ = ECursorStyle::Block;

    std::uint64_t paintedVersion_ = 0;
    std::uint64_t requestedVersion_ = 0;
    bool everPainted_ = false;

    std::optional<TPendingKey> pendingKey_;

    // Selection as cell indices (row - 1) * 80 + (column - 1), inclusive.
    bool hasSelection_ = false;
    int selectionAnchor_ = 0;
    int selectionCurrent_ = 0;
    bool dragging_ = false;
    int dragAnchor_ = 0;
};

} // namespace vnt::andover
