/*
 * Emulates a VT100 screen: Feed takes the bytes a host sends, prints Ground-state printable bytes
 * at once and passes every other byte through a parser with the states Ground, Escape,
 * EscapeInter, Csi and CsiIgnore to control, escapeDispatch and csiDispatch. Feed returns any
 * reply the terminal owes the host: the answerback, device attributes, or a status or cursor
 * report. Scrolling rotates m_rowMap, the order in which physical lines are read as rows, and does
 * not copy cells. A line that leaves the top of a scroll region starting at row 0 is kept as plain
 * text in a ring of at least 200 lines, which CopyLastLines reads back together with the visible
 * rows. Each visible change ends with a call to changed().
 */
#include "TerminalScreen.h"

#include <algorithm>
#include <numeric>

namespace vnt::andover {

namespace {

constexpr unsigned char kEnq = 0x05;
constexpr unsigned char kBs = 0x08;
constexpr unsigned char kHt = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kVt = 0x0B;
constexpr unsigned char kFf = 0x0C;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSo = 0x0E;
constexpr unsigned char kSi = 0x0F;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;
constexpr unsigned char kEsc = 0x1B;

// The scrollback never holds fewer lines than this: the constructor takes the larger value, so
// asking for 50 gives 200.
constexpr std::size_t kMinScrollback = 200;

// Returned by Cell for coordinates outside the screen, and used to fill every cell that is
// blanked.
const TCell kBlankCell{};

// What a cell reads as in a row of text: line-drawing corners and tees read as '+', the
// horizontal line as '-', the vertical line as '|'; every other character as its byte.
char TextOf(const TCell& cell) {
    if (!cell.lineDrawing) {
        return cell.ch;
    }
    switch (cell.ch) {
    case 'j':
    case 'k':
    case 'l':
    case 'm':
    case 'n':
    case 't':
    case 'u':
    case 'v':
    case 'w':
        return '+';
    case 'q':
        return '-';
    case 'x':
        return '|';
    default:
        return cell.ch;
    }
}

bool IsGraphicByte(unsigned char byte) {
    // The DEC special graphics set replaces 0x5F..0x7E only; the rest of the set is ASCII.
    return byte >= 0x5F && byte <= 0x7E;
}

} // namespace

// resetState ends with changed(); m_version is then set to 0 so that a new screen starts at
// version 0.
TTerminalScreen::TTerminalScreen(std::size_t scrollbackLines)
    : m_scrollbackCapacity(std::max(scrollbackLines, kMinScrollback)) {
    resetState();
    m_version = 0;
}

// Clears the screen and all modes, but leaves the scrollback, the answerback, the colour setting
// and BytesFed as they were; ESC c comes here too.
void TTerminalScreen::resetState() {
    for (auto& l : m_lines) {
        l.fill(kBlankCell);
    }
    // The identity map, so that row r reads physical line r again after any scrolling.
    std::iota(m_rowMap.begin(), m_rowMap.end(), std::uint8_t{0});
    m_row = 0;
    m_column = 0;
    m_pendingWrap = false;
    m_top = 0;
    m_bottom = kRows - 1;
    m_originMode = false;
    m_autoWrap = true;
    m_attributes = TCell{};
    m_g0Graphics = false;
    m_g1Graphics = false;
    m_shiftOut = false;
    for (std::size_t c = 0; c < m_tabStops.size(); ++c) {
        // The default stops are 0-based columns 8, 16, 24 and so on; column 0 is never a stop.
        m_tabStops[c] = c != 0 && c % 8 == 0;
    }
    m_saved = TSaved{};
    m_haveSaved = false;
    m_parse = EParse::Ground;
    changed();
}

void TTerminalScreen::Reset() {
    resetState();
}

void TTerminalScreen::ClearScrollback() {
    m_scrollback.clear();
    m_scrollbackHead = 0;
    changed();
}

void TTerminalScreen::SetAnswerback(std::string text) {
    m_answerback = std::move(text);
}

// Only the attributes for later characters lose their colours; cells already written keep theirs,
// and while this is off SGR 30-37 and 40-47 are ignored.
void TTerminalScreen::SetColorCodes(bool on) {
    m_colorCodes = on;
    if (!on) {
        m_attributes.foreground = -1;
        m_attributes.background = -1;
    }
}

std::uint64_t TTerminalScreen::Version() const {
    return m_version;
}

std::uint64_t TTerminalScreen::BytesFed() const {
    return m_bytesFed;
}

// The public coordinates are 1-based; the members hold 0-based values.
int TTerminalScreen::CursorRow() const {
    return m_row + 1;
}

int TTerminalScreen::CursorColumn() const {
    return m_column + 1;
}

int TTerminalScreen::RegionTop() const {
    return m_top + 1;
}

int TTerminalScreen::RegionBottom() const {
    return m_bottom + 1;
}

std::size_t TTerminalScreen::ScrollbackSize() const {
    return m_scrollback.size();
}

// Coordinates out of range give the shared blank cell rather than failing.
const TCell& TTerminalScreen::Cell(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) {
        return kBlankCell;
    }
    return line(row - 1)[static_cast<std::size_t>(column - 1)];
}

