#pragma once

// What an operator must be able to read in a driver's window, checked by widget geometry: the
// window shown at its default size inside the main window's area, every label's whole text,
// every list entry, the five port lights with their captions.
#include "MainForm.h"
#include "SiteForm.h"
#include "StatusLightsWidget.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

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
}

// With VNT_SCREENSHOT_DIR set (the vnt_screenshots target), saves a window (the main window) as
// it is now as <dir>/<name>.png, for the operator guide. Does nothing otherwise.
inline void SaveScreenshot(QWidget& mainForm, const char* name) {
    const QString dir = qEnvironmentVariable("VNT_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QCoreApplication::processEvents();
    const QString file = QDir(dir).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    EXPECT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(mainForm.grab().save(file)) << file.toStdString();
}

// All of the above for a window without port lights.
inline void ExpectReadable(const TSiteForm* window) {
    ExpectWholeWindow(window);
    ExpectTextsFit(window);
}

} // namespace vnt::test
