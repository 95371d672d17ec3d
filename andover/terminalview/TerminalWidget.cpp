/*
 * Paints a TTerminalScreen's 25 by 80 cells, turns key presses into the bytes the panel receives
 * and lets the mouse select text. SetLook resolves a fixed-pitch font, caches its glyph indexes
 * and the cell size that every cell rectangle, hit test and size hint derives from. Refresh
 * compares the screen's Version with what was last painted or requested and schedules one repaint.
 * paintEvent fills backgrounds and line-drawing shapes cell by cell and draws ordinary characters
 * afterwards in batched glyph runs. A key's verdict is worked out at ShortcutOverride and
 * remembered for the matching press, which emits Typed; the selection is a range of linear cell
 * indices, 0 to 1999, that SelectedText reads back as rows.
 */
#include "TerminalWidget.h"

#include "AndoverOptions.h"
#include "TerminalScreen.h"

#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace vnt::andover {

namespace {

constexpr int kRows = TTerminalScreen::kRows;
constexpr int kColumns = TTerminalScreen::kColumns;
constexpr int kCells = kRows * kColumns;
// Room left and right of the grid at the size hint (8 pixels on either side).
constexpr int kHorizontalRoom = 16;
// Font sizes outside this range are clamped in ResolveFont, whatever the look asks for.
constexpr int kMinFontSize = 4;
constexpr int kMaxFontSize = 72;

// The eight colours of SGR 30..37 / 40..47, then the bright ones bold text gets.
// clang-format off
const std::array<QRgb, 16> kPalette = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};
// clang-format on

bool IsFixedPitch(const QFont& font) {
    // A font counts as fixed pitch when 'W', 'i' and '.' share one advance that is above zero, so
    // a font that reports no width fails.
    const QFontMetrics metrics(font);
    const int wide = metrics.horizontalAdvance(QLatin1Char('W'));
    return wide > 0 && metrics.horizontalAdvance(QLatin1Char('i')) == wide &&
           metrics.horizontalAdvance(QLatin1Char('.')) == wide;
}

