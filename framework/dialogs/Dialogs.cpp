/*
 * Message boxes, a list picker, a text prompt and a modeless message for the drivers. Each dialog
 * is parented to a process-wide owner window while that owner is visible, and is centred on it or
 * on the primary screen. The enable switch, the owner and the beep hook are module state set from
 * outside; while disabled, the Show and Ask helpers return a fixed answer without showing
 * anything. TMessageForm places its label and buttons by hand from font metrics; the other dialogs
 * use layouts and FitTitle, and FitDialogsToTitles widens any titled dialog as it is shown or
 * retitled.
 */
#include "Dialogs.h"

#include "ModelessMessage.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace vnt {

namespace {

// Read only by the Show and Ask helpers; MessageBox, PickFromList and InputText show their dialog
// regardless.
bool gDialogsEnabled = true;
// A QPointer, so an owner that has been destroyed reads as null rather than dangling.
QPointer<QWidget> gOwner;
// While empty, ShowError falls back to QApplication::beep.
std::function<void()> gBeep;

// Pixel sizes for TMessageForm's hand layout; Margin also pads TitleWidth and the modeless
// message.
constexpr int Margin = 16;
constexpr int ButtonMinWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int ButtonGap = 32;

// CR LF is replaced first, so it becomes one line break rather than two: "a\r\nb\rc" gives
// "a\nb\nc". TMessageForm counts its lines on the result.
QString displayText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// The message box of the drivers: sized to its text by the rules of the operator workstation's
// message boxes rather than by a layout, so that long panel texts keep their lines.
class TMessageForm : public QDialog {
public:
    TMessageForm(const QString& title, const QString& text, const QStringList& buttons,
                 const QList<int>& results, QWidget* parent)
        : QDialog(parent) {
        setWindowTitle(title);
        setModal(true);
        label_ = new QLabel(this);
        label_->setObjectName(QStringLiteral("MessageLabel"));
        label_->setTextFormat(Qt::PlainText);
        const QString shown = displayText(text);
        label_->setText(shown);

        // No word wrap: the width is that of the widest line and the height is the line spacing
        // times the number of lines, so three lines at a spacing of 16 give 48.
        const QFontMetrics fm(label_->font());
        const QStringList lines = shown.split(QLatin1Char('\n'));
        int labelWidth = 0;
        for (const QString& line : lines) {
            labelWidth = qMax(labelWidth, fm.horizontalAdvance(line));
        }
        const int labelHeight = fm.lineSpacing() * static_cast<int>(lines.size());
        label_->setGeometry(Margin, Margin, labelWidth, labelHeight);

        int buttonsWidth = 0;
        std::vector<QPushButton*> made;
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            auto* button = new QPushButton(buttons.at(i), this);
            // A button with no matching entry in `results` returns DialogOk.
            const int result = i < results.size() ? results.at(i) : DialogOk;
            // The text is measured without its mnemonic ampersand, plus one margin, at least 75:
            // "&Yes" is measured as "Yes".
            const int width =
                qMax(ButtonMinWidth, button->fontMetrics().horizontalAdvance(
                                         QString(buttons.at(i)).remove(QLatin1Char('&'))) +
                                         Margin);
            button->resize(width, ButtonHeight);
            buttonsWidth += width;
            // A button titled Cancel, in any case, gives the result that Escape and the close box
            // return.
            if (buttons.at(i).compare(QLatin1String("Cancel"), Qt::CaseInsensitive) == 0) {
                escapeResult_ = result;
            }
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
            made.push_back(button);
        }
        // 0 stands for "no Cancel button found", so the last result is taken instead; with no
        // results at all, Escape returns 0.
        if (escapeResult_ == 0 && !results.isEmpty()) {
            escapeResult_ = results.last();
        }
        // The first button is the default and has the focus, so Enter picks it.
        if (!made.empty()) {
            made.front()->setDefault(true);
            made.front()->setFocus();
        }
        const int count = static_cast<int>(made.size());
        // The width is the largest of the label with its margins, the buttons with one gap each,
        // and the title bar. With a 200 px label and two 75 px buttons, that is max(232, 214,
        // title).
        const int width = std::max({labelWidth + 2 * Margin, buttonsWidth + ButtonGap * count,
                                TitleWidth(*this, title)});
        const int height = labelHeight + ButtonHeight + 3 * Margin;
        setFixedSize(width, height);

