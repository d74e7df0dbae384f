#include "cqlmzyvImages.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <vector>

namespace {

enum class Kind { Clean, Warning, Error };

// Channel colours A to D: blue, violet, green, orange, kept apart from the
// red and yellow of the error and warning marks.
const QColor kChannel[4] = {QColor(0x1E, 0x6F, 0xD9), QColor(0x8E, 0x44, 0xAD), QColor(0x23, 0x9B, 0x56),
                            QColor(0xE6, 0x7E, 0x22)};

QPixmap Blank() {
    QPixmap p(cqlmzyvImages::Size, cqlmzyvImages::Size);
    p.fill(Qt::transparent);
    return p;
}

void Letter(QPainter& g, const QRectF& box, int channel) {
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(10);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(box, Qt::AlignCenter, QString(QChar(u'A' + channel)));
}

// A channel tile with its letter, and a mark at the lower right for frames
// with warnings (yellow triangle) or errors (red disc with a cross).
QPixmap Frame(int channel, Kind kind) {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0.5, 0.5, 12, 12);
    g.setPen(kChannel[channel].darker(130));
    g.setBrush(kChannel[channel]);
    g.drawRoundedRect(tile, 3, 3);
    Letter(g, tile, channel);
    if (kind == Kind::Warning) {
        QPolygonF t;
        t << QPointF(11.5, 7) << QPointF(16, 15.5) << QPointF(7, 15.5);
        g.setPen(QPen(QColor(0x80, 0x60, 0x00), 0.8));
        g.setBrush(QColor(0xF5, 0xC4, 0x00));
        g.drawPolygon(t);
        g.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.2));
        g.drawLine(QPointF(11.5, 9.8), QPointF(11.5, 12.8));
        g.drawPoint(QPointF(11.5, 14.3));
    } else if (kind == Kind::Error) {
        g.setPen(QPen(Qt::white, 1));
        g.setBrush(QColor(0xE0, 0x24, 0x24));
        g.drawEllipse(QPointF(11.5, 11.5), 4.2, 4.2);
        g.setPen(QPen(Qt::white, 1.4));
        g.drawLine(QPointF(9.8, 9.8), QPointF(13.2, 13.2));
        g.drawLine(QPointF(13.2, 9.8), QPointF(9.8, 13.2));
    }
    return p;
}

// A child row: a grey elbow leading to a text line.
QPixmap Child() {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.2));
    g.drawLine(QPointF(4, 2), QPointF(4, 9));
    g.drawLine(QPointF(4, 9), QPointF(9, 9));
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0x50, 0x50, 0x50));
    g.drawEllipse(QPointF(11.5, 9), 2.5, 2.5);
    return p;
}

// A group of measurements of one channel: two stacked tiles.
QPixmap Group(int channel) {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(kChannel[channel].darker(130));
    g.setBrush(kChannel[channel].lighter(150));
    g.drawRoundedRect(QRectF(3.5, 0.5, 12, 12), 3, 3);
    g.setBrush(kChannel[channel]);
    const QRectF front(0.5, 3.5, 12, 12);
    g.drawRoundedRect(front, 3, 3);
    Letter(g, front, channel);
    return p;
}

// A waveform file: a page with a folded corner and a pulse train.
QPixmap ExampleFile() {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath page;
    page.moveTo(2.5, 0.5);
    page.lineTo(10.5, 0.5);
    page.lineTo(13.5, 3.5);
    page.lineTo(13.5, 15.5);
    page.lineTo(2.5, 15.5);
    page.closeSubpath();
    g.setPen(QColor(0x70, 0x70, 0x70));
    g.setBrush(Qt::white);
    g.drawPath(page);
    g.drawLine(QPointF(10.5, 0.5), QPointF(10.5, 3.5));
    g.drawLine(QPointF(10.5, 3.5), QPointF(13.5, 3.5));
    QPolygonF wave;
    wave << QPointF(4, 11) << QPointF(6, 11) << QPointF(6, 7) << QPointF(8.5, 7) << QPointF(8.5, 11)
         << QPointF(10, 11) << QPointF(10, 7) << QPointF(12, 7);
    g.setPen(QPen(kChannel[0], 1.3));
    g.setBrush(Qt::NoBrush);
    g.drawPolyline(wave);
    return p;
}

// Kept for the life of the process (never destroyed, as pictures must not
// outlive the application object).
const std::vector<QPixmap>& Pictures() {
    static const std::vector<QPixmap>* pictures = [] {
        auto* list = new std::vector<QPixmap>(cqlmzyvImages::Count, Blank());
        std::vector<QPixmap>& v = *list;
        v[1] = Child();
        v[4] = Group(0);
        v[5] = Group(1);
        v[14] = ExampleFile();
        static const struct {
            int index, channel;
            Kind kind;
        } frames[] = {
            {15, 0, Kind::Clean},   {16, 1, Kind::Clean},   {24, 2, Kind::Clean},   {21, 3, Kind::Clean},
            {19, 0, Kind::Warning}, {20, 1, Kind::Warning}, {25, 2, Kind::Warning}, {26, 3, Kind::Warning},
            {17, 0, Kind::Error},   {18, 1, Kind::Error},   {22, 2, Kind::Error},   {23, 3, Kind::Error},
        };
        for (const auto& f : frames)
            v[f.index] = Frame(f.channel, f.kind);
        return list;
    }();
    return *pictures;
}

} // namespace

QPixmap cqlmzyvImages::Pixmap(int index) {
    if (index < 0 || index >= Count)
        return QPixmap();
    return Pictures()[index];
}

QIcon cqlmzyvImages::Icon(int index) {
    static const std::vector<QIcon>* icons = [] {
        auto* list = new std::vector<QIcon>;
        for (const QPixmap& p : Pictures())
            list->emplace_back(p);
        return list;
    }();
    if (index < 0 || index >= Count)
        return QIcon();
    return (*icons)[index];
}