QFont ResolveFont(const TTerminalLook& look) {
    // Fallback order: the look's family if installed and fixed pitch, then the system's fixed font
    // if fixed pitch, then "monospace" unchecked, so a font is always returned.
    const int size = std::clamp(look.FontSize, kMinFontSize, kMaxFontSize);
    auto styled = [&](QFont font) {
        font.setPointSize(size);
        font.setBold(look.FontBold);
        font.setItalic(look.FontItalic);
        font.setKerning(false);
        font.setStyleHint(QFont::TypeWriter);
        return font;
    };
    if (!look.FontFamily.isEmpty() && QFontDatabase::hasFamily(look.FontFamily)) {
        const QFont font = styled(QFont(look.FontFamily));
        if (IsFixedPitch(font)) {
            return font;
        }
    }
    const QFont fixed = styled(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (IsFixedPitch(fixed)) {
        return fixed;
    }
    return styled(QFont(QStringLiteral("monospace")));
}

// Linear index of a 1-based cell, row by row: row 2, column 1 gives 80; the 25 by 80 grid spans 0
// to 1999.
int CellIndex(int row, int column) {
    return (row - 1) * kColumns + (column - 1);
}

// The characters that end a word for a double click, besides the blank.
bool IsWordCell(const TCell& cell) {
    static const QByteArray kDelimiters(" ,;=()[]{}<>\"'");
    // Line-drawing cells and empty cells never belong to a word, so a double click never extends
    // across a box border.
    return !cell.lineDrawing && cell.ch != '\0' && !kDelimiters.contains(cell.ch);
}

// What a cell of the line-drawing set stands for, when it is drawn as a character.
QString GraphicSymbol(char ch) {
    switch (ch) {
    case 'f':
        return QString(QChar(0xB0)); // degree
    case 'g':
        return QString(QChar(0xB1)); // plus/minus
    case 'y':
        return QString(QChar(0x2264)); // less or equal
    case 'z':
        return QString(QChar(0x2265)); // greater or equal
    case '{':
        return QString(QChar(0x03C0)); // pi
    case '|':
        return QString(QChar(0x2260)); // not equal
    case '}':
        return QString(QChar(0xA3)); // pound
    case '~':
        return QString(QChar(0xB7)); // centred dot
    default:
        return QString(QChar::fromLatin1(ch));
    }
}

enum : unsigned { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };

// The lines of a line-drawing character from the middle of its cell to the cell's edges; 0 for
// the characters that are no lines.
unsigned ArmsOf(char ch) {
    // Each character's position in this string picks its arms in kArms: 'j' (index 0) is up and
    // left, 'q' (index 5) left and right.
    constexpr std::string_view kLineCharacters = "jklmnqtuvwx";
    constexpr std::array<unsigned, 11> kArms = {kUp | kLeft,
                                                kDown | kLeft,
                                                kDown | kRight,
                                                kUp | kRight,
                                                kUp | kDown | kLeft | kRight,
                                                kLeft | kRight,
                                                kUp | kDown | kRight,
                                                kUp | kDown | kLeft,
                                                kUp | kLeft | kRight,
                                                kDown | kLeft | kRight,
                                                kUp | kDown};
    const std::size_t at = kLineCharacters.find(ch);
    return at == std::string_view::npos ? 0 : kArms[at];
}

// Draws a cell of the line-drawing set; false when the cell is to be drawn as a character.
bool DrawGraphic(QPainter& painter, const QRect& r, char ch, const QColor& colour, bool bold) {
    const unsigned arms = ArmsOf(ch);
    // For a 16-pixel cell the line is 1 pixel thick, 2 when bold; cx and cy centre it in the cell.
    const int thick = std::max(1, r.height() / 12) + (bold ? 1 : 0);
    const int cx = r.left() + (r.width() - thick) / 2;
    const int cy = r.top() + (r.height() - thick) / 2;
    if (arms != 0) {
        if (arms & kLeft) {
            // Horizontal arms reach to cx plus thick and vertical ones to cy plus thick, so arms
            // meeting in the middle overlap and a corner shows no notch.
            painter.fillRect(QRect(r.left(), cy, cx - r.left() + thick, thick), colour);
        }
        if (arms & kRight) {
            // QRect's right() is left + width - 1, so the +1 carries the arm to the cell's last
            // pixel column.
            painter.fillRect(QRect(cx, cy, r.right() - cx + 1, thick), colour);
        }
        if (arms & kUp) {
            painter.fillRect(QRect(cx, r.top(), thick, cy - r.top() + thick), colour);
        }
        if (arms & kDown) {
            painter.fillRect(QRect(cx, cy, thick, r.bottom() - cy + 1), colour);
        }
        return true;
    }
    // Horizontal scan lines 1, 3, 7 and 9 (5 is 'q').
    const int scan = r.height() - thick;
    switch (ch) {
    case 'o':
        painter.fillRect(QRect(r.left(), r.top(), r.width(), thick), colour);
        return true;
    case 'p':
        painter.fillRect(QRect(r.left(), r.top() + scan / 4, r.width(), thick), colour);
        return true;
    case 'r':
        painter.fillRect(QRect(r.left(), r.top() + scan * 3 / 4, r.width(), thick), colour);
        return true;
    case 's':
        painter.fillRect(QRect(r.left(), r.top() + scan, r.width(), thick), colour);
        return true;
    case '_': // blank
        return true;
    case 'a': // checkerboard
        painter.fillRect(r, QBrush(colour, Qt::Dense4Pattern));
        return true;
    case '`': { // diamond
        // Half the smaller side minus one keeps the diamond inside the cell, but never below 1
        // pixel.
        const int half = std::max(1, std::min(r.width(), r.height()) / 2 - 1);
        const QPoint c = r.center();
        const QPolygon diamond({QPoint(c.x(), c.y() - half), QPoint(c.x() + half, c.y()),
                                QPoint(c.x(), c.y() + half), QPoint(c.x() - half, c.y())});
        // save/restore keeps the antialiasing, pen and brush set here from leaking into later
        // cells.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(diamond);
        painter.restore();
        return true;
    }
    default:
        return false;
    }
}

// Keys that only change modifiers produce no bytes; KeyBytes returns nothing for them so the event
// goes on to the window.
bool IsModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

TTerminalWidget::TGlyphs TTerminalWidget::GlyphsOf(const QFont& font) {
    TGlyphs glyphs;
    glyphs.font = QRawFont::fromFont(font);
    if (!glyphs.font.isValid()) {
        return glyphs; // every character through drawText
    }
    // DEL and 0x80 to 0x9F are skipped; a glyph index of 0, which value(0) also gives for an empty
    // list, makes paintEvent draw that character through drawText.
    for (int code = 0x20; code <= 0xFF; ++code) {
        if (code >= 0x7F && code < 0xA0) {
            continue;
        }
        const QList<quint32> indexes =
            glyphs.font.glyphIndexesForString(QString(QChar(static_cast<char16_t>(code))));
        glyphs.index[static_cast<std::size_t>(code)] = indexes.value(0);
    }
    return glyphs;
}

// FontSize is copied unclamped; ResolveFont clamps it when the look is applied.
TTerminalLook TTerminalLook::FromTermProps(const TTermProps& props) {
    TTerminalLook look;
    look.FontFamily = props.Font;
    look.FontSize = props.FontSize;
    look.FontBold = props.FontBold;
    look.FontItalic = props.FontItalic;
    look.ForeColor = props.ForeColor;
    look.BackColor = props.BackColor;
    look.BorderColor = props.BorderColor;
    return look;
}

// The low byte is red, the next green and the third blue: 0x0000FF gives pure red and 0xFF0000
// pure blue; the top byte is ignored.
QColor ColorFromBgr(int bgr) {
    const auto value = static_cast<unsigned>(bgr);
    return QColor(static_cast<int>(value & 0xFFu), static_cast<int>((value >> 8) & 0xFFu),
                  static_cast<int>((value >> 16) & 0xFFu));
}

// Both version counters start at the screen's current version, so Refresh schedules nothing until
// the screen changes.
TTerminalWidget::TTerminalWidget(const TTerminalScreen& screen, QWidget* parent)
    : QWidget(parent), screen_(screen), keyMap_(TTerminalKeyMap::Vt220()),
      paintedVersion_(screen.Version()), requestedVersion_(screen.Version()) {
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the whole exposed rectangle itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A fixed size policy keeps the widget at layoutSize, which follows the font.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    SetLook(TTerminalLook{});
}

TTerminalWidget::~TTerminalWidget() = default;

void TTerminalWidget::SetLook(const TTerminalLook& look) {
    look_ = look;
    font_ = ResolveFont(look_);
    boldFont_ = font_;
    boldFont_.setBold(true);
    setFont(font_);
    glyphs_ = GlyphsOf(font_);
    boldGlyphs_ = GlyphsOf(boldFont_);
    const QFontMetrics metrics(font_);
    // Cell size comes from 'M' and the line height, at least 1 each so cellAt's divisions never
    // divide by zero.
    charSize_ = QSize(std::max(1, metrics.horizontalAdvance(QLatin1Char('M'))),
                      std::max(1, metrics.height()));
    ascent_ = metrics.ascent();
    updateGeometry();
    // With the fixed size policy the widget does not grow by itself, so it is resized to the new
    // grid size here.
    resize(layoutSize());
    update();
}

void TTerminalWidget::SetCursorStyle(ECursorStyle style) {
    cursorStyle_ = style;
    // Only the cursor cell depends on the style, so only it is repainted.
    update(cursorRect());
}

QSize TTerminalWidget::layoutSize() const {
    // For an 8 by 16 pixel cell: 80 * 8 + 16 = 656 wide and 25 * 16 = 400 high.
    return {kColumns * charSize_.width() + kHorizontalRoom, kRows * charSize_.height()};
}

QSize TTerminalWidget::sizeHint() const {
    return layoutSize();
}

QSize TTerminalWidget::minimumSizeHint() const {
    return layoutSize();
}

void TTerminalWidget::Refresh() {
    const std::uint64_t version = screen_.Version();
    // Several Feed calls between two paints give one update: once an update is requested for a
    // version, later calls for it return early.
    if (version == paintedVersion_ || version == requestedVersion_) {
        return;
    }
    requestedVersion_ = version;
    update();
}

QPoint TTerminalWidget::gridOrigin() const {
    // The grid is centred; at layoutSize this leaves 8 pixels either side, and a widget smaller
    // than the grid puts it at the edge rather than a negative offset.
    return {std::max(0, (width() - kColumns * charSize_.width()) / 2),
            std::max(0, (height() - kRows * charSize_.height()) / 2)};
}

QRect TTerminalWidget::cellRect(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) {
        // Outside the screen an empty QRect is returned, which intersects nothing.
        return {};
    }
    const QPoint origin = gridOrigin();
    return {origin.x() + (column - 1) * charSize_.width(),
            origin.y() + (row - 1) * charSize_.height(), charSize_.width(), charSize_.height()};
}

