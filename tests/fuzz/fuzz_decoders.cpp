// Every decoder on any samples with any settings: the input chooses the decoder, a handful of
// its settings (sane values, edge values and absurd ones: zero, negative, huge, not a number),
// the form of the trace (counts or points), its time step and scale, and then gives the samples
// themselves; I2C and SPI read the second half as their clock. Nothing may crash, read outside
// the trace or leak, whatever the walk jumps over.

#include <cstdint>
#include <cstring>
#include <limits>

#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A value for a setting: mostly sensible, sometimes one that no one would type.
double Pick(Reader& r, const double* sane, int saneCount) {
    static const double odd[] = {0, -1, -1e9, 1e9, 1e300, 1e-300, kNaN, kInf, -kInf, 0.5};
    const uint8_t b = r.Byte();
    if (b < 200)
        return sane[b % saneCount];
    if (b < 230)
        return odd[b % 10];
    return (static_cast<int>(r.Byte()) - 128) * 0.05; // -6.4 .. 6.35
}

void Set(cqlmzyvMorvaneDecoderTemplate& c, const char16_t* name, double value) {
    cqlmString text, out;
    if (value > -1e9 && value < 1e9 && value == static_cast<int>(value))
        text = static_cast<int>(value);
    else if (value != value)
        text = u"nan";
    else
        text.FormatDoubleLike(value, u"0.000000");
    c.GetSetValue(cqlmString(name), text, out, true);
}

void Load(cqlmzyvWaveForm& w, const uint8_t* bytes, int samples, bool asPoints, double step, double scale) {
    if (asPoints) {
        w.StorageMode = cqlmzyvWaveForm::ModePoints;
        if (!w.Points.SetSize(samples, false))
            return;
        for (int i = 0; i < samples; i++) {
            int16_t c;
            std::memcpy(&c, bytes + 2 * i, 2);
            w.Points.data[i] = {i * step, static_cast<float>(c * scale), 0};
        }
    } else {
        w.StorageMode = cqlmzyvWaveForm::ModeSamples;
        if (!w.Samples.SetSize(samples, false))
            return;
        if (samples > 0)
            std::memcpy(w.Samples.data, bytes, 2 * static_cast<size_t>(samples));
        w.TimeStep = step;
        w.VoltsPerCount = scale;
    }
    w.InvalidateStatistics();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    static const int types[] = {0, 1, 2, 3, 4, 5, 6, 9, 15, 16};
    const int type = types[r.Byte() % 10];
    const uint8_t flags = r.Byte();

    cqlmzyvMorvaneDecoderTemplate c;
    c.DecoderType = type;
    c.ApplyTypeDefaults();
    static const double levels[] = {3.0, 2.5, 2.0, 1.0, 0.5, 2.8, 3.2, 4.0, 0.0, -1.0};
    static const double rates[] = {500000, 125000, 1000000, 10000000, 19200, 10417, 41666, 100000, 115200, 2000000};
    static const double counts[] = {0, 1, 5, 8, 50, 255, 7, 11, 2, 3};
    Set(c, u"ThresholdHigh", Pick(r, levels, 10));
    Set(c, u"ThresholdLow", Pick(r, levels, 10));
    Set(c, u"RearmA", Pick(r, levels, 10));
    Set(c, u"RearmB", Pick(r, levels, 10));
    Set(c, u"BaudRate", Pick(r, rates, 10));
    Set(c, u"CANFDDataPhaseBaud", Pick(r, rates, 10));
    Set(c, u"HighBaudRate", Pick(r, rates, 10));
    Set(c, u"IdleBitCount", Pick(r, counts, 10));
    Set(c, u"ErrorDecodeLimit", Pick(r, counts, 10));
    Set(c, u"DataLengthBits", Pick(r, counts, 10));
    Set(c, u"IDLengthBits", Pick(r, counts, 10));
    Set(c, u"SPIMode", r.Byte() % 5);
    Set(c, u"UARTParity", r.Byte() % 4);
    Set(c, u"UARTStopBitCount", r.Byte() % 4);
    c.EnableManualThreshold = flags & 1;
    c.IsInverted = flags & 2;
    c.EnableMovingAverageFilter = flags & 4;
    c.EnableAutoBaudRate = flags & 8;
    c.EnableCANFD = flags & 16;
    c.CANFDISOFormat = flags & 32;

    static const double steps[] = {0.2, 0.1, 1.0, 0.02, 0.01, 8.0, 0.05, 0.5, 2.0, 0.001};
    static const double scales[] = {0.001, 1.0 / 1024, 0.0002, 0.01, 1.0, 0.002, 0.0005, 0.1, 3e-4, 1e-5};
    const double step = Pick(r, steps, 10);
    const double scale = Pick(r, scales, 10);
    const bool asPoints = flags & 64;

    const uint8_t* rest = data + r.at;
    const size_t restBytes = size - r.at;
    const bool twoTraces = type == 15 || type == 16;
    const int samples = static_cast<int>(restBytes / (twoTraces ? 4 : 2));

    cqlmzyvWaveForm trace, clock;
    Load(trace, rest, samples, asPoints, step, scale);
    cqlmzyvWaveFormAnalysis* d = cqlmzyvMorvaneApp::CreateDecoderOfType(type);
    c.CopyToAnalysis(*d);
    if (twoTraces) {
        Load(clock, rest + 2 * static_cast<size_t>(samples), samples, asPoints, step, scale);
        if (auto* i2c = dynamic_cast<cqlmzyvWaveFormAnalysisI2C*>(d))
            i2c->ClockTrace = &clock;
        if (auto* spi = dynamic_cast<cqlmzyvWaveFormAnalysisSPI*>(d))
            spi->ClockTrace = &clock;
    }
    d->Decode(&trace);
    // Decoding again reuses what the first decode left.
    if (flags & 128)
        d->Decode(&trace);
    delete d;
    return 0;
}
