// Draws the pictures of the auto-setup templates: for each bus, how the
// oscilloscope's channels are wired to it and what its trace typically looks
// like. Usage: morvane-autosetup-pictures FOLDER (writes "<template>.jpg").

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QVector>
#include <cstdio>
#include <cstdlib>

namespace {

// Every picture is 320 by 200 pixels: Draw gives the title bar y 0 to 21, the wiring y 24 to 93
// and the trace bands y 96 to 199.
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// One level held for a time (arbitrary units).
struct Step {
    // Level in volts; DrawTraces places it linearly between the trace's low and high.
    double volts;
    // Only the step's share of the trace's total length counts: DrawTraces scales the sum of all
    // lengths to the band width, so each picture may use its own units.
    double length;
};

struct Trace {
    QString name; // the wire, shown at the left
    double low;   // volts at the bottom of the band
    double high;  // volts at its top
    QVector<Step> steps;
    QColor colour;
};

struct Wire {
    QString channel; // "A", "B" or "GND"
    QString line;    // the bus wire it goes to
};

struct Picture {
    // Output name without the extension. main appends ".jpg", and every picture here uses its
    // title as the name, so the file names contain spaces, as in "CAN High Speed.jpg".
    QString file;
    QString title;
    QString note;
    QVector<Wire> wires;
    QVector<Trace> traces;
    QVector<QPair<double, QString>> marks; // position (0..1 of the trace width) and text
};

// Bits as levels: '0' and '1' give the two levels, each one unit long.
QVector<Step> Bits(const char* bits, double zero, double one, double unit = 1.0) {
    // Any character but '0' gives the one level, and an empty string gives no steps; "01" with
    // zero 0, one 5 and unit 2 gives {0, 2}, {5, 2}.
    QVector<Step> steps;
    for (const char* p = bits; *p != 0; ++p)
        steps.push_back({*p == '0' ? zero : one, unit});
    return steps;
}

void Append(QVector<Step>& to, const QVector<Step>& more) {
    to += more;
}

void DrawWiring(QPainter& p, const Picture& picture, const QRect& area) {
    // The scope box is 70 px wide and inset 6 px; for the area at y 24 with height 70 it spans y
    // 30 to 87.
    const QRect scope(area.left() + 6, area.top() + 6, 70, area.height() - 12);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(QColor(225, 232, 242));
    p.drawRoundedRect(scope, 6, 6);
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(scope.left(), scope.top() + 2, scope.width(), 14), Qt::AlignHCenter, "Scope");
    QFont plain = p.font();
    plain.setBold(false);
    p.setFont(plain);