QRect TTerminalWidget::cursorRect() const {
    return cellRect(screen_.CursorRow(), screen_.CursorColumn());
}

QPoint TTerminalWidget::cellAt(const QPoint& pos) const {
    const QPoint origin = gridOrigin();
    // Points right of or below the grid clamp onto column 80 or row 25.
    const int column = std::clamp((pos.x() - origin.x()) / charSize_.width() + 1, 1, kColumns);
    const int row = std::clamp((pos.y() - origin.y()) / charSize_.height() + 1, 1, kRows);
    // A point left of or above the grid divides towards zero: clamp it onto the first cell.
    return {pos.x() < origin.x() ? 1 : column, pos.y() < origin.y() ? 1 : row};
}

void TTerminalWidget::paintEvent(QPaintEvent* event) {
    // Recording the version before painting lets Refresh skip until the screen moves past what
    // this paint shows.
    paintedVersion_ = screen_.Version();
    requestedVersion_ = paintedVersion_;

    QPainter painter(this);
    const QColor defaultFore = ColorFromBgr(look_.ForeColor);
    const QColor defaultBack = ColorFromBgr(look_.BackColor);
    // Every cell starts on the default background, so only cells with another background need a
    // fill of their own.
    painter.fillRect(event->rect(), defaultBack);

    const int cursorRow = screen_.CursorRow();
    const int cursorColumn = screen_.CursorColumn();
    // The block cursor is drawn as an inverted cell only while focused; without focus it falls to
    // the outline drawn at the end.
    const bool blockCursor = cursorStyle_ == ECursorStyle::Block && hasFocus();
    // One pixel below the baseline, but never past the cell's last pixel row.
    const int underlineY = std::min(ascent_ + 1, charSize_.height() - 1);

    // A cell's colours: its colour codes or the look's, reversed, and inverted once more where
    // it is selected.
    auto colours = [&](const TCell& cell, int row, int column) {
        // Bold picks the bright half of the palette: foreground 1 bold reads kPalette[9].
        QColor fore = cell.foreground >= 0 ? QColor(kPalette[static_cast<std::size_t>(
                                                 (cell.foreground & 7) + (cell.bold ? 8 : 0))])
                                           : defaultFore;
        QColor back = cell.background >= 0
                          ? QColor(kPalette[static_cast<std::size_t>(cell.background & 7)])
                          : defaultBack;
        // Reverse and selection cancel out: a reversed cell that is selected shows its normal
        // colours.
        if (cell.reverse != isSelected(row, column)) {
            std::swap(fore, back);
        }
        return std::pair{fore, back};
    };

    // Glyphs are collected per font and colour and drawn in a few runs after the backgrounds:
    // one drawing call per cell costs several times more. Characters the font lacks and the
    // symbols of the line-drawing set go through drawText, which finds a font that has them.
    struct TRun {
        bool bold;
        QRgb colour;
        QList<quint32> indexes;
        QList<QPointF> positions;
    };
    std::vector<TRun> runs;
    auto addGlyph = [&](bool bold, const QColor& colour, quint32 index, const QPointF& at) {
        // Runs are found by linear search; only a few bold and colour pairs occur on a screen.
        auto run = std::find_if(runs.begin(), runs.end(), [&](const TRun& candidate) {
            return candidate.bold == bold && candidate.colour == colour.rgb();
        });
        if (run == runs.end()) {
            runs.push_back(TRun{bold, colour.rgb(), {}, {}});
            run = std::prev(runs.end());
        }
        run->indexes.append(index);
        run->positions.append(at);
    };
    auto drawSymbol = [&](const QPoint& at, bool bold, const QColor& colour, const QString& text) {
        painter.setFont(bold ? boldFont_ : font_);
        painter.setPen(colour);
        painter.drawText(at, text);
    };

    for (int row = 1; row <= kRows; ++row) {
        const QRect rowRect = cellRect(row, 1).united(cellRect(row, kColumns));
        // Rows outside the exposed rectangle are skipped, so a cursor-only update repaints a
        // single row.
        if (!event->rect().intersects(rowRect)) {
            continue;
        }
        for (int column = 1; column <= kColumns; ++column) {
            const TCell& cell = screen_.Cell(row, column);
            auto [fore, back] = colours(cell, row, column);
            if (blockCursor && row == cursorRow && column == cursorColumn) {
                // Swapped after colours, so a selected cell under the block cursor is inverted
                // once more.
                std::swap(fore, back);
            }
            const QRect r = cellRect(row, column);
            if (back != defaultBack) {
                painter.fillRect(r, back);
            }
            const QPoint baseline(r.left(), r.top() + ascent_);
            if (cell.lineDrawing) {
                // Bold line-drawing cells get lines one pixel thicker; characters DrawGraphic does
                // not shape fall back to the symbols of GraphicSymbol.
                if (!DrawGraphic(painter, r, cell.ch, fore, cell.bold)) {
                    drawSymbol(baseline, cell.bold, fore, GraphicSymbol(cell.ch));
                }
            } else if (cell.ch != ' ' && cell.ch != '\0') {
                const TGlyphs& glyphs = cell.bold ? boldGlyphs_ : glyphs_;
                const quint32 index = glyphs.index[static_cast<uchar>(cell.ch)];
                // Index 0 means the cached font has no glyph for the byte; drawText then finds a
                // font that has it.
                if (index != 0) {
                    addGlyph(cell.bold, fore, index, baseline);
                } else {
                    drawSymbol(baseline, cell.bold, fore, QString(QChar::fromLatin1(cell.ch)));
                }
            }
            if (cell.underline) {
                painter.fillRect(QRect(r.left(), r.top() + underlineY, r.width(), 1), fore);
            }
        }
    }
    // Runs are drawn after every cell's background so no later fillRect covers a glyph; their
    // positions are absolute, hence the origin (0, 0).
    for (const TRun& run : runs) {
        QGlyphRun glyphRun;
        glyphRun.setRawFont(run.bold ? boldGlyphs_.font : glyphs_.font);
        glyphRun.setGlyphIndexes(run.indexes);
        glyphRun.setPositions(run.positions);
        painter.setPen(QColor(run.colour));
        painter.drawGlyphRun(QPointF(0, 0), glyphRun);
    }

    // The cursor where it is not drawn as an inverted cell: in the text colour of its cell.
    const QRect cursor = cellRect(cursorRow, cursorColumn);
    if (!blockCursor && event->rect().intersects(cursor)) {
        const QColor cursorColour =
            colours(screen_.Cell(cursorRow, cursorColumn), cursorRow, cursorColumn).first;
        if (cursorStyle_ == ECursorStyle::Underline) {
            // At least 2 pixels high, an eighth of the cell on larger fonts, aligned to the cell's
            // bottom edge.
            const int thick = std::max(2, charSize_.height() / 8);
            painter.fillRect(
                QRect(cursor.left(), cursor.bottom() - thick + 1, cursor.width(), thick),
                cursorColour);
        } else {
            painter.setPen(cursorColour);
            painter.setBrush(Qt::NoBrush);
            // The outline is shrunk by a pixel on the right and bottom because a one-pixel pen
            // draws rectangles one pixel wider and taller.
            painter.drawRect(cursor.adjusted(0, 0, -1, -1));
        }
    }
}