        // Buttons side by side, centred, each with 32 pixels of room.
        int x = (width - (buttonsWidth + ButtonGap * (count - 1))) / 2;
        // The start is set so that the row, with count - 1 gaps, is centred: at width 232 with two
        // 75 px buttons, the row is 182 wide and x starts at 25.
        for (QPushButton* button : made) {
            button->move(x, labelHeight + 2 * Margin);
            x += button->width() + ButtonGap;
        }
    }

    // Escape and the close box end the dialog with escapeResult_ rather than QDialog::Rejected.
    void reject() override { done(escapeResult_); }

private:
    QLabel* label_ = nullptr;
    int escapeResult_ = 0;
};

// An owner is used only while it is visible; a hidden or destroyed owner gives parentless dialogs
// centred on the screen.
QWidget* visibleOwner() {
    QWidget* owner = gOwner.data();
    return owner != nullptr && owner->isVisible() ? owner : nullptr;
}

// Must run once the dialog has its final size, as every caller does after setFixedSize or
// adjustSize. With neither an owner nor a screen, the window system places the dialog.
void centre(QWidget& dialog) {
    QRect area;
    if (QWidget* owner = visibleOwner()) {
        area = owner->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
}

// The edit mask of the classic form "mask;keepLiterals;blank" as a Qt input mask.
QString inputMaskFrom(const QString& editMask) {
    if (editMask.isEmpty()) {
        return {};
    }
    // Fields missing from the mask come back empty from value(), and the second field is not used.
    // Example: "!999;1;_" gives "999;_", and "999" gives "999".
    const QStringList fields = editMask.split(QLatin1Char(';'));
    QString mask = fields.value(0);
    if (mask.startsWith(QLatin1Char('!'))) {
        mask.remove(0, 1); // blank trimming side: not a Qt notion
    }
    const QString blank = fields.value(2);
    if (!blank.isEmpty()) {
        // Only the first character is kept, since a Qt input mask takes a single blank character.
        mask += QLatin1Char(';') + blank.left(1);
    }
    return mask;
}

} // namespace

// Example: a 100 px bold title with a font height of 16 gives 100 + 64 + 32 = 196.
int TitleWidth(const QWidget& window, const QString& title) {
    QFont font = window.font();
    font.setBold(true);
    const QFontMetrics fm(font);
    // The icon and the minimise, maximise and close buttons, each about a line high and wide
    // with its padding, and the caption's margins.
    return fm.horizontalAdvance(title) + 4 * fm.height() + 2 * Margin;
}

// The maximum is raised first so that a fixed-size dialog, whose minimum equals its maximum, can
// widen to its title; a wider existing minimum is kept.
void FitTitle(QWidget& dialog) {
    const int width = TitleWidth(dialog, dialog.windowTitle());
    if (dialog.maximumWidth() < width) {
        dialog.setMaximumWidth(width); // a dialog of a fixed size grows only as far as needed
    }
    dialog.setMinimumWidth(qMax(dialog.minimumWidth(), width));
}

namespace {

// Widens each dialog to its title as it is shown (before it is on the screen) or retitled.
class TitleFit : public QObject {
public:
    using QObject::QObject;

protected:
    // Watches every object in the application and always returns false, so no event is consumed.
    // Show arrives before the window appears, so the dialog is widened before it is painted.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange) &&
            watched->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog != nullptr && dialog->isWindow() && !dialog->windowTitle().isEmpty()) {
                FitTitle(*dialog);
            }
        }
        return false;
    }
};

} // namespace

// Does nothing before a QApplication exists. If the application deletes the filter, the QPointer
// reads null and a later call installs a new one.
void FitDialogsToTitles() {
    // Owned by the application and gone with it; one is enough.
    static QPointer<QObject> fit;
    if (qApp == nullptr || !fit.isNull()) {
        return;
    }
    fit = new TitleFit(qApp);
    qApp->installEventFilter(fit);
}

void SetDialogsEnabled(bool enabled) {
    gDialogsEnabled = enabled;
}

bool DialogsEnabled() {
    return gDialogsEnabled;
}

void SetDialogOwner(QWidget* owner) {
    gOwner = owner;
}

QWidget* DialogOwner() {
    return gOwner.data();
}

void SetDialogBeep(std::function<void()> beep) {
    gBeep = std::move(beep);
}

// Modal: blocks in exec() until a button, Escape or the close box ends it, and returns the result
// mapped to that choice. It ignores DialogsEnabled.
int MessageBox(const QString& title, const QString& text, const QStringList& buttons,
               const QList<int>& results) {
    TMessageForm form(title, text, buttons, results, visibleOwner());
    centre(form);
    return form.exec();
}

