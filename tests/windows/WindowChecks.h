#pragma once

// What an operator must be able to read in a driver's window, checked by widget geometry: the
// window shown at its default size inside the main window's area, every label's whole text,
// every list entry, the five port lights with their captions.
#include "DiagnosticsPanel.h"
#include "Dialogs.h"
#include "MainForm.h"
#include "SiteForm.h"
#include "StatusLightsWidget.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPixmap>
#include <QHeaderView>
#include <QRadioButton>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace vnt::test {

// Shows the main window at the size it opens with and lets the layouts settle.
inline void ShowAtDefaultSize(TMainForm& mainForm) {
    mainForm.resize(mainForm.defaultSize());
    mainForm.show();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

// The rectangle of `w` in the coordinates of `ancestor`.
inline QRect RectIn(const QWidget* w, const QWidget* ancestor) {
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

inline std::string Describe(const QWidget* w) {
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                      : w->objectName().toStdString());
}

// `w` is shown, has a size, and lies wholly inside the site window and inside the part of the
// main window's area that is on view.
inline void ExpectOnView(const QWidget* w, const TSiteForm* window) {
    SCOPED_TRACE(Describe(w));
    ASSERT_TRUE(w->isVisible());
    EXPECT_GT(w->width(), 0);
    EXPECT_GT(w->height(), 0);
    EXPECT_TRUE(window->rect().contains(RectIn(w, window)))
        << "at " << RectIn(w, window).x() << "," << RectIn(w, window).y() << " size " << w->width()
        << "x" << w->height() << " in " << window->width() << "x" << window->height();
    const auto* area = window->window()->findChild<QMdiArea*>();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->viewport()->rect().contains(RectIn(w, area->viewport())));
}

// Every label of the window that is on view shows its whole text (wrapped labels: every line),
// and every list box is wide enough for each of its entries.
inline void ExpectTextsFit(const TSiteForm* window) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(Describe(label) + ": " + label->text().toStdString());
        ExpectOnView(label, window);
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        } else {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), room.width());
        }
    }
    for (const QComboBox* combo : window->findChildren<QComboBox*>()) {
        if (!combo->isVisible()) {
            continue;
        }
        SCOPED_TRACE(Describe(combo));
        ExpectOnView(combo, window);
        // The size hint of a list box that adjusts to its contents makes room for its widest
        // entry; the box must get at least that, and the hint must cover every entry.
        EXPECT_EQ(combo->sizeAdjustPolicy(), QComboBox::AdjustToContents);
        EXPECT_GE(combo->width(), combo->sizeHint().width());
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i) {
            widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
        }
        EXPECT_LE(widest, combo->width() - combo->iconSize().width());
    }
    // Every tool bar of the main window and of the site window shows all its buttons (none
    // pushed into the overflow menu), each button with its whole caption (not elided).
    for (const QToolBar* bar : window->window()->findChildren<QToolBar*>()) {
        if (!bar->isVisible()) {
            continue;
        }
        SCOPED_TRACE(Describe(bar));
        for (const QToolButton* button : bar->findChildren<QToolButton*>()) {
            if (button->objectName() == QLatin1String("qt_toolbar_ext_button")) {
                EXPECT_FALSE(button->isVisible()) << "buttons in the overflow menu";
            } else if (button->isVisible() && !button->text().isEmpty()) {
                SCOPED_TRACE(button->text().toStdString());
                EXPECT_GE(button->width(), button->sizeHint().width());
            }
        }
    }
}

// The five lamps and their captions are on view and the lamps show `lights`. A window whose
// line never falls silent (a polled bus) passes withTraffic false: its Rx and Tx lamps are
// checked against the feed instead.
inline void ExpectLights(const TSiteForm* window, TLightStates lights, bool withTraffic = true) {
    const auto* view = window->findChild<TStatusLightsWidget*>();
    ASSERT_NE(view, nullptr);
    if (!withTraffic) {
        lights.rx = view->lights().rx;
        lights.tx = view->lights().tx;
    }
    using L = TStatusLightsWidget::Light;
    const struct {
        L light;
        bool on;
    } rows[] = {{L::CS, lights.cs},
                {L::Rx, lights.rx},
                {L::Tx, lights.tx},
                {L::CD, lights.cd},
                {L::DSR, lights.dsr}};
    for (const auto& r : rows) {
        SCOPED_TRACE(TStatusLightsWidget::name(r.light).toStdString());
        const TLamp* lamp = view->lamp(r.light);
        const QLabel* caption = view->caption(r.light);
        ASSERT_NE(lamp, nullptr);
        ASSERT_NE(caption, nullptr);
        ExpectOnView(lamp, window);
        ExpectOnView(caption, window);
        EXPECT_EQ(caption->text(), TStatusLightsWidget::name(r.light));
        EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()),
                  caption->contentsRect().width());
        // Round and at least as tall as a small letter.
        EXPECT_EQ(lamp->width(), lamp->height());
        EXPECT_GE(lamp->height(), 8);
        EXPECT_EQ(lamp->isLit(), r.on);
        EXPECT_EQ(lamp->colour() == TLamp::offColour(), !r.on);
    }
}

// The site window sits inside the main window's area at no less than the size it asks for.
inline void ExpectWholeWindow(const TSiteForm* window) {
    const auto* sub = qobject_cast<const QMdiSubWindow*>(window->parentWidget());
    ASSERT_NE(sub, nullptr);
    const auto* area = sub->mdiArea();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry()))
        << "site window " << sub->width() << "x" << sub->height() << " at " << sub->x() << ","
        << sub->y() << " in an area of " << area->viewport()->width() << "x"
        << area->viewport()->height();
    EXPECT_GE(window->width(), window->minimumSizeHint().width());
    EXPECT_GE(window->height(), window->minimumSizeHint().height());
    // Its caption names it whole.
    EXPECT_FALSE(sub->windowTitle().isEmpty());
    EXPECT_GE(sub->width(), TitleWidth(*sub, sub->windowTitle())) << sub->windowTitle().toStdString();
}