// --- Keys -------------------------------------------------------------------------------------

std::optional<QByteArray> TTerminalWidget::KeyBytes(const TTerminalKeyMap& map,
                                                    const QKeyEvent& event) {
    // Returns no value for a key the terminal does not use, leaving it to the window; an empty
    // array means the key is taken but sends nothing.
    const int key = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Alt and Meta combinations are never sent, so the window keeps its Alt shortcuts and menus.
    if (IsModifierKey(key) || (modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
        return std::nullopt;
    }
    // Key map entries come first and override every built-in translation below.
    if (std::optional<QByteArray> mapped = map.Lookup(static_cast<Qt::Key>(key), modifiers)) {
        return mapped;
    }
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    if (ctrl) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            // Ctrl+A to Ctrl+Z give 0x01 to 0x1A: Ctrl+C sends 0x03.
            return QByteArray(1, static_cast<char>(key - Qt::Key_A + 1));
        }
        switch (key) {
        case Qt::Key_BracketLeft:
            return QByteArray(1, '\x1B');
        case Qt::Key_Backslash:
            return QByteArray(1, '\x1C');
        case Qt::Key_BracketRight:
            return QByteArray(1, '\x1D');
        case Qt::Key_AsciiCircum:
            return QByteArray(1, '\x1E');
        case Qt::Key_Underscore:
            return QByteArray(1, '\x1F');
        default:
            break;
        }
    }
    switch (key) {
    case Qt::Key_Backspace:
        return QByteArray(1, '\x08');
    case Qt::Key_Tab:
    // Shift+Tab arrives as Backtab and also sends a plain HT.
    case Qt::Key_Backtab:
        return QByteArray(1, '\x09');
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QByteArray(1, '\x0D');
    case Qt::Key_Escape:
        return QByteArray(1, '\x1B');
    default:
        break;
    }
    // Ctrl with anything else (Ctrl+digits, Ctrl+F-keys without an entry) types nothing and is
    // left to the window.
    if (ctrl || event.text().isEmpty()) {
        return std::nullopt;
    }
    QByteArray bytes;
    for (const QChar c : event.text()) {
        const char16_t code = c.unicode();
        // Only printable ASCII and printable Latin-1 pass; other characters are dropped, which can
        // leave an empty array for a key that still counts as taken.
        if ((code >= 0x20 && code < 0x7F) || (code >= 0xA0 && code <= 0xFF)) {
            bytes.append(static_cast<char>(code));
        }
    }
    return bytes;
}

