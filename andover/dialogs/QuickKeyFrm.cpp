/*
 * Builds the read-only keystroke reference dialog from three lists: two fixed tables of key and
 * action lines, and a VT-220 table derived from a terminal key map. Vt220Keystrokes walks a fixed
 * table of editing keys, asks the map what each unmodified key sends and turns those bytes into
 * text with ReadableBytes. Keys the map sends nothing for are left out. The constructor turns each
 * list into a QTableWidget through makeTable and readOnlyItem, puts one on each tab and adds an OK
 * button that accepts the dialog.
 */
#include "QuickKeyFrm.h"

#include "SettingsTexts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vnt::andover {

namespace T = settingstext;

namespace {

// Initial client size in pixels. The constructor grows it to the layout's minimum size hint when
// that is larger, so the dialog never opens smaller than its tabs need.
constexpr int ClientWidth = 525;
constexpr int ClientHeight = 340;

// A key and action line; both texts are read as Latin-1.
TKeystrokeLine line(const char* key, const char* action) {
    return {QString::fromLatin1(key), QString::fromLatin1(action)};
}

// A heading line. Its empty Action is what keystrokeTable tests to draw the text bold across both
// columns.
TKeystrokeLine heading(const char* text) {
    return {QString::fromLatin1(text), QString()};
}

// One editing key: the Qt key looked up in the map with no modifier, and the three texts of its
// row on the VT-220 tab.
struct TVt220Key {
    Qt::Key key;
    const char* pcKey;
    const char* vt220Key;
    const char* macroName;
};

// clang-format off
constexpr TVt220Key kVt220Keys[] = {
    {Qt::Key_Up,        "Up Arrow",    "Cursor Up",    "[UP]"},
    {Qt::Key_Down,      "Down Arrow",  "Cursor Down",  "[DOWN]"},
    {Qt::Key_Left,      "Left Arrow",  "Cursor Left",  "[LEFT]"},
    {Qt::Key_Right,     "Right Arrow", "Cursor Right", "[RIGHT]"},
    {Qt::Key_Home,      "Home",        "Find",         "[HOME]"},
    {Qt::Key_Insert,    "Insert",      "Insert Here",  "[INS]"},
    {Qt::Key_Delete,    "Delete",      "Remove",       "[DEL]"},
    {Qt::Key_End,       "End",         "Select",       "[END]"},
    {Qt::Key_PageUp,    "Page Up",     "Prev Screen",  "[PGUP]"},
    {Qt::Key_PageDown,  "Page Down",   "Next Screen",  "[PGDN]"},
    {Qt::Key_F1,        "F1",          "PF1",          "[F1]"},
    {Qt::Key_F2,        "F2",          "PF2",          "[F2]"},
    {Qt::Key_F3,        "F3",          "PF3",          "[F3]"},
    {Qt::Key_F4,        "F4",          "PF4",          "[F4]"},
    {Qt::Key_F5,        "F5",          "F5",           "[F5]"},
    {Qt::Key_F6,        "F6",          "F6",           "[F6]"},
    {Qt::Key_F7,        "F7",          "F7",           "[F7]"},
    {Qt::Key_F8,        "F8",          "F8",           "[F8]"},
    {Qt::Key_F9,        "F9",          "F9",           "[F9]"},
    {Qt::Key_F10,       "F10",         "F10",          "[F10]"},
    {Qt::Key_Backspace, "Backspace",   "Backspace",    "[BS]"},
    {Qt::Key_Tab,       "Tab",         "Tab",          "[TAB]"},
    {Qt::Key_Return,    "Enter",       "Return",       "[ENTER]"},
};
// clang-format on

QTableWidget* makeTable(const QStringList& columns, QWidget* parent) {
    // Starts with zero rows; each caller sets the row count once it knows how many lines it has.
    auto* table = new QTableWidget(0, static_cast<int>(columns.size()), parent);
    table->setHorizontalHeaderLabels(columns);
    table->verticalHeader()->hide();
    // Row height follows the font plus 6 pixels of padding, instead of the style's default section
    // size.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    // No editing, no selection and no keyboard focus: the table is only for reading.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

QTableWidgetItem* readOnlyItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Only ItemIsEnabled is set, so the cell is neither selectable nor editable even apart from
    // the table's own settings.
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// Fills one row per line, in the given order. A heading line (empty Action) gets a bold key cell
// spanned over both columns and no action item. Any other line gets a key cell and an action cell.
// Column 0 is then sized to its widest key, and the last column stretches over the rest.
QTableWidget* keystrokeTable(const std::vector<TKeystrokeLine>& lines, QWidget* parent) {
    QTableWidget* table = makeTable({QStringLiteral("Key"), QStringLiteral("Action")}, parent);
    table->setRowCount(static_cast<int>(lines.size()));
    int row = 0;
    for (const TKeystrokeLine& l : lines) {
        QTableWidgetItem* key = readOnlyItem(l.Key);
        if (l.Action.isEmpty()) {
            QFont bold = key->font();
            bold.setBold(true);
            key->setFont(bold);
            table->setItem(row, 0, key);
            table->setSpan(row, 0, 1, 2);
        } else {
            table->setItem(row, 0, key);
            table->setItem(row, 1, readOnlyItem(l.Action));
        }
        ++row;
    }
    table->resizeColumnToContents(0);
    return table;
}

} // namespace

// The terminal tab's lines, in display order, with no heading lines.
std::vector<TKeystrokeLine> TerminalKeystrokes() {
    return {
        line("Alt+1 .. Alt+9, Alt+0", "Play keyboard macro 1 .. 10 of the selected set"),
        line("Ctrl+1, Ctrl+2, Ctrl+3", "Select global macro set 1, 2 or 3"),
        line("Ctrl+4", "Select the site's own macro set"),
        line("Alt+Up", "Open the line recall history"),
        line("Alt+Right", "Type the next character of the recall line"),
        line("Alt+Delete", "Skip the next character of the recall line"),
        line("Alt+End", "Type the rest of the recall line"),
        line("Ctrl+C", "Copy the selection to the clipboard"),
        line("Ctrl+V, Shift+Insert", "Paste from the clipboard"),
        line("Ctrl+Home", "Reset the terminal"),
    };
}

// The program tab's lines. Two heading lines split the main-window shortcuts from the site-window
// shortcuts.
std::vector<TKeystrokeLine> ProgramKeystrokes() {
    return {
        heading("Main Window"),
        line("Alt+M", "Keyboard Macros"),
        line("Alt+O", "Program Options"),
        line("Alt+Q", "Keystroke Reference"),
        line("Alt+C", "Connect to a site"),
        line("Alt+D", "Disconnect the active site"),
        line("Alt+X", "Exit"),
        heading("Site Window"),
        line("Alt+T", "Transmit a File"),
        line("Alt+R", "Capture Data to File (on and off)"),
        line("Alt+S", "Change Comport Settings"),
        line("Alt+P", "Enable Printer (on and off)"),
        line("Alt+E", "Print the Current Terminal Screen"),
        line("Alt+V", "Variable Watch"),
        line("Alt+I", "View History Pages"),
        line("Alt+B", "Backup Memory (the backup viewer)"),
        line("Alt+N", "Log on to the panel"),
        line("Alt+L", "Log off from the panel"),
    };
}

// Renders bytes as space-separated tokens. A row of printable ASCII bytes forms one token, ESC
// becomes "ESC", other control bytes and 0x7F become caret or DEL tokens, and bytes from 0x80 up
// become # with two upper-case hex digits. For example 1B 5B 32 7E gives "ESC [2~", 08 gives "^H"
// and C3 gives "#C3". An empty array gives an empty string.
QString ReadableBytes(const QByteArray& bytes) {
    QStringList parts;
    QString run;
    // Ends the current printable run so a following token never merges into it.
    const auto flush = [&] {
        if (!run.isEmpty()) {
            parts << run;
            run.clear();
        }
    };
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Tested before the general control range; otherwise 0x1B would come out as ^[.
        if (b == 0x1B) {
            flush();
            parts << QStringLiteral("ESC");
        } else if (b < 0x20 || b == 0x7F) {
            flush();
            parts << (b == 0x7F ? QStringLiteral("DEL")
                                : QStringLiteral("^") + QChar(static_cast<char16_t>(b + 0x40)));
        } else if (b < 0x80) {
            run += QChar(static_cast<char16_t>(b));
        } else {
            flush();
            // Pads to two digits before upper-casing, e.g. 0x9B gives "#9b" and then "#9B". The #
            // itself has no case.
            parts << QStringLiteral("#%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    // Keeps a trailing printable run that no later token ended.
    flush();
    return parts.join(QLatin1Char(' '));
}

// Keeps the order of kVt220Keys. A key is dropped when Lookup gives no value or an empty array, so
// the tab lists only keys that send something under the given map.
std::vector<TVt220KeyLine> Vt220Keystrokes(const TTerminalKeyMap& keys) {
    std::vector<TVt220KeyLine> lines;
    for (const TVt220Key& k : kVt220Keys) {
        const std::optional<QByteArray> sends = keys.Lookup(k.key, Qt::NoModifier);
        if (!sends || sends->isEmpty()) {
            continue;
        }
        lines.push_back({QString::fromLatin1(k.pcKey), QString::fromLatin1(k.vt220Key),
                         QString::fromLatin1(k.macroName), ReadableBytes(*sends)});
    }
    return lines;
}

// Delegates with TTerminalKeyMap::Vt220() as the map the VT-220 tab reads.
TQuickKeyFrm::TQuickKeyFrm(QWidget* parent) : TQuickKeyFrm(TTerminalKeyMap::Vt220(), parent) {}

TQuickKeyFrm::TQuickKeyFrm(const TTerminalKeyMap& keys, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("QuickKeyFrm"));
    setWindowTitle(T::QuickKeyCaption);

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl"));

    // The terminal tab is a page widget holding the table, which takes the stretch, and the keypad
    // note below it. The other two tabs are bare tables.
    auto* terminalPage = new QWidget(pages_);
    auto* terminalLayout = new QVBoxLayout(terminalPage);
    QTableWidget* terminalKeys = keystrokeTable(TerminalKeystrokes(), terminalPage);
    terminalKeys->setObjectName(QStringLiteral("TerminalKeys"));
    auto* keypadNote = new QLabel(T::KeypadNote, terminalPage);
    keypadNote->setObjectName(QStringLiteral("KeypadNote"));
    keypadNote->setWordWrap(true);
    terminalLayout->addWidget(terminalKeys, 1);
    terminalLayout->addWidget(keypadNote);
    pages_->addTab(terminalPage, T::QuickKeyTerminalTab);

    QTableWidget* programKeys = keystrokeTable(ProgramKeystrokes(), pages_);
    programKeys->setObjectName(QStringLiteral("ProgramKeys"));
    pages_->addTab(programKeys, T::QuickKeyProgramTab);

    // Filled here rather than by keystrokeTable because this table has four columns and no heading
    // rows.
    const std::vector<TVt220KeyLine> vt220 = Vt220Keystrokes(keys);
    QTableWidget* vt220Keys = makeTable({QStringLiteral("PC Key"), QStringLiteral("VT-220 Key"),
                                         QStringLiteral("In a Macro"), QStringLiteral("Sends")},
                                        pages_);
    vt220Keys->setObjectName(QStringLiteral("Vt220Keys"));
    vt220Keys->setRowCount(static_cast<int>(vt220.size()));
    int row = 0;
    for (const TVt220KeyLine& l : vt220) {
        vt220Keys->setItem(row, 0, readOnlyItem(l.PcKey));
        vt220Keys->setItem(row, 1, readOnlyItem(l.Vt220Key));
        vt220Keys->setItem(row, 2, readOnlyItem(l.MacroName));
        vt220Keys->setItem(row, 3, readOnlyItem(l.Sends));
        ++row;
    }
    // All four columns are sized to their contents; the last one still stretches, as set by
    // makeTable.
    vt220Keys->resizeColumnsToContents();
    pages_->addTab(vt220Keys, T::QuickKeyVt220Tab);
    pages_->setCurrentIndex(0);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(T::Ok, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkBtn"));
    // OK is the default button, so Enter also reaches accepted and closes the dialog.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addWidget(buttons);
    resize(QSize(ClientWidth, ClientHeight).expandedTo(minimumSizeHint()));
}

} // namespace vnt::andover
