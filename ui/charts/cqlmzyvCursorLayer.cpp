/*
 * Paints a chart's data cursor on its own QCustomPlot layer. draw asks the dataView callback for
 * the current data rectangle, maps each pointer's percent to a pixel with PointerPixel, tints the
 * span between the pointers, draws them, and then places the hint box with the text from HintText.
 * The box's rectangle is kept in m_hintRect for HintRect and HintDrawn.
 */
#include "cqlmzyvCursorLayer.h"

#include <algorithm>

namespace {

const QColor kPointerColour(230, 110, 0);

} // namespace

cqlmzyvCursorLayer::cqlmzyvCursorLayer(QCustomPlot* plot, const QString& layer,
                                       std::function<QRect()> dataView)
    : QCPLayerable(plot, layer), m_dataView(std::move(dataView)) {
    HintFont = plot->font();
}

double cqlmzyvCursorLayer::PointerPixel(int pointer) const {
    const QRect view = m_dataView();
    // Example: a view with left 100 and width 400 puts Position 25 at pixel 200.
    return view.left() + Position[pointer] * 0.01 * view.width();
}

QRect cqlmzyvCursorLayer::clipRect() const {
    // Widened by PointerWidth on each side so that a pointer at 0 % or 100 % is not cut in half.
    return m_dataView().adjusted(-PointerWidth, 0, PointerWidth, 0);
}

void cqlmzyvCursorLayer::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    painter->setAntialiasing(false);
}

void cqlmzyvCursorLayer::draw(QCPPainter* painter) {
    // Cleared first so that HintDrawn reports false after any paint that draws no hint.
    m_hintRect = QRect();
    if (!Shown)
        return;
    const QRect view = m_dataView();
    if (view.width() <= 0 || view.height() <= 0)
        return;
    const int pointers = SinglePointer ? 1 : 2;
    const double px1 = PointerPixel(0), px2 = PointerPixel(1);
    if (Shade && pointers == 2) {
        const QColor tint(kPointerColour.red(), kPointerColour.green(), kPointerColour.blue(), 28);
        painter->fillRect(
            QRectF(QPointF(std::min(px1, px2), view.top()), QPointF(std::max(px1, px2), view.bottom())),
            tint);
    }
    painter->setPen(QPen(kPointerColour, PointerWidth, Qt::SolidLine, Qt::FlatCap));
    for (int p = 0; p < pointers; p++) {
        const double px = p == 0 ? px1 : px2;
        painter->drawLine(QPointF(px, view.top()), QPointF(px, view.bottom()));
    }

    if (HintHiddenOnRelease && !Dragging)
        return;
    const QString text = HintText ? HintText() : QString();
    if (text.isEmpty())
        return;
    painter->setFont(HintFont);
    const QFontMetrics metrics(HintFont);
    // The box is padded 12 px wider and 6 px taller than the text.
    const QSize size(metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    const double centre = pointers == 2 ? (px1 + px2) / 2 : px1;
    int left = int(centre - size.width() / 2.0);
    int top = int(view.top() + HintPosition * 0.01 * view.height());
    // std::max keeps the upper bound at or above the lower bound, as std::clamp requires. When the
    // box is wider or taller than the view, it then sits at the view's left or top.
    left = std::clamp(left, view.left(), std::max(view.left(), view.right() - size.width()));
    top = std::clamp(top, view.top(), std::max(view.top(), view.bottom() - size.height()));
    m_hintRect = QRect(QPoint(left, top), size);
    painter->setAntialiasing(true);
    painter->setPen(QPen(QColor(110, 110, 110), 1));
    painter->setBrush(QColor(255, 255, 225));
    painter->drawRoundedRect(QRectF(m_hintRect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter->setPen(QColor(20, 20, 20));
    painter->drawText(m_hintRect, Qt::AlignCenter, text);
}