bool TTerminalWidget::matchesPending(const QKeyEvent& event) const {
    // Key, modifiers and text must all match for the press to reuse the verdict from its
    // ShortcutOverride.
    return pendingKey_ && pendingKey_->key == event.key() &&
           pendingKey_->modifiers == event.modifiers() && pendingKey_->text == event.text();
}

bool TTerminalWidget::event(QEvent* event) {
    // ShortcutOverride arrives before the press; accepting it keeps window shortcuts from taking
    // keys the terminal sends.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        TPendingKey pending{key->key(), key->modifiers(), key->text(), false};
        // KeyFilter runs once per key here; its verdict is stored so keyPressEvent does not call
        // it a second time.
        pending.filterTook = KeyFilter && KeyFilter(key);
        pendingKey_ = pending;
        if (pending.filterTook || KeyBytes(keyMap_, *key)) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void TTerminalWidget::keyPressEvent(QKeyEvent* event) {
    if (matchesPending(*event)) {
        const bool filterTook = pendingKey_->filterTook;
        pendingKey_.reset();
        if (filterTook) {
            event->accept();
            return;
        }
    } else {
        pendingKey_.reset();
        // Without a matching override the filter has not run for this press, so it runs now.
        if (KeyFilter && KeyFilter(event)) {
            event->accept();
            return;
        }
    }
    const std::optional<QByteArray> bytes = KeyBytes(keyMap_, *event);
    if (!bytes) {
        // Ignored so the key propagates to the parent widgets.
        event->ignore();
        return;
    }
    event->accept();
    if (!bytes->isEmpty()) {
        emit Typed(*bytes);
    }
}

void TTerminalWidget::keyReleaseEvent(QKeyEvent* event) {
    // A press whose override went to a window shortcut never arrives; forget its verdict.
    if (!event->isAutoRepeat()) {
        // Releasing the key drops the pending verdict.
        pendingKey_.reset();
    }
    QWidget::keyReleaseEvent(event);
}

bool TTerminalWidget::focusNextPrevChild(bool) {
    // Returning false keeps focus here, so Tab and Shift+Tab reach keyPressEvent and are sent as
    // HT instead of moving focus.
    return false;
}

void TTerminalWidget::focusInEvent(QFocusEvent* event) {
    // The cursor is drawn differently with and without focus, so its cell is repainted on either
    // change.
    update(cursorRect());
    QWidget::focusInEvent(event);
}

void TTerminalWidget::focusOutEvent(QFocusEvent* event) {
    update(cursorRect());
    QWidget::focusOutEvent(event);
}

// --- Selection --------------------------------------------------------------------------------

bool TTerminalWidget::isSelected(int row, int column) const {
    if (!hasSelection_) {
        return false;
    }
    const int index = CellIndex(row, column);
    // The selection runs like text from one index to the other in either order, wrapping across
    // row ends: anchor 85 and current 3 select cells 3 to 85.
    return index >= std::min(selectionAnchor_, selectionCurrent_) &&
           index <= std::max(selectionAnchor_, selectionCurrent_);
}

void TTerminalWidget::setSelection(int anchor, int current) {
    // Unchanged selections return early, so mouse moves within one cell emit no repeated
    // SelectionChanged.
    if (hasSelection_ && anchor == selectionAnchor_ && current == selectionCurrent_) {
        return;
    }
    hasSelection_ = true;
    selectionAnchor_ = std::clamp(anchor, 0, kCells - 1);
    selectionCurrent_ = std::clamp(current, 0, kCells - 1);
    // The whole widget is repainted because the range can span every row.
    update();
    emit SelectionChanged();
}

void TTerminalWidget::SelectCells(int fromRow, int fromColumn, int toRow, int toColumn) {
    auto index = [](int row, int column) {
        // Rows and columns are clamped onto the grid before the index is formed.
        return CellIndex(std::clamp(row, 1, kRows), std::clamp(column, 1, kColumns));
    };
    setSelection(index(fromRow, fromColumn), index(toRow, toColumn));
}

void TTerminalWidget::ClearSelection() {
    // Any drag ends even when there is nothing selected.
    dragging_ = false;
    if (!hasSelection_) {
        return;
    }
    hasSelection_ = false;
    update();
    emit SelectionChanged();
}

QString TTerminalWidget::SelectedText() const {
    if (!hasSelection_) {
        return {};
    }
    const int first = std::min(selectionAnchor_, selectionCurrent_);
    const int last = std::max(selectionAnchor_, selectionCurrent_);
    QStringList lines;
    for (int row = first / kColumns + 1; row <= last / kColumns + 1; ++row) {
        const std::string text = screen_.Row(row);
        // Only the first and last rows are cut at the selection; rows between are taken whole.
        // First 78 and last 81 take columns 79 to 80 of row 1 and 1 to 2 of row 2.
        const int from = row == first / kColumns + 1 ? first % kColumns : 0;
        const int to = row == last / kColumns + 1 ? last % kColumns : kColumns - 1;
        std::string part =
            text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from + 1));
        // Trailing blanks are dropped; a part of only blanks gives npos + 1, which is 0, so the
        // whole part is erased and an empty line remains.
        part.erase(part.find_last_not_of(' ') + 1);
        lines.append(QString::fromLatin1(part.data(), static_cast<qsizetype>(part.size())));
    }
    return lines.join(QLatin1Char('\n'));
}

void TTerminalWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint cell = cellAt(event->position().toPoint());
    const int index = CellIndex(cell.y(), cell.x());
    // Shift+click keeps the old anchor only when a selection exists; otherwise it acts as a plain
    // click.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && hasSelection_) {
        // Shift+click extends the selection from where it started.
        dragAnchor_ = selectionAnchor_;
        setSelection(dragAnchor_, index);
    } else {
        ClearSelection();
        // A plain click selects nothing yet; the selection starts once the drag leaves the anchor
        // cell.
        dragAnchor_ = index;
    }
    dragging_ = true;
    event->accept();
}

void TTerminalWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint cell = cellAt(event->position().toPoint());
    const int index = CellIndex(cell.y(), cell.x());
    // Once a selection exists, moving back onto the anchor still updates it, leaving a one-cell
    // selection.
    if (index != dragAnchor_ || hasSelection_) {
        setSelection(dragAnchor_, index);
    }
    event->accept();
}

void TTerminalWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Ending the drag keeps the selection for copying.
        dragging_ = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TTerminalWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Ends the drag begun by the press that preceded the double click.
    dragging_ = false;
    const QPoint cell = cellAt(event->position().toPoint());
    const int row = cell.y();
    // A double click on a blank, a delimiter or a line-drawing cell clears the selection instead
    // of selecting.
    if (!IsWordCell(screen_.Cell(row, cell.x()))) {
        ClearSelection();
        return;
    }
    int from = cell.x();
    int to = cell.x();
    // The word grows left and right over word cells but stays within the clicked row.
    while (from > 1 && IsWordCell(screen_.Cell(row, from - 1))) {
        --from;
    }
    while (to < kColumns && IsWordCell(screen_.Cell(row, to + 1))) {
        ++to;
    }
    SelectCells(row, from, row, to);
    event->accept();
}

} // namespace vnt::andover