inline bool OnX() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The title the X server holds for the top-level window `w` as the window manager shows it
// (_NET_WM_NAME, else WM_NAME). Empty off X.
inline QString XTitle(QWidget* w) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return {};
    }
    xcb_connection_t* c = x11->connection();
    QCoreApplication::processEvents();
    const auto atom = [c](const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name);
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(c, cookie, nullptr), &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const auto window = static_cast<xcb_window_t>(w->winId());
    for (const xcb_atom_t name : {atom("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(c, cookie, nullptr), &free);
        if (reply && xcb_get_property_value_length(reply.get()) > 0) {
            return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                     xcb_get_property_value_length(reply.get()));
        }
    }
    return {};
}

// The top-level window `w` (the main window, a dialog) is titled `title`, which names each of
// `about` once. On X the window manager gets that title as it is, nothing added to it; and the
// window is wide enough for its caption to show it whole.
inline void ExpectTitle(QWidget* w, const QString& title, const QStringList& about = {}) {
    SCOPED_TRACE("window titled " + title.toStdString());
    ASSERT_TRUE(w->isWindow());
    EXPECT_EQ(w->windowTitle(), title);
    for (const QString& part : about) {
        EXPECT_EQ(title.count(part), 1) << part.toStdString();
    }
    if (OnX()) {
        EXPECT_EQ(XTitle(w), title);
    }
    EXPECT_GE(w->width(), TitleWidth(*w, title)) << "width " << w->width();
}

// Every label and button of the dialog `dialog` that is on view shows its whole text: a label
// its text (wrapped: every line), a push or tool button its caption without eliding, a check
// box or radio button its box and caption.
inline void ExpectDialogTextsFit(QWidget* dialog) {
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->textFormat() == Qt::RichText) {
            continue;
        }
        SCOPED_TRACE(Describe(label) + ": " + label->text().toStdString());
        EXPECT_TRUE(dialog->rect().contains(RectIn(label, dialog)));
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        } else {
            for (const QString& line : label->text().split(QLatin1Char('\n'))) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line),
                          label->contentsRect().width());
            }
        }
    }
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) {
            continue;
        }
        const QString text = QString(button->text()).remove(QLatin1Char('&'));
        SCOPED_TRACE(Describe(button) + ": " + text.toStdString());
        EXPECT_TRUE(dialog->rect().contains(RectIn(button, dialog)));
        if (qobject_cast<const QCheckBox*>(button) != nullptr ||
            qobject_cast<const QRadioButton*>(button) != nullptr ||
            qobject_cast<const QToolButton*>(button) != nullptr) {
            EXPECT_GE(button->width(), button->sizeHint().width());
        } else {
            EXPECT_LE(button->fontMetrics().horizontalAdvance(text), button->contentsRect().width());
        }
    }
}

// A dialog as the operator sees it: titled `title` naming each of `about` once, wide enough for
// its title, every text whole.
inline void ExpectDialogReadable(QWidget* dialog, const QString& title,
                                 const QStringList& about = {}) {
    ExpectTitle(dialog, title, about);
    ExpectDialogTextsFit(dialog);
}

// With VNT_SCREENSHOT_DIR set (the vnt_screenshots target), saves a top-level window as it is now
// as <dir>/<name>.png, for the operator guide, under a caption bar with the title the window
// manager shows (on X the one the X server holds for the window). Does nothing otherwise.
inline void SaveScreenshot(QWidget& window, const char* name) {
    const QString dir = qEnvironmentVariable("VNT_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QCoreApplication::processEvents();
    const QString file = QDir(dir).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    EXPECT_TRUE(QDir().mkpath(dir));
    const QPixmap content = window.grab();
    const QString title = OnX() ? XTitle(&window) : window.windowTitle();
    QFont font = window.font();
    font.setBold(true);
    const int bar = QFontMetrics(font).height() + 10;
    QImage image(content.width(), content.height() + bar, QImage::Format_RGB32);
    image.fill(window.palette().color(QPalette::Highlight));
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(window.palette().color(QPalette::HighlightedText));
        painter.drawText(QRect(0, 0, content.width(), bar), Qt::AlignCenter, title);
        painter.drawPixmap(0, bar, content);
    }
    EXPECT_TRUE(image.save(file)) << file.toStdString();
}

// All of the above for a window without port lights.
inline void ExpectReadable(const TSiteForm* window) {
    ExpectWholeWindow(window);
    ExpectTextsFit(window);
}

// The diagnostics below the driver's fields as the operator sees them, refreshed now: the link
// line, the counters and the point summary whole, and the point table on view with room for at
// least two rows. The panel must not take the keyboard from the driver's own fields.
inline void ExpectDiagnosticsReadable(TSiteForm* window) {
    TDiagnosticsPanel* panel = window->diagnosticsPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_FALSE(panel->folded());
    panel->Refresh();
    QCoreApplication::processEvents();
    ExpectReadable(window);
    const QTableView* view = panel->view();
    ExpectOnView(view, window);
    EXPECT_GE(view->viewport()->height(), 2 * view->verticalHeader()->defaultSectionSize());
    EXPECT_TRUE(panel->linkText().startsWith(QStringLiteral("Link up since ")))
        << panel->linkText().toStdString();
    EXPECT_NE(view->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
}

} // namespace vnt::test