std::string TTerminalScreen::Row(int row) const {
    if (row < 1 || row > kRows) {
        return {};
    }
    std::string text(kColumns, ' ');
    const TLine& cells = line(row - 1);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        text[c] = TextOf(cells[c]);
    }
    return text;
}

// Indexes the scrollback (oldest first) and then the screen rows as one sequence 0..total-1, and
// returns its last n. Before the ring is full, m_scrollbackHead is 0; once it is full, the head is
// the oldest entry. For example, with 200 stored lines and head 5, i = 0 reads entry 5. A request
// larger than total is cut down to total.
std::vector<std::string> TTerminalScreen::CopyLastLines(std::size_t n) const {
    const std::size_t stored = m_scrollback.size();
    const std::size_t total = stored + kRows;
    n = std::min(n, total);
    std::vector<std::string> lines;
    lines.reserve(n);
    for (std::size_t i = total - n; i < total; ++i) {
        if (i < stored) {
            // The modulo is reached only when stored is non-zero, since i < stored holds here.
            const TText& text = m_scrollback[(m_scrollbackHead + i) % stored];
            lines.emplace_back(text.data(), text.size());
        } else {
            lines.push_back(Row(static_cast<int>(i - stored) + 1));
        }
    }
    return lines;
}

// Stores only the text of each cell, so attributes do not reach the scrollback. Once the capacity
// is reached, the entry at the head (the oldest) is overwritten and the head moves on by one.
void TTerminalScreen::pushScrollback(const TLine& cells) {
    TText text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        text[c] = TextOf(cells[c]);
    }
    if (m_scrollback.size() < m_scrollbackCapacity) {
        m_scrollback.push_back(text);
    } else {
        m_scrollback[m_scrollbackHead] = text;
        m_scrollbackHead = (m_scrollbackHead + 1) % m_scrollbackCapacity;
    }
}

// The parser state is held in members, so a sequence split across two calls is still read
// correctly. The fast path takes 0x20..0x7E and Latin-1 0xA0..0xFF only in Ground; the result is
// empty when no reply was produced.
std::string TTerminalScreen::Feed(std::string_view bytes) {
    std::string answer;
    m_bytesFed += bytes.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p != end) {
        const unsigned char byte = *p++;
        if (m_parse == EParse::Ground && ((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0)) {
            print(byte);
        } else {
            feedByte(byte, answer);
        }
    }
    return answer;
}