int ShowInformation(const QString& text) {
    if (!gDialogsEnabled) {
        return DialogOk;
    }
    // While disabled, the box is not shown and the result is DialogOk.
    return MessageBox(QStringLiteral("Information"), text, {QStringLiteral("Ok")}, {DialogOk});
}

int ShowWarning(const QString& text) {
    if (!gDialogsEnabled) {
        return DialogOk;
    }
    return MessageBox(QStringLiteral("Warning!"), text, {QStringLiteral("Ok")}, {DialogOk});
}

int ShowError(const QString& text) {
    if (!gDialogsEnabled) {
        return DialogOk;
    }
    // The beep sounds before the box opens; a hook replaces the system beep.
    if (gBeep) {
        gBeep();
    } else {
        QApplication::beep();
    }
    return MessageBox(QStringLiteral("ERROR!"), text, {QStringLiteral("Ok")}, {DialogOk});
}

// While disabled, the answer is DialogNo; for AskConfirmCancel it is DialogNo as well, not
// DialogCancel.
int AskConfirm(const QString& text) {
    if (!gDialogsEnabled) {
        return DialogNo;
    }
    return MessageBox(QStringLiteral("Confirmation"), text,
                      {QStringLiteral("&Yes"), QStringLiteral("&No")}, {DialogYes, DialogNo});
}

int AskConfirmCancel(const QString& text) {
    if (!gDialogsEnabled) {
        return DialogNo;
    }
    return MessageBox(QStringLiteral("Confirmation"), text,
                      {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")},
                      {DialogYes, DialogNo, DialogCancel});
}

// Returns the selected row, or -1 on cancel, on the close box or with nothing selected; a
// double-click accepts. An out-of-range initialIndex leaves no row current.
int PickFromList(const QStringList& items, const QString& caption, int initialIndex) {
    QDialog dialog(visibleOwner());
    dialog.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("PickList"));
    list->addItems(items);
    if (initialIndex >= 0 && initialIndex < list->count()) {
        list->setCurrentRow(initialIndex);
    }
    layout->addWidget(list);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(box);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    FitTitle(dialog);
    dialog.adjustSize();
    centre(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return -1;
    }
    const QList<QListWidgetItem*> chosen = list->selectedItems();
    return chosen.isEmpty() ? -1 : list->row(chosen.first());
}

// `text` is both the initial value and the result; it changes only on Ok. A maxLength of 0 or
// below keeps QLineEdit's default limit.
int InputText(const QString& caption, const QString& label, QString& text, int maxLength,
              const QString& editMask) {
    QDialog dialog(visibleOwner());
    dialog.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&dialog);
    auto* prompt = new QLabel(label, &dialog);
    layout->addWidget(prompt);
    auto* edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("InputEdit"));
    const QString mask = inputMaskFrom(editMask);
    // An empty edit mask leaves the edit without an input mask.
    if (!mask.isEmpty()) {
        edit->setInputMask(mask);
    }
    if (maxLength > 0) {
        edit->setMaxLength(maxLength);
    }
    edit->setText(text);
    // All of the text starts selected, so typing replaces it.
    edit->selectAll();
    prompt->setBuddy(edit);
    layout->addWidget(edit);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(box);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    FitTitle(dialog);
    dialog.adjustSize();
    centre(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return DialogCancel;
    }
    text = edit->text();
    return DialogOk;
}

// The button exists only when its text is not empty; a press emits buttonPressed and then closes
// the window. Without a button, the message closes only by the window's close box or from code.
TModelessMessage::TModelessMessage(const QString& caption, const QString& text,
                                   const QString& button, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(caption);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Margin, Margin, Margin, Margin);
    label_ = new QLabel(displayText(text), this);
    label_->setObjectName(QStringLiteral("MessageLabel"));
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_);
    if (!button.isEmpty()) {
        button_ = new QPushButton(button, this);
        layout->addWidget(button_, 0, Qt::AlignHCenter);
        connect(button_, &QPushButton::clicked, this, [this] {
            emit buttonPressed();
            close();
        });
    }
    FitTitle(*this);
}

// Created on the heap and deleted on close, so the returned pointer is not valid once the window
// has closed.
TModelessMessage* TModelessMessage::Show(const QString& caption, const QString& text,
                                         const QString& button) {
    auto* window = new TModelessMessage(caption, text, button, visibleOwner());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->adjustSize();
    centre(*window);
    window->show();
    return window;
}

void TModelessMessage::setText(const QString& text) {
    label_->setText(displayText(text));
}

// Returns the text with its line breaks normalised, not as it was passed in.
QString TModelessMessage::text() const {
    return label_->text();
}

} // namespace vnt
