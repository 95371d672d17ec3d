#pragma once

#include <QColor>
#include <QWidget>
#include <array>

namespace vnt {

// A matrix of 6 columns by 8 rows of square indicators on black, as a lighting panel's 48
// outputs or inputs are shown. Indicator k (0..47) stands in column k / 8 and row k % 8, so the
// first column holds points 1 to 8 from top to bottom. A click reports the indicator under the
// mouse. The widget only paints what it is given.
class TLedMatrix : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 6;
    static constexpr int kRows = 8;
    static constexpr int kCount = kColumns * kRows;
    static constexpr int kCell = 18;
    static constexpr int kGap = 2;

    explicit TLedMatrix(QColor litColour, QWidget* parent = nullptr);

    void setLit(int k, bool lit);
    void setColour(int k, QColor colour);
    void setCaption(int k, const QString& caption);
    // Every indicator unlit, in the matrix's own colour, without caption.
    void clearAll();
    bool isLit(int k) const;
    QColor colour(int k) const;
    QString caption(int k) const;
    // The indicator at a point of the widget, or -1 outside the matrix.
    int indexAt(QPoint p) const;
    QSize sizeHint() const override;

signals:
    void clicked(int k);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct TLed {
        bool lit = false;
        QColor colour;
        QString caption;
    };
    QColor litColour_;
    std::array<TLed, kCount> leds_{};
};

} // namespace vnt