void TTerminalScreen::feedByte(unsigned char byte, std::string& answer) {
    // C0 controls act in every state (a CR or LF inside a sequence is carried out at once);
    // ESC starts a new sequence, CAN and SUB end one without carrying it out.
    if (byte < 0x20) {
        // ESC abandons any sequence in progress. The length count starts at 1 for the ESC itself.
        if (byte == kEsc) {
            m_parse = EParse::Escape;
            m_intermediate = 0;
            m_extraIntermediate = false;
            m_sequenceLength = 1;
        } else if (byte == kCan || byte == kSub) {
            m_parse = EParse::Ground;
        } else {
            control(byte, answer);
        }
        return;
    }
    // DEL and the 8-bit controls are not used by a 7-bit VT100 line: dropped in every state.
    if (byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
        return;
    }
    switch (m_parse) {
    case EParse::Ground:
        print(byte);
        return;
    case EParse::Escape:
        // An intermediate such as '(' in ESC ( 0 is kept for escapeDispatch.
        if (byte >= 0x20 && byte <= 0x2F) {
            m_intermediate = static_cast<char>(byte);
            m_parse = EParse::EscapeInter;
        } else if (byte == '[') {
            // Each CSI starts with fresh parameters; a length of 2 counts the ESC and the '['.
            m_parse = EParse::Csi;
            m_params.fill(0);
            m_paramCount = 0;
            m_paramOverflow = false;
            m_private = 0;
            m_sequenceLength = 2;
        } else if (byte <= 0x7E) {
            m_parse = EParse::Ground;
            escapeDispatch(byte, answer);
        } else {
            m_parse = EParse::Ground; // a Latin-1 byte after ESC is no sequence
        }
        return;
    case EParse::EscapeInter:
        if (byte >= 0x20 && byte <= 0x2F) {
            // A second intermediate marks the sequence, and escapeDispatch then drops it.
            m_extraIntermediate = true;
        } else if (byte <= 0x7E) {
            m_parse = EParse::Ground;
            escapeDispatch(byte, answer);
        } else {
            m_parse = EParse::Ground;
        }
        return;
    case EParse::Csi:
        // Any sequence longer than the limit is skipped up to its final byte and is not carried
        // out.
        if (++m_sequenceLength > kMaxSequenceLength) {
            m_parse = EParse::CsiIgnore;
            return;
        }
        // The first digit opens parameter 1. Digits build the current value, capped at
        // kMaxParamValue so that it cannot overflow: "12" gives 1 and then 12.
        if (byte >= '0' && byte <= '9') {
            if (m_paramCount == 0) {
                m_paramCount = 1;
            }
            if (!m_paramOverflow) {
                int& value = m_params[static_cast<std::size_t>(m_paramCount - 1)];
                value = std::min(value * 10 + (byte - '0'), kMaxParamValue);
            }
        } else if (byte == ';') {
            if (m_paramCount == 0) {
                m_paramCount = 1;
            }
            if (m_paramCount < kMaxParams) {
                ++m_paramCount;
            } else {
                m_paramOverflow = true;
            }
        } else if (byte >= '<' && byte <= '?') {
            // A private marker counts only as the first byte after ESC [ (length 3: ESC, '[',
            // marker); anywhere else it spoils the sequence.
            if (m_paramCount == 0 && m_private == 0 && m_sequenceLength == 3) {
                m_private = static_cast<char>(byte);
            } else {
                m_parse = EParse::CsiIgnore;
            }
        } else if (byte >= 0x40 && byte <= 0x7E) {
            m_parse = EParse::Ground;
            csiDispatch(byte, answer);
        } else {
            // ':' or an intermediate byte: no VT100 sequence uses them.
            m_parse = EParse::CsiIgnore;
        }
        return;
    case EParse::CsiIgnore:
        // Swallows bytes up to the final byte, with no effect.
        if (byte >= 0x40 && byte <= 0x7E) {
            m_parse = EParse::Ground;
        }
        return;
    }
}