    const int n = picture.wires.size();
    const int busX = area.right() - 10;
    p.setPen(QPen(QColor(30, 30, 30), 2));
    p.drawLine(busX, area.top() + 8, busX, area.bottom() - 8);
    for (int i = 0; i < n; ++i) {
        const int firstY = scope.top() + 24;
        const int lastY = scope.bottom() - 8;
        // Rows are spread evenly from y 54 to 79 for this area: three wires sit at 54, 66 and 79.
        // A single wire takes its own case and is centred at 66, so n - 1 is never used as a
        // divisor.
        const int yy = n == 1 ? (firstY + lastY) / 2 : firstY + i * (lastY - firstY) / (n - 1);
        const Wire& w = picture.wires[i];
        // Only the exact channel text "GND" draws grey; "A", "B" and anything else draw red.
        const bool ground = w.channel == "GND";
        p.setPen(QPen(ground ? QColor(90, 90, 90) : QColor(200, 40, 40), 1.8));
        p.drawLine(scope.right(), yy, busX, yy);
        p.setBrush(ground ? QColor(90, 90, 90) : QColor(200, 40, 40));
        p.drawEllipse(QPoint(busX, yy), 3, 3);
        p.setPen(QColor(20, 20, 20));
        p.drawText(QRect(scope.left() + 4, yy - 8, scope.width() - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   w.channel);
        // The bus wire's name sits in the 14 px just above the wire, centred between the scope and
        // the bus.
        p.drawText(QRect(scope.right() + 6, yy - 15, busX - scope.right() - 10, 14), Qt::AlignCenter, w.line);
    }
}

void DrawTraces(QPainter& p, const Picture& picture, const QRect& area) {
    // Bands for the traces above one row for the marks.
    const int n = picture.traces.size();
    const int marksHeight = 13;
    // One 13 px row is kept for the marks and the rest is split evenly: the 104 px area gives one
    // trace a 91 px band, or two traces 45 px each, and each band is inset 5 px at top and bottom.
    const int band = (area.height() - marksHeight) / qMax(1, n);
    const int left = area.left() + 50;
    // Traces start 50 px in, after the name and volt labels, and stop 8 px before the right edge,
    // which leaves 261 px in a 320 px picture.
    const int width = area.right() - left - 8;
    QFont small = p.font();
    small.setPointSizeF(7);
    QFont name = small;
    name.setBold(true);
    for (int k = 0; k < n; ++k) {
        const Trace& t = picture.traces[k];
        const int top = area.top() + k * band + 5;
        const int bottom = area.top() + (k + 1) * band - 5;
        double total = 0;
        for (const Step& s : t.steps)
            total += s.length;
        // Linear map from volts to pixels, with low at the band's bottom and high at its top: in a
        // CAN_H band from 2 to 4 V, 2.5 V lies a quarter of the way up.
        auto yOf = [&](double v) { return bottom - (v - t.low) / (t.high - t.low) * (bottom - top); };
        p.setPen(QPen(QColor(215, 215, 215), 1, Qt::DashLine));
        p.drawLine(left, int(yOf(t.low)), left + width, int(yOf(t.low)));
        p.drawLine(left, int(yOf(t.high)), left + width, int(yOf(t.high)));
        QPainterPath path;
        double x = 0;
        bool first = true;
        for (const Step& s : t.steps) {
            // A step starts at the sum of the lengths before it. The J1850 trace is 1888 units
            // long, so its first high step starts after 300 units, about 0.16 of the width, near x
            // 91.
            const double px = left + x / total * width;
            const double py = yOf(s.volts);
            if (first) {
                path.moveTo(px, py);
                first = false;
            } else {
                // The path runs level to the step's start and then straight up or down to its
                // volts, which gives square edges.
                path.lineTo(px, path.currentPosition().y());
                path.lineTo(px, py);
            }
            x += s.length;
        }
        path.lineTo(left + width, path.currentPosition().y());
        p.setPen(QPen(t.colour, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setFont(name);
        p.setPen(QColor(20, 20, 20));
        p.drawText(QRect(area.left() + 4, (top + bottom) / 2 - 6, 44, 12), Qt::AlignLeft | Qt::AlignVCenter,
                   t.name);
        p.setFont(small);
        p.setPen(QColor(110, 110, 110));
        p.drawText(QRect(area.left() + 4, int(yOf(t.high)) - 6, 44, 12), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(t.high) + " V");
        p.drawText(QRect(area.left() + 4, int(yOf(t.low)) - 6, 44, 12), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(t.low) + " V");
    }
    p.setFont(small);
    p.setPen(QColor(40, 90, 160));
    for (const auto& mark : picture.marks) {
        // A mark's position is a fraction of the trace width, and its text is centred in a 100 px
        // box on the bottom row: 0.5 puts it at x 180.
        const int x = left + int(mark.first * width);
        p.drawText(QRect(x - 50, area.bottom() - marksHeight + 1, 100, marksHeight - 1), Qt::AlignCenter,
                   mark.second);
    }
}

QImage Draw(const Picture& picture) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont title("DejaVu Sans", 10, QFont::Bold);
    p.setFont(title);
    p.fillRect(QRect(0, 0, kWidth, 22), QColor(40, 70, 120));
    p.setPen(Qt::white);
    p.drawText(QRect(8, 0, kWidth - 16, 22), Qt::AlignVCenter | Qt::AlignLeft, picture.title);
    QFont body("DejaVu Sans", 8);
    p.setFont(body);
    p.drawText(QRect(8, 0, kWidth - 16, 22), Qt::AlignVCenter | Qt::AlignRight, picture.note);
    DrawWiring(p, picture, QRect(0, 24, kWidth, 70));
    // DrawTraces derives its small and name fonts from the painter's current font, so it starts
    // from the body font.
    p.setFont(body);
    DrawTraces(p, picture, QRect(0, 96, kWidth, kHeight - 96));
    p.setPen(QColor(180, 180, 180));
    p.drawRect(0, 0, kWidth - 1, kHeight - 1);
    return image;
}

QVector<Picture> Pictures() {
    // Blue is used for the single traces and the data lines, green for the clocks and gold for
    // J1850.
    const QColor blue(0, 0, 255), green(0, 110, 0), gold(190, 150, 0);
    QVector<Picture> all;

    {
        Picture p{"CAN High Speed",
                  "CAN High Speed",
                  "CAN_H against ground",
                  {{"A", "CAN_H"}, {"GND", "CAN GND"}},
                  {},
                  {}};
        // Idle, start of frame, identifier bits, recessive again.
        QVector<Step> s = {{2.5, 3}};
        Append(s, Bits("0110010100011101001100111", 3.5, 2.5));
        s.push_back({2.5, 3});
        p.traces = {{"CAN_H", 2.0, 4.0, s, blue}};
        p.marks = {{0.1, "SOF"}, {0.5, "ID, control, data"}};
        all.push_back(p);
    }
    {
        Picture p{"CAN FD with BRS",
                  "CAN FD with BRS",
                  "CAN_H against ground",
                  {{"A", "CAN_H"}, {"GND", "CAN GND"}},
                  {},
                  {}};
        QVector<Step> s = {{2.5, 2}};
        Append(s, Bits("01100101011", 3.5, 2.5, 1.0));
        // Data-phase bits are a quarter unit long, against one unit during arbitration, so the
        // drawing shows the faster rate.
        Append(s, Bits("0110100101101001101001011010010", 3.5, 2.5, 0.25));
        Append(s, Bits("1011111", 3.5, 2.5, 1.0));
        s.push_back({2.5, 2});
        p.traces = {{"CAN_H", 2.0, 4.0, s, blue}};
        p.marks = {{0.2, "arbitration"}, {0.55, "data phase (fast)"}, {0.9, "ACK, EOF"}};
        all.push_back(p);
    }
    {
        Picture p{"Single Wire CAN",
                  "Single Wire CAN",
                  "GMLAN 33.3 kbit/s",
                  {{"A", "SWC line"}, {"GND", "GND"}},
                  {},
                  {}};
        QVector<Step> s = {{0, 2}, {12, 4}, {0, 2}};
        Append(s, Bits("1001101001110010", 4.0, 0.0));
        s.push_back({0, 2});
        p.traces = {{"SWC", 0.0, 12.0, s, blue}};
        p.marks = {{0.1, "wake-up 12 V"}, {0.6, "frame 4 V"}};
        all.push_back(p);
    }
    {
        Picture p{"LIN", "LIN", "12 V bus, 19.2 kbit/s", {{"A", "LIN"}, {"GND", "GND"}}, {}, {}};
        QVector<Step> s = {{12, 3}, {0, 13}, {12, 1}};
        Append(s, Bits("0101010101", 0.0, 12.0));
        s.push_back({12, 1});
        Append(s, Bits("0100110011", 0.0, 12.0));
        s.push_back({12, 3});
        p.traces = {{"LIN", 0.0, 12.0, s, blue}};
        p.marks = {{0.2, "break"}, {0.55, "sync 0x55"}, {0.82, "PID"}};
        all.push_back(p);
    }
    {
        Picture p{"FlexRay", "FlexRay", "10 Mbit/s, BP against ground", {{"A", "BP"}, {"GND", "GND"}},
                  {},        {}};
        QVector<Step> s = {{2.5, 4}, {1.5, 6}, {3.5, 1}};
        Append(s, Bits("1001101010011011001011010", 1.5, 3.5));
        s.push_back({2.5, 4});
        p.traces = {{"BP", 1.0, 4.0, s, blue}};
        p.marks = {{0.16, "TSS"}, {0.6, "header, payload"}};
        all.push_back(p);
    }
    {
        Picture p{"I2C", "I2C", "SDA on A, SCL on B", {{"A", "SDA"}, {"B", "SCL"}, {"GND", "GND"}}, {}, {}};
        // Half clock periods: the start condition while SCL is high, data
        // changing while it is low, the stop condition at the end.
        QVector<Step> scl = {{3.3, 3}};
        // SCL is 3 units high, then nine low-high pairs, one more low and 3 high: 25 units in all.
        for (int i = 0; i < 9; ++i) {
            scl.push_back({0, 1});
            scl.push_back({3.3, 1});
        }
        scl.push_back({0, 1});
        scl.push_back({3.3, 3});
        // SDA also totals 25 units (2 + 1.5 + 9 x 2 + 1.5 + 2), so both traces share one time
        // scale. SDA falls at 2 while SCL is high until 3, and it rises at 23, after SCL went high
        // at 22.
        QVector<Step> sda = {{3.3, 2}, {0, 1.5}};
        Append(sda, Bits("101000000", 0.0, 3.3, 2.0)); // address 0x50, write, ACK
        sda.push_back({0, 1.5});
        sda.push_back({3.3, 2});
        p.traces = {{"SDA", 0.0, 3.3, sda, blue}, {"SCL", 0.0, 3.3, scl, green}};
        p.marks = {{0.08, "start"}, {0.5, "address, R/W, ACK"}, {0.93, "stop"}};
        all.push_back(p);
    }
    {
        Picture p{"SPI", "SPI", "data on A, SCK on B", {{"A", "MOSI"}, {"B", "SCK"}, {"GND", "GND"}}, {}, {}};
        QVector<Step> sck = {{0, 3}};
        // SCK and MOSI both total 22 units; the data changes at 2.5 + 2k, half a unit before each
        // clock rise at 3 + 2k.
        for (int i = 0; i < 8; ++i) {
            sck.push_back({3.3, 1});
            sck.push_back({0, 1});
        }
        sck.push_back({0, 3});
        QVector<Step> mosi = {{0, 2.5}};
        Append(mosi, Bits("01011010", 0.0, 3.3, 2.0));
        mosi.push_back({0, 3.5});
        p.traces = {{"MOSI", 0.0, 3.3, mosi, blue}, {"SCK", 0.0, 3.3, sck, green}};
        p.marks = {{0.5, "byte 0x5A, mode 0"}};
        all.push_back(p);
    }
    {
        Picture p{"UART", "UART", "TX against ground, 8N1", {{"A", "TX"}, {"GND", "GND"}}, {}, {}};
        // Each group of ten levels is one 8N1 frame: a low start level, eight data levels and a
        // high stop level. The trace is 28 units in all.
        QVector<Step> s = {{5, 3}};
        Append(s, Bits("0100100101", 0.0, 5.0));
        s.push_back({5, 2});
        Append(s, Bits("0101001101", 0.0, 5.0));
        s.push_back({5, 3});
        p.traces = {{"TX", 0.0, 5.0, s, blue}};
        p.marks = {{0.15, "start"}, {0.4, "'I' then stop"}, {0.75, "next character"}};
        all.push_back(p);
    }
    {
        Picture p{
            "J1850 VPW", "J1850 VPW", "10.4 kbit/s, bus against ground", {{"A", "J1850"}, {"GND", "GND"}},
            {},          {}};
        // Variable pulse width: 200 us start of frame, then 64 and 128 us symbols.
        QVector<Step> s = {{0, 300}, {7, 200}, {0, 64}, {7, 128}, {0, 128}, {7, 64}, {0, 64}, {7, 64},
                           {0, 128}, {7, 128}, {0, 64}, {7, 64},  {0, 128}, {7, 64}, {0, 300}};
        p.traces = {{"J1850", 0.0, 7.0, s, gold}};
        p.marks = {{0.18, "SOF 200 us"}, {0.6, "64 / 128 us symbols"}};
        all.push_back(p);
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2; a picture that cannot be written makes the exit status
    // 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Without a display the offscreen platform is used; a value already set in the environment is
    // kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application object must exist before fonts and painted text are used.
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    int failures = 0;
    for (const Picture& picture : Pictures()) {
        const QString path = folder + "/" + picture.file + ".jpg";
        // JPEG quality 90. A failed save is reported and counted, and the remaining pictures are
        // still written.
        if (!Draw(picture).save(path, "JPG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
