#pragma once

#include <QFont>
#include <QRect>
#include <functional>
#include <qcustomplot.h>

// A chart's data cursor: two vertical pointers across the whole data view at
// percent positions of the X span (only the first in value-Y style) and a hint
// box with a caller's text. Drawn on its own buffered layer, so that dragging a
// pointer repaints only the cursor.
class cqlmzyvCursorLayer : public QCPLayerable {
public:
    // dataView gives the pixel rectangle of the data view at paint time.
    cqlmzyvCursorLayer(QCustomPlot* plot, const QString& layer, std::function<QRect()> dataView);

    bool Shown = false;
    double Position[2] = {50, 60}; // percent of the X span
    bool SinglePointer = false;    // value-Y style: only pointer 1
    bool Shade = false;            // tint the span between the pointers
    int PointerWidth = 2;
    double HintPosition = 12; // percent of the data view's height, from its top
    QFont HintFont;
    bool HintHiddenOnRelease = false;
    bool Dragging = false;
    std::function<QString()> HintText;

    // Pixel x of a pointer in the data view.
    double PointerPixel(int pointer) const;
    // Where the hint box was drawn last (empty when none).
    QRect HintRect() const { return m_hintRect; }
    bool HintDrawn() const { return !m_hintRect.isNull(); }

protected:
    QRect clipRect() const override;
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    std::function<QRect()> m_dataView;
    QRect m_hintRect;
};