// A character written in the last column leaves the cursor there with a wrap pending. The next
// printable byte first moves to column 0 of the next line, so the 81st byte of an 80-column line
// starts the next row. With auto wrap off, later bytes overwrite the last column.
void TTerminalScreen::print(unsigned char byte) {
    if (m_pendingWrap) {
        m_pendingWrap = false;
        m_column = 0;
        lineFeed();
    }
    // SO selects G1 and SI selects G0; only a byte in the graphics range is marked as line
    // drawing.
    const bool graphics = m_shiftOut ? m_g1Graphics : m_g0Graphics;
    TCell& cell = line(m_row)[static_cast<std::size_t>(m_column)];
    // The cell takes the current attributes first, then its character and its line-drawing flag.
    cell = m_attributes;
    cell.ch = static_cast<char>(byte);
    cell.lineDrawing = graphics && IsGraphicByte(byte);
    if (m_column == kColumns - 1) {
        m_pendingWrap = m_autoWrap;
    } else {
        ++m_column;
    }
    changed();
}

void TTerminalScreen::control(unsigned char byte, std::string& answer) {
    switch (byte) {
    case kEnq:
        answer += m_answerback;
        break;
    case kBs:
        m_pendingWrap = false;
        if (m_column > 0) {
            --m_column;
        }
        changed();
        break;
    case kHt: {
        m_pendingWrap = false;
        // Searches from the next column for a stop and stops at the last column: from column 3,
        // the default stops give 8, and with no stops left the cursor goes to the last column.
        int c = m_column + 1;
        while (c < kColumns - 1 && !m_tabStops[static_cast<std::size_t>(c)]) {
            ++c;
        }
        m_column = std::min(c, kColumns - 1);
        changed();
        break;
    }
    // All three only move down a line; the column is kept, since no carriage return is implied.
    case kLf:
    case kVt:
    case kFf:
        m_pendingWrap = false;
        lineFeed();
        break;
    case kCr:
        m_pendingWrap = false;
        m_column = 0;
        changed();
        break;
    case kSo:
        m_shiftOut = true;
        break;
    case kSi:
        m_shiftOut = false;
        break;
    default:
        // NUL, BEL, XON, XOFF and the other C0 codes do nothing on the screen.
        break;
    }
}

void TTerminalScreen::escapeDispatch(unsigned char final, std::string& answer) {
    if (m_intermediate != 0) {
        if (m_extraIntermediate) {
            return;
        }
        // A final of '0' or '2' selects line drawing, and any other final (for example 'B')
        // selects ASCII.
        const bool graphics = final == '0' || final == '2';
        switch (m_intermediate) {
        case '(':
            m_g0Graphics = graphics;
            break;
        case ')':
            m_g1Graphics = graphics;
            break;
        case '#':
            if (final == '8') {
                // Screen alignment: the whole screen full of E, margins and cursor reset.
                for (auto& l : m_lines) {
                    // The 'E' cells carry default attributes, whatever attributes are current.
                    TCell e;
                    e.ch = 'E';
                    l.fill(e);
                }
                m_top = 0;
                m_bottom = kRows - 1;
                m_originMode = false;
                moveTo(0, 0);
            }
            break;
        default:
            break;
        }
        return;
    }
    switch (final) {
    case '7':
        // Saves the cursor, its pending wrap, origin mode, attributes and both character sets.
        m_saved = TSaved{m_row,        m_column,     m_pendingWrap, m_originMode,
                         m_attributes, m_g0Graphics, m_g1Graphics,  m_shiftOut};
        m_haveSaved = true;
        break;
    case '8': {
        // A restore with nothing saved uses the defaults: home position, plain attributes, ASCII
        // sets.
        const TSaved s = m_haveSaved ? m_saved : TSaved{};
        m_originMode = s.originMode;
        m_attributes = s.attributes;
        m_g0Graphics = s.g0Graphics;
        m_g1Graphics = s.g1Graphics;
        m_shiftOut = s.shiftOut;
        moveTo(s.row, s.column);
        // A pending wrap comes back only while it still means something: auto wrap is on and the
        // cursor is in the last column.
        m_pendingWrap = s.pendingWrap && m_autoWrap && m_column == kColumns - 1;
        break;
    }
    case 'D':
        m_pendingWrap = false;
        lineFeed();
        break;
    case 'E':
        m_pendingWrap = false;
        m_column = 0;
        lineFeed();
        break;
    case 'M':
        m_pendingWrap = false;
        reverseLineFeed();
        break;
    case 'H':
        // Sets a tab stop at the cursor's column; CSI g clears stops.
        m_tabStops[static_cast<std::size_t>(m_column)] = true;
        break;
    case 'Z':
        // The same identification as CSI c gives.
        answer += "\x1b[?1;0c";
        break;
    case 'c':
        resetState();
        break;
    default:
        // Keypad modes (ESC = and ESC >) and everything unknown: nothing on the screen.
        break;
    }
}

