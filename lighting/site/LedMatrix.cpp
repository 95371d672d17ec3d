/*
 * Keeps the state of 48 indicators (lit flag, colour, caption) in a fixed array, paints them as a
 * grid of squares and turns clicks into indicator numbers. Each setter checks the index, changes
 * one field and schedules a repaint, and each getter returns a default for an index out of range.
 * Painting and hit-testing share one column-major layout: indicator k is drawn in column k / kRows
 * and row k % kRows, and indexAt inverts that.
 */
#include "LedMatrix.h"

#include <QMouseEvent>
#include <QPainter>

namespace vnt {

TLedMatrix::TLedMatrix(QColor litColour, QWidget* parent) : QWidget(parent), litColour_(litColour) {
    clearAll();
    setFixedSize(sizeHint());
    setAutoFillBackground(false);
}

QSize TLedMatrix::sizeHint() const {
    // Each cell takes kCell plus kGap pixels, so the widget is 6 × 20 = 120 pixels wide and 8 × 20
    // = 160 high; the constructor fixes the widget to this size.
    return {kColumns * (kCell + kGap), kRows * (kCell + kGap)};
}

void TLedMatrix::clearAll() {
    for (TLed& led : leds_) {
        // Every indicator goes back to litColour_, so a colour set with setColour lasts only until
        // the next clearAll.
        led = TLed{false, litColour_, QString()};
    }
    update();
}

void TLedMatrix::setLit(int k, bool lit) {
    if (k >= 0 && k < kCount) {
        leds_[static_cast<size_t>(k)].lit = lit;
        update();
    }
}

void TLedMatrix::setColour(int k, QColor colour) {
    if (k >= 0 && k < kCount) {
        leds_[static_cast<size_t>(k)].colour = colour;
        update();
    }
}

void TLedMatrix::setCaption(int k, const QString& caption) {
    if (k >= 0 && k < kCount) {
        leds_[static_cast<size_t>(k)].caption = caption;
        update();
    }
}

bool TLedMatrix::isLit(int k) const {
    return k >= 0 && k < kCount && leds_[static_cast<size_t>(k)].lit;
}

QColor TLedMatrix::colour(int k) const {
    return k >= 0 && k < kCount ? leds_[static_cast<size_t>(k)].colour : QColor();
}

QString TLedMatrix::caption(int k) const {
    return k >= 0 && k < kCount ? leds_[static_cast<size_t>(k)].caption : QString();
}

int TLedMatrix::indexAt(QPoint p) const {
    // The cell size comes from the width alone, and the fixed size makes cells square.
    const int cell = width() / kColumns;
    if (cell <= 0 || p.x() < 0 || p.y() < 0) {
        return -1;
    }
    const int column = p.x() / cell;
    const int row = p.y() / cell;
    if (column >= kColumns || row >= kRows) {
        return -1;
    }
    // Column-major, as paintEvent draws: with 20-pixel cells, the point (45, 30) falls in column
    // 2, row 1, which is indicator 8 × 2 + 1 = 17.
    return kRows * column + row;
}

void TLedMatrix::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const int cell = width() / kColumns;
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    for (int k = 0; k < kCount; ++k) {
        const TLed& led = leds_[static_cast<size_t>(k)];
        const QRect box((k / kRows) * cell + kGap / 2, (k % kRows) * cell + kGap / 2,
                        cell - kGap, cell - kGap);
        // An unlit indicator keeps its colour at darker(400), a quarter of its brightness, so it
        // still shows the colour it would light in.
        painter.fillRect(box, led.lit ? led.colour : led.colour.darker(400));
        painter.setPen(QColor(60, 60, 60));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        if (!led.caption.isEmpty()) {
            painter.setPen(led.lit ? Qt::black : Qt::lightGray);
            painter.drawText(box, Qt::AlignCenter, led.caption);
        }
    }
}

void TLedMatrix::mousePressEvent(QMouseEvent* event) {
    const int k = indexAt(event->position().toPoint());
    if (k >= 0) {
        emit clicked(k);
    }
}

} // namespace vnt
