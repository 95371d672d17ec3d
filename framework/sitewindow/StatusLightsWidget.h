#pragma once

#include "StatusLights.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QLabel;

namespace vnt {

// One round indicator lamp: lit in its colour, maroon when off. Its diameter follows the font,
// so it keeps its proportions on any screen. "lit" and "colour" are properties, so the state
// can be read without looking at pixels.
class TLamp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool lit READ isLit WRITE setLit)
    Q_PROPERTY(QColor colour READ colour)
public:
    explicit TLamp(QColor litColour, QWidget* parent = nullptr);

    bool isLit() const { return lit_; }
    void setLit(bool on);
    // The colour painted now: the lit colour when on, maroon when off.
    QColor colour() const { return lit_ ? litColour_ : offColour(); }
    static QColor offColour() { return QColor(128, 0, 0); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor litColour_;
    bool lit_ = false;
};

// The five port lights of a site window, each a lamp with its caption beside it: CS (clear to
// send), Rx (received data), Tx (transmitted data), CD (carrier detect) and DSR (data set
// ready). Fed by a TStatusLights (or by setLights directly). The lamps are named "CSLight",
// "RxLight", "TxLight", "CDLight" and "DSRLight".
class TStatusLightsWidget : public QWidget {
    Q_OBJECT
public:
    enum class Light { CS, Rx, Tx, CD, DSR };

    // The order is the window's: CS, Rx, Tx, CD, DSR unless given.
    explicit TStatusLightsWidget(QWidget* parent = nullptr,
                                 QList<Light> order = {Light::CS, Light::Rx, Light::Tx, Light::CD,
                                                       Light::DSR});

    // Follows the feed's lightsChanged from now on (nullptr: stops following).
    void setSource(TStatusLights* feed);
    void setLights(const TLightStates& lights);
    TLightStates lights() const { return lights_; }
    TLamp* lamp(Light light) const;
    QLabel* caption(Light light) const;

    static QString name(Light light);
    static QString hint(Light light);

private:
    struct Entry {
        Light light;
        TLamp* lamp;
        QLabel* caption;
    };
    QList<Entry> entries_;
    TLightStates lights_;
    QMetaObject::Connection feed_;
};

} // namespace vnt