// A missing parameter and an explicit 0 both give the fallback, so ESC [ 0 A moves up one, just as
// ESC [ A does.
int TTerminalScreen::param(int index, int fallback) const {
    if (index >= m_paramCount) {
        return fallback;
    }
    const int value = m_params[static_cast<std::size_t>(index)];
    return value == 0 ? fallback : value;
}

void TTerminalScreen::csiDispatch(unsigned char final, std::string& answer) {
    // Of the private sequences, only ? h and ? l act; every other one is consumed and does
    // nothing.
    if (m_private != 0) {
        if (m_private == '?' && (final == 'h' || final == 'l')) {
            setModes(final == 'h');
        }
        return;
    }
    const int n = param(0, 1);
    switch (final) {
    case 'A': {
        // Inside the region, the cursor stops at the top margin; above it, only row 0 stops it.
        // Row 5 with top 3 and n = 10 gives row 3.
        const int limit = m_row >= m_top ? m_top : 0;
        moveTo(std::max(m_row - n, limit), m_column);
        break;
    }
    case 'B': {
        // Mirrors CSI A: the bottom margin limits the cursor unless it is already below the
        // region.
        const int limit = m_row <= m_bottom ? m_bottom : kRows - 1;
        moveTo(std::min(m_row + n, limit), m_column);
        break;
    }
    case 'C':
        moveTo(m_row, std::min(m_column + n, kColumns - 1));
        break;
    case 'D':
        moveTo(m_row, std::max(m_column - n, 0));
        break;
    case 'H':
    case 'f': {
        // Both values are 1-based and are clamped to the screen. In origin mode the row counts
        // from the top margin and is held above the bottom margin: with top 4 (0-based), ESC [ 3 ;
        // 1 H goes to row 6.
        const int row = param(0, 1) - 1;
        const int column = std::min(param(1, 1), kColumns) - 1;
        if (m_originMode) {
            moveTo(std::min(m_top + row, m_bottom), column);
        } else {
            moveTo(std::min(row, kRows - 1), column);
        }
        break;
    }
    case 'J': {
        // Mode 0 blanks from the cursor to the end, mode 1 from the start through the cursor, mode
        // 2 the whole screen. Any other mode blanks nothing but still cancels a pending wrap.
        const int mode = param(0, 0);
        m_pendingWrap = false;
        if (mode == 0) {
            blankLine(m_row, m_column, kColumns - 1);
            for (int r = m_row + 1; r < kRows; ++r) {
                blankLine(r, 0, kColumns - 1);
            }
        } else if (mode == 1) {
            for (int r = 0; r < m_row; ++r) {
                blankLine(r, 0, kColumns - 1);
            }
            blankLine(m_row, 0, m_column);
        } else if (mode == 2) {
            for (int r = 0; r < kRows; ++r) {
                blankLine(r, 0, kColumns - 1);
            }
        }
        changed();
        break;
    }
    case 'K': {
        const int mode = param(0, 0);
        m_pendingWrap = false;
        if (mode == 0) {
            blankLine(m_row, m_column, kColumns - 1);
        } else if (mode == 1) {
            blankLine(m_row, 0, m_column);
        } else if (mode == 2) {
            blankLine(m_row, 0, kColumns - 1);
        }
        changed();
        break;
    }
    case 'r': {
        // The region must be at least two rows, so ESC [ 5 ; 5 r is ignored. The bottom defaults
        // to the last row, and a valid region homes the cursor.
        const int top = param(0, 1) - 1;
        const int bottom = std::min(param(1, kRows), kRows) - 1;
        if (top < bottom) {
            m_top = top;
            m_bottom = bottom;
            moveTo(m_originMode ? m_top : 0, 0);
        }
        break;
    }
    case 'm':
        selectGraphicRendition();
        break;
    case 'L':
        // Acts only with the cursor inside the region. Lines pushed past the bottom margin are
        // lost and do not reach the scrollback, and the cursor goes to column 0.
        if (m_row >= m_top && m_row <= m_bottom) {
            scrollDown(m_row, m_bottom, n);
            moveTo(m_row, 0);
        }
        break;
    case 'M':
        if (m_row >= m_top && m_row <= m_bottom) {
            scrollUp(m_row, m_bottom, n);
            moveTo(m_row, 0);
        }
        break;
    case '@': {
        TLine& cells = line(m_row);
        // The count is limited to the columns from the cursor to the end. Cells shifted past the
        // right edge are dropped, and the gap at the cursor is blanked.
        const int count = std::min(n, kColumns - m_column);
        std::copy_backward(cells.begin() + m_column, cells.end() - count, cells.end());
        blankLine(m_row, m_column, m_column + count - 1);
        m_pendingWrap = false;
        changed();
        break;
    }
    case 'P': {
        TLine& cells = line(m_row);
        const int count = std::min(n, kColumns - m_column);
        // Cells right of the deleted ones shift left, and the same number of columns is blanked at
        // the right edge.
        std::copy(cells.begin() + m_column + count, cells.end(), cells.begin() + m_column);
        blankLine(m_row, kColumns - count, kColumns - 1);
        m_pendingWrap = false;
        changed();
        break;
    }
    case 'X':
        // Blanks n cells from the cursor, cut off at the right edge; the cursor does not move.
        blankLine(m_row, m_column, std::min(m_column + n, kColumns) - 1);
        m_pendingWrap = false;
        changed();
        break;
    case 'n':
        if (param(0, 0) == 5) {
            answer += "\x1b[0n";
        } else if (param(0, 0) == 6) {
            // In origin mode the reported row counts from the top margin: 0-based row 7 with top 4
            // reports row 4.
            const int row = m_row + 1 - (m_originMode ? m_top : 0);
            answer += "\x1b[" + std::to_string(row) + ';' + std::to_string(m_column + 1) + 'R';
        }
        break;
    case 'c':
        if (param(0, 0) == 0) {
            answer += "\x1b[?1;0c";
        }
        break;
    case 'g':
        // Parameter 0 clears the stop at the cursor, 3 clears every stop, and any other value is
        // ignored.
        if (param(0, 0) == 0) {
            m_tabStops[static_cast<std::size_t>(m_column)] = false;
        } else if (param(0, 0) == 3) {
            m_tabStops.fill(false);
        }
        break;
    default:
        // ANSI modes (h, l), LEDs (q) and anything unknown: consumed, nothing changes.
        break;
    }
}

