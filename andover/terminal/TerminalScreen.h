#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vnt::andover {

// One character cell of the screen. The widget that paints the terminal reads cells; the site
// window reads rows as text.
struct TCell {
    char ch = ' ';            // the byte received (Latin-1), or the line-drawing character
    bool lineDrawing = false; // ch came in while the DEC special graphics set was active
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    std::int8_t foreground = -1; // 0..7 from SGR 30..37, -1 the default
    std::int8_t background = -1; // 0..7 from SGR 40..47, -1 the default
};

// The VT100 terminal of an Andover site window, without widgets: a parser for what the panel
// sends and the screen it draws on, 25 rows of 80 columns with a cursor, a scrolling region,
// the two character sets (ASCII and line drawing) and a scrollback of the lines that scrolled
// off the top of the screen.
//
// Rows and columns count from 1. Every row reads as exactly 80 characters, blanks as spaces;
// line-drawing characters read as '-', '|' or '+' (the widget paints them as lines from the
// cell's flag). Everything runs on the caller's thread; Feed never blocks.
class TTerminalScreen {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;
    static constexpr std::size_t kDefaultScrollback = 500;

    explicit TTerminalScreen(std::size_t scrollbackLines = kDefaultScrollback);

    // Takes received bytes in any pieces (an escape sequence may be cut anywhere). Answers the
    // bytes the terminal sends back to the panel: the answerback for ENQ, the reports asked for
    // by DSR (ESC [ 5 n, ESC [ 6 n) and DA (ESC [ c, ESC [ 0 c, ESC Z). Empty when none.
    std::string Feed(std::string_view bytes);

    // Row `row` (1..25) as 80 characters; empty for a row outside the screen.
    std::string Row(int row) const;
    const TCell& Cell(int row, int column) const;
    int CursorRow() const;    // 1..25
    int CursorColumn() const; // 1..80
    // The scrolling region set by DECSTBM (the whole screen when none).
    int RegionTop() const;
    int RegionBottom() const;

    // The last n lines of the terminal, oldest first: lines that scrolled off the top (from
    // the scrollback) followed by the screen rows. n is capped at what exists.
    std::vector<std::string> CopyLastLines(std::size_t n) const;
    std::size_t ScrollbackSize() const;

    // Text the terminal answers ENQ with ("APROterm" by default).
    void SetAnswerback(std::string text);
    // Colour codes (SGR 30..47) are kept in the cells only while this is on.
    void SetColorCodes(bool on);
    // RIS as the panel or the operator asks for it: blank screen, home cursor, whole-screen
    // region, ASCII set, attributes off. The scrollback is kept.
    void Reset();
    // Clears the scrollback only.
    void ClearScrollback();

    // Counts every change of a cell, the cursor or the scrollback; a widget repaints when it
    // moved on since its last paint.
    std::uint64_t Version() const;
    // Bytes taken by Feed in all.
    std::uint64_t BytesFed() const;

private:
    using TLine = std::array<TCell, kColumns>;
    using TText = std::array<char, kColumns>;

    enum class EParse : std::uint8_t {
        Ground,      // text and C0 controls
        Escape,      // after ESC
        EscapeInter, // ESC with intermediates ('(' ')' '#' ...), waiting for the final byte
        Csi,         // ESC [ with parameters
        CsiIgnore,   // a control sequence that is consumed to its final byte and dropped
    };

    // What DECSC saves and DECRC brings back.
    struct TSaved {
        int row = 0;
        int column = 0;
        bool pendingWrap = false;
        bool originMode = false;
        TCell attributes;
        bool g0Graphics = false;
        bool g1Graphics = false;
        bool shiftOut = false;
    };

    static constexpr int kMaxParams = 16;
    static constexpr int kMaxParamValue = 9999;
    static constexpr int kMaxSequenceLength = 128;

    void resetState();
    void feedByte(unsigned char byte, std::string& answer);
    void print(unsigned char byte);
    void control(unsigned char byte, std::string& answer);
    void escapeDispatch(unsigned char final, std::string& answer);
    void csiDispatch(unsigned char final, std::string& answer);
    void setModes(bool on);
    void selectGraphicRendition();
    int param(int index, int fallback) const;

    TLine& line(int row) { return m_lines[m_rowMap[static_cast<std::size_t>(row)]]; }
    const TLine& line(int row) const { return m_lines[m_rowMap[static_cast<std::size_t>(row)]]; }
    void blankLine(int row, int from, int to);
    void lineFeed();
    void reverseLineFeed();
    void scrollUp(int top, int bottom, int count);
    void scrollDown(int top, int bottom, int count);
    void pushScrollback(const TLine& lineCells);
    void moveTo(int row, int column);
    void changed() { ++m_version; }

    // Screen: 25 lines reached through a row map, so that scrolling moves indices, not cells.
    std::array<TLine, kRows> m_lines{};
    std::array<std::uint8_t, kRows> m_rowMap{};
    // Scrollback as text, a ring of up to m_scrollbackCapacity lines.
    std::vector<TText> m_scrollback;
    std::size_t m_scrollbackCapacity = kDefaultScrollback;
    std::size_t m_scrollbackHead = 0; // index of the oldest line once the ring is full

    // Cursor and modes (0-based internally).
    int m_row = 0;
    int m_column = 0;
    bool m_pendingWrap = false;
    int m_top = 0;
    int m_bottom = kRows - 1;
    bool m_originMode = false;
    bool m_autoWrap = true;
    TCell m_attributes;
    bool m_g0Graphics = false;
    bool m_g1Graphics = false;
    bool m_shiftOut = false;
    std::array<bool, kColumns> m_tabStops{};
    TSaved m_saved;
    bool m_haveSaved = false;

    // Parser.
    EParse m_parse = EParse::Ground;
    std::array<int, kMaxParams> m_params{};
    int m_paramCount = 0;
    bool m_paramOverflow = false; // more parameters than kMaxParams: the rest are dropped
    char m_private = 0;
    char m_intermediate = 0; // first intermediate byte of an escape sequence
    bool m_extraIntermediate = false;
    int m_sequenceLength = 0;

    std::string m_answerback = "APROterm";
    bool m_colorCodes = true;
    std::uint64_t m_version = 0;
    std::uint64_t m_bytesFed = 0;
};

} // namespace vnt::andover
