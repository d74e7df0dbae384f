#pragma once

#include <QPointer>
#include <qcustomplot.h>

class cqlmzyvWaveFormAnalysis;

// The decoded-bit regions of one chart channel, drawn at paint time straight
// from its decoder: one box per region from its start to its end time and
// from its band's low to high voltage on the channel's axes, in the region's
// colour, its label centred inside when there is room. Only regions that
// overlap the visible time range are drawn, at most maxDrawn of them, and at
// most VisitsPerDrawn x maxDrawn region indices are looked at per paint, so a
// paint costs the same however many regions the decoder holds.
class cqlmzyvRegionLayer : public QCPLayerable {
public:
    static constexpr int VisitsPerDrawn = 64;

    cqlmzyvRegionLayer(QCPAxisRect* rect, const QString& layer, int maxDrawn);

    // Regions first..last of decoder (not owned; null draws nothing).
    void SetSource(const cqlmzyvWaveFormAnalysis* decoder, int first, int last);
    const cqlmzyvWaveFormAnalysis* Source() const { return m_decoder; }
    // Regions drawn by the last paint.
    int DrawnCount() const { return m_drawn; }

protected:
    QRect clipRect() const override;
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    QPointer<QCPAxisRect> m_rect;
    const cqlmzyvWaveFormAnalysis* m_decoder = nullptr;
    int m_first = 0;
    int m_last = -1;
    int m_maxDrawn;
    int m_drawn = 0;
    QFont m_font;
};