// Applies each parameter in turn. Mode 6 homes the cursor to the top margin or to row 0, and
// turning mode 7 off cancels a pending wrap.
void TTerminalScreen::setModes(bool on) {
    for (int i = 0; i < m_paramCount; ++i) {
        switch (m_params[static_cast<std::size_t>(i)]) {
        case 6:
            m_originMode = on;
            moveTo(on ? m_top : 0, 0);
            break;
        case 7:
            m_autoWrap = on;
            if (!on) {
                m_pendingWrap = false;
            }
            break;
        default:
            // Cursor keys, column mode, scrolling, screen, repeat, interlace, cursor visible:
            // they change nothing in the model.
            break;
        }
    }
}

void TTerminalScreen::selectGraphicRendition() {
    const int count = std::max(m_paramCount, 1); // ESC [ m is ESC [ 0 m
    for (int i = 0; i < count; ++i) {
        // Codes apply in order, so ESC [ 0 ; 1 m first resets and then sets bold.
        const int code = m_params[static_cast<std::size_t>(i)];
        switch (code) {
        case 0:
            m_attributes = TCell{};
            break;
        case 1:
            m_attributes.bold = true;
            break;
        case 4:
            m_attributes.underline = true;
            break;
        case 5:
            m_attributes.blink = true;
            break;
        case 7:
            m_attributes.reverse = true;
            break;
        case 22:
            m_attributes.bold = false;
            break;
        case 24:
            m_attributes.underline = false;
            break;
        case 25:
            m_attributes.blink = false;
            break;
        case 27:
            m_attributes.reverse = false;
            break;
        case 39:
            m_attributes.foreground = -1;
            break;
        case 49:
            m_attributes.background = -1;
            break;
        default:
            if (m_colorCodes && code >= 30 && code <= 37) {
                m_attributes.foreground = static_cast<std::int8_t>(code - 30);
            } else if (m_colorCodes && code >= 40 && code <= 47) {
                m_attributes.background = static_cast<std::int8_t>(code - 40);
            }
            break;
        }
    }
}

