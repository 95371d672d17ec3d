/*
 * Builds the row of port lights a site window shows, each a round lamp with a text caption. TLamp
 * paints one disc whose size follows the font and whose colour follows its lit flag.
 * TStatusLightsWidget builds one lamp and caption per entry of the order it is given and maps each
 * field of a TLightStates onto the matching lamp. The states come through setLights, either called
 * directly or through a TStatusLights whose lightsChanged signal setSource connects.
 */
#include "StatusLightsWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

namespace vnt {

TLamp::TLamp(QColor litColour, QWidget* parent) : QWidget(parent), litColour_(litColour) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TLamp::setLit(bool on) {
    // Repainting only on a real change keeps frequent Rx and Tx flashes from queuing a repaint for
    // every update that repeats the same state.
    if (on != lit_) {
        lit_ = on;
        update();
    }
}

QSize TLamp::sizeHint() const {
    // As tall as a capital letter plus a little rim, never below 8 pixels.
    const int d = std::max(8, fontMetrics().height() * 3 / 4);
    return {d, d};
}

void TLamp::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Two pixels come off so the one-pixel outline fits inside the widget: a 12 by 12 lamp draws a
    // disc 10 across starting at (1, 1).
    const int d = std::min(width(), height()) - 2;
    if (d <= 0) {
        return;
    }
    const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    // The highlight sits up and to the left of the centre and fades out at 0.7 of the diameter. A
    // lit lamp lightens its colour more (160) than an unlit one (130), so the off state still
    // looks round.
    QRadialGradient shine(r.center() - QPointF(d / 5.0, d / 5.0), d * 0.7);
    shine.setColorAt(0, colour().lighter(lit_ ? 160 : 130));
    shine.setColorAt(1, colour());
    p.setPen(QPen(QColor(64, 64, 64), 1));
    p.setBrush(shine);
    p.drawEllipse(r);
}

TStatusLightsWidget::TStatusLightsWidget(QWidget* parent, QList<Light> order) : QWidget(parent) {
    setObjectName(QStringLiteral("StatusLights"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    // Each light gets its own lamp and caption in the order given; a light left out of `order` has
    // no lamp, and lamp() and caption() return nullptr for it.
    for (const Light light : order) {
        // Data lights flash green, line states show lime.
        const QColor lit =
            light == Light::Rx || light == Light::Tx ? QColor(0, 200, 0) : QColor(0, 255, 0);
        auto* lamp = new TLamp(lit, this);
        lamp->setObjectName(name(light) + QStringLiteral("Light"));
        lamp->setToolTip(hint(light));
        lamp->setAccessibleName(name(light));
        auto* caption = new QLabel(name(light), this);
        caption->setObjectName(name(light) + QStringLiteral("LightCaption"));
        caption->setToolTip(hint(light));
        auto* pair = new QHBoxLayout;
        pair->setSpacing(2);
        pair->addWidget(lamp, 0, Qt::AlignVCenter);
        pair->addWidget(caption, 0, Qt::AlignVCenter);
        row->addLayout(pair);
        entries_.append({light, lamp, caption});
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TStatusLightsWidget::setSource(TStatusLights* feed) {
    // Any earlier feed is dropped first, so at most one TStatusLights drives the widget.
    disconnect(feed_);
    feed_ = {};
    if (feed != nullptr) {
        feed_ = connect(feed, &TStatusLights::lightsChanged, this,
                        [this](const TLightStates& l) { setLights(l); });
        // Takes over the feed's current state at once, without waiting for its next change.
        setLights(feed->lights());
    }
}

void TStatusLightsWidget::setLights(const TLightStates& lights) {
    // The whole state is kept, including lights that have no lamp here, so lights() returns
    // exactly what was last passed in.
    lights_ = lights;
    for (const Entry& e : entries_) {
        bool on = false;
        switch (e.light) {
        case Light::CS:
            on = lights.cs;
            break;
        case Light::Rx:
            on = lights.rx;
            break;
        case Light::Tx:
            on = lights.tx;
            break;
        case Light::CD:
            on = lights.cd;
            break;
        case Light::DSR:
            on = lights.dsr;
            break;
        }
        e.lamp->setLit(on);
    }
}

// A linear search over the few entries; if a light appears twice in the order, the first entry
// wins.
TLamp* TStatusLightsWidget::lamp(Light light) const {
    for (const Entry& e : entries_) {
        if (e.light == light) {
            return e.lamp;
        }
    }
    return nullptr;
}

QLabel* TStatusLightsWidget::caption(Light light) const {
    for (const Entry& e : entries_) {
        if (e.light == light) {
            return e.caption;
        }
    }
    return nullptr;
}

QString TStatusLightsWidget::name(Light light) {
    switch (light) {
    case Light::CS:
        return QStringLiteral("CS");
    case Light::Rx:
        return QStringLiteral("Rx");
    case Light::Tx:
        return QStringLiteral("Tx");
    case Light::CD:
        return QStringLiteral("CD");
    case Light::DSR:
        return QStringLiteral("DSR");
    }
    // Reached only for a value outside the enum; the caption is then empty.
    return {};
}

QString TStatusLightsWidget::hint(Light light) {
    switch (light) {
    case Light::CS:
        return QStringLiteral("Shows the State of the \"Clear to Send\" Line");
    case Light::Rx:
        return QStringLiteral("Flashes when Data is Received");
    case Light::Tx:
        return QStringLiteral("Flashes when Data is Transmitted");
    case Light::CD:
        return QStringLiteral("Shows the State of the \"Carrier Detect\" Line");
    case Light::DSR:
        return QStringLiteral("Shows the State of the \"Data Set Ready\" Line");
    }
    return {};
}

} // namespace vnt
