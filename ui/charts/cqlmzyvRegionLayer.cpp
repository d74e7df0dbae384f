#include "cqlmzyvRegionLayer.h"

#include <algorithm>
#include <cmath>

#include "cqlmzyvWaveFormAnalysis.h"

namespace {

// Window colour value 0x00BBGGRR.
QColor FromBgr(int c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

cqlmzyvRegionLayer::cqlmzyvRegionLayer(QCPAxisRect* rect, const QString& layer, int maxDrawn)
    : QCPLayerable(rect->parentPlot(), layer, rect), m_rect(rect), m_maxDrawn(maxDrawn) {
    m_font = rect->parentPlot()->font();
    m_font.setPointSizeF(8);
}

void cqlmzyvRegionLayer::SetSource(const cqlmzyvWaveFormAnalysis* decoder, int first, int last) {
    m_decoder = decoder;
    m_first = std::max(first, 0);
    m_last = last;
}

QRect cqlmzyvRegionLayer::clipRect() const {
    return m_rect ? m_rect->rect() : QRect();
}

void cqlmzyvRegionLayer::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    painter->setAntialiasing(false); // boxes on whole pixels stay sharp
}

void cqlmzyvRegionLayer::draw(QCPPainter* painter) {
    m_drawn = 0;
    if (m_decoder == nullptr || !m_rect)
        return;
    QCPAxis* x = m_rect->axis(QCPAxis::atBottom);
    QCPAxis* y = m_rect->axis(QCPAxis::atLeft);
    const QCPRange view = x->range();
    painter->setFont(m_font);
    painter->setBrush(Qt::NoBrush);
    const QFontMetrics metrics(m_font);
    const int minText = metrics.horizontalAdvance(QLatin1Char('0'));
    // Regions outside the visible time range (the index search lands on a
    // neighbour when nothing is in view, and the range reaches half a view
    // either side) are passed over without counting against the drawn limit,
    // so that dense regions before the view do not use it up; the visits
    // themselves are bounded as well.
    const int maxVisits = m_maxDrawn * VisitsPerDrawn;
    int visited = 0;
    for (int i = m_first; i <= m_last && m_drawn < m_maxDrawn && visited < maxVisits; i++, visited++) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = m_decoder->GetRegion(i);
        if (r == nullptr || r->EndTime() < view.lower || r->StartTime() > view.upper)
            continue;
        const double x1 = x->coordToPixel(r->StartTime()), x2 = x->coordToPixel(r->EndTime());
        const double y1 = y->coordToPixel(r->BandHigh()), y2 = y->coordToPixel(r->BandLow());
        if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2))
            continue;
        // Clamped to a little beyond the view, so that a box reaching far out
        // does not overflow the pixel arithmetic.
        const QRectF area = m_rect->rect().adjusted(-8, -8, 8, 8);
        QRectF box(QPointF(std::clamp(std::min(x1, x2), area.left(), area.right()),
                           std::clamp(std::min(y1, y2), area.top(), area.bottom())),
                   QPointF(std::clamp(std::max(x1, x2), area.left(), area.right()),
                           std::clamp(std::max(y1, y2), area.top(), area.bottom())));
        // Width 3, thinner where the box is only a few pixels wide.
        const int penWidth = box.width() >= 9 && box.height() >= 9 ? 3 : 1;
        const QColor colour = FromBgr(r->Colour());
        painter->setPen(QPen(colour, penWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter->drawRect(box.adjusted(penWidth / 2.0, penWidth / 2.0, -penWidth / 2.0, -penWidth / 2.0));
        m_drawn++;
        if (r->Label() == nullptr || r->Label()[0] == 0)
            continue;
        const QRectF inner = box.adjusted(penWidth + 1, penWidth, -penWidth - 1, -penWidth);
        if (inner.width() < minText || inner.height() < metrics.height() * 0.7)
            continue;
        QString text = QString::fromLatin1(r->Label()); // labels hold one byte per character
        // A data byte shown as its character may be a control code, which
        // the font draws as an empty box: show a dot instead.
        for (QChar& c : text)
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
                c = QLatin1Char('.');
        if (metrics.horizontalAdvance(text) > inner.width()) {
            text = metrics.elidedText(text, Qt::ElideRight, int(inner.width()));
            if (text.size() <= 1) // only the ellipsis would remain
                continue;
        }
        painter->setPen(QColor(20, 20, 20));
        painter->drawText(inner, Qt::AlignCenter, text);
    }
}