// The range is inclusive; when from is past to, nothing is blanked.
void TTerminalScreen::blankLine(int row, int from, int to) {
    if (from > to) {
        return;
    }
    TLine& cells = line(row);
    std::fill(cells.begin() + from, cells.begin() + to + 1, kBlankCell);
}

// At the bottom margin the region scrolls up. Below the region, the cursor moves down until the
// last row and never scrolls.
void TTerminalScreen::lineFeed() {
    if (m_row == m_bottom) {
        if (m_top == 0) {
            // A line that leaves the top of the screen is kept; one that leaves a region
            // further down is gone, as are lines that delete-line pushes out.
            pushScrollback(line(0));
        }
        scrollUp(m_top, m_bottom, 1);
    } else if (m_row < kRows - 1) {
        ++m_row;
    }
    changed();
}

// At the top margin the region scrolls down; above it, the cursor moves up until row 0 and never
// scrolls.
void TTerminalScreen::reverseLineFeed() {
    if (m_row == m_top) {
        scrollDown(m_top, m_bottom, 1);
    } else if (m_row > 0) {
        --m_row;
    }
    changed();
}

// Rotates the row map so that the first count rows of the region become its last rows, then blanks
// them. The count is clamped to the region's height, so a large n just clears the region.
void TTerminalScreen::scrollUp(int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    auto first = m_rowMap.begin() + top;
    std::rotate(first, first + count, m_rowMap.begin() + bottom + 1);
    for (int r = bottom - count + 1; r <= bottom; ++r) {
        blankLine(r, 0, kColumns - 1);
    }
    changed();
}

// The mirror of scrollUp: the last count rows move to the top of the region and are blanked.
void TTerminalScreen::scrollDown(int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    auto first = m_rowMap.begin() + top;
    std::rotate(first, m_rowMap.begin() + bottom + 1 - count, m_rowMap.begin() + bottom + 1);
    for (int r = top; r < top + count; ++r) {
        blankLine(r, 0, kColumns - 1);
    }
    changed();
}

// Clamps both values to the screen and cancels any pending wrap, so every cursor move drops a
// wrap.
void TTerminalScreen::moveTo(int row, int column) {
    m_row = std::clamp(row, 0, kRows - 1);
    m_column = std::clamp(column, 0, kColumns - 1);
    m_pendingWrap = false;
    changed();
}

} // namespace vnt::andover
