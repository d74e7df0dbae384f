// The decoder factory, the message-name databases of the decoders and the
// channel math.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "cqlmzyvMorvaneApp.h"

#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisJ1850PWM.h"
#include "cqlmzyvWaveFormAnalysisLIN.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "cqlmzyvWaveFormAnalysisUART.h"
#include "cqlmzyvWaveFormJ1850VPW.h"

namespace {

using Template = cqlmzyvMorvaneDecoderTemplate;

// Type numbers that have a decoder of their own (and so take a configuration).
bool IsDecodingType(int type) {
    // Ten template types count as decoding and take a configuration; every other type number
    // returns false.
    switch (type) {
    case Template::TypeDWCAN:
    case Template::TypeFlexRay:
    case Template::TypeSWCAN:
    case Template::TypeFTCAN:
    case Template::TypeLIN:
    case Template::TypeJ1850VPW:
    case Template::TypeJ1850PWM:
    case Template::TypeUART:
    case Template::TypeI2C:
    case Template::TypeSPI:
        return true;
    default:
        return false;
    }
}

// Channels whose type is one of these decode nothing of their own.
bool IsNonDecodingChannelType(int type) {
    // The error-limit and out-of-memory checks use this to skip channels whose decoder type is one
    // of these four numbers.
    return type == 10 || type == 12 || type == 13 || type == 14;
}

// Type number of a negative assignment code. A code that names a decoder
// type has no configuration to decode with, so it counts as No Decode.
int TypeOfNegativeCode(int code) {
    // INT_MIN is handled first because negating it would overflow int.
    if (code == INT_MIN)
        return Template::TypeNoDecode;
    const int type = -code;
    // A code whose negation is, say, TypeLIN gives No Decode; any other negation is returned as
    // the type itself.
    return IsDecodingType(type) ? Template::TypeNoDecode : type;
}

} // namespace

int& cqlmzyvMorvaneApp::ChannelCode(int channel) {
    // Channels 1 to 3 map to B to D. Channel 0, a negative number or one above 3 all fall back to
    // channel A's code. The returned reference lets callers rewrite the stored setting.
    switch (channel) {
    case 1:
        return DecoderChB;
    case 2:
        return DecoderChC;
    case 3:
        return DecoderChD;
    default:
        return DecoderChA;
    }
}

cqlmzyvWaveFormAnalysis* cqlmzyvMorvaneApp::CreateDecoderOfType(int type) {
    // DWCAN and FTCAN share the plain CAN class, and SWCAN gets the same class with SingleWire
    // set. Any other number, No Decode among them, gets a base cqlmzyvWaveFormAnalysis.
    switch (type) {
    case Template::TypeDWCAN:
    case Template::TypeFTCAN:
        return new cqlmzyvWaveFormAnalysisCAN();
    case Template::TypeSWCAN: {
        cqlmzyvWaveFormAnalysis* d = new cqlmzyvWaveFormAnalysisCAN();
        d->SingleWire = true;
        return d;
    }
    case Template::TypeFlexRay:
        return new cqlmzyvWaveFormAnalysisFlexRayDecode();
    case Template::TypeLIN:
        return new cqlmzyvWaveFormAnalysisLIN();
    case Template::TypeJ1850VPW:
        return new cqlmzyvWaveFormJ1850VPW();
    case Template::TypeJ1850PWM:
        return new cqlmzyvWaveFormAnalysisJ1850PWM();
    case Template::TypeUART:
        return new cqlmzyvWaveFormAnalysisUART();
    case Template::TypeI2C:
        return new cqlmzyvWaveFormAnalysisI2C();
    case Template::TypeSPI:
        return new cqlmzyvWaveFormAnalysisSPI();
    default:
        return new cqlmzyvWaveFormAnalysis();
    }
}

bool cqlmzyvMorvaneApp::CreateChannelAnalyses(bool columnSet) {
    // Decoders are appended to whatever the chosen collection already holds; nothing is cleared
    // here.
    cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis>& target = columnSet ? ColumnDecoders : ChannelDecoders;
    // The loop covers at most four channels, and never more channels than there are traces.
    int channels = ChannelCount;
    if (channels > 4)
        channels = 4;
    if (channels > Traces.Count())
        channels = Traces.Count();
    for (int k = 0; k < channels; ++k) {
        // code is a reference, so the resets below change the stored DecoderChA to DecoderChD
        // setting itself.
        int& code = ChannelCode(k);
        const Template* configuration = nullptr;
        int type;
        // A negative code names a type directly, with no configuration. A non-negative code
        // indexes Configurations. An index past the end is reset to CodeNoDecode.
        if (code < 0) {
            type = TypeOfNegativeCode(code);
            if (type == Template::TypeNoDecode)
                code = CodeNoDecode;
        } else if (code < Configurations.Count()) {
            configuration = Configurations.Item(code);
            type = configuration->DecoderType;
        } else {
            code = CodeNoDecode;
            type = Template::TypeNoDecode;
        }
        // One decoder is added per channel, in channel order, even for No Decode.
        cqlmzyvWaveFormAnalysis* decoder = target.AddItem(CreateDecoderOfType(type));
        // Settings are copied only from a configuration whose type decodes. I2C and SPI decoders
        // also get HalveEstimate.
        if (configuration != nullptr && IsDecodingType(type)) {
            configuration->CopyToAnalysis(*decoder);
            if (type == Template::TypeI2C || type == Template::TypeSPI)
                decoder->HalveEstimate = true;
        }
    }
    // Databases are attached to ChannelDecoders only, even when this call filled ColumnDecoders.
    AttachMessageDatabases();
    return true;
}

void cqlmzyvMorvaneApp::AttachMessageDatabases() {
    // This collects the databases re-read during this call, so a failed one shared by several
    // decoders is re-read once rather than once per decoder.
    std::vector<cqlmzyvWaveformDataBase*> retried;
    for (int i = 0; i < ChannelDecoders.Count(); ++i) {
        cqlmzyvWaveFormAnalysis* decoder = ChannelDecoders.Item(i);
        decoder->Database = nullptr;
        for (int k = 0; k < Databases.Count(); ++k) {
            cqlmzyvWaveformDataBase* db = Databases.Item(k);
            // Paths are compared exactly, and the first matching database wins.
            if (db->Path == decoder->DatabasePath) {
                // One that could not be read is read again, once a decode: its file may have been mended.
                if (!db->LoadError.IsEmpty() &&
                    std::find(retried.begin(), retried.end(), db) == retried.end()) {
                    retried.push_back(db);
                    db->LoadFromFile(SettingsFolder);
                }
                decoder->Database = db;
                break;
            }
        }
        if (decoder->Database != nullptr)
            continue;
        // Read once, the first time the path is met; an unreadable file gives no rows and says why.
        cqlmzyvWaveformDataBase* db = Databases.AddItem(new cqlmzyvWaveformDataBase());
        db->Path = decoder->DatabasePath;
        db->LoadFromFile(SettingsFolder);
        decoder->Database = db;
    }
}

int cqlmzyvMorvaneApp::GetChannelDecoderType(int channel) {
    // This follows the same code-to-type mapping as CreateChannelAnalyses but never resets the
    // stored code.
    const int code = ChannelCode(channel);
    if (code < 0)
        return TypeOfNegativeCode(code);
    if (code < Configurations.Count())
        return Configurations.Item(code)->DecoderType;
    return Template::TypeNoDecode;
}

// Replaces target by target - partner (code 13) or target + partner (14), or
// undoes that. Samples are combined in volts; 16-bit storage rounds to the
// nearest count and saturates, so with equal scales an undo gives back the
// samples exactly unless the combination saturated.
void cqlmzyvMorvaneApp::CombineChannels(int target, int partner, int code, bool undo) {
    cqlmzyvWaveForm* a = Traces.Item(target);
    cqlmzyvWaveForm* b = Traces.Item(partner);
    if (a == nullptr || b == nullptr)
        return;
    // subtract is (code is 13) XOR undo: 13 subtracts and its undo adds, while 14 adds and its
    // undo subtracts.
    const bool subtract = (code == 13) != undo;
    // Only the shorter trace's length is combined; target samples past it stay unchanged.
    int n = a->SampleCount();
    if (b->SampleCount() < n)
        n = b->SampleCount();
    // Points mode stores float volts directly, with no rounding or saturation.
    if (a->StorageMode == cqlmzyvWaveForm::ModePoints) {
        for (int i = 0; i < n; ++i) {
            const double r = subtract ? a->ValueAt(i) - b->ValueAt(i) : a->ValueAt(i) + b->ValueAt(i);
            a->Points.data[i].Value = static_cast<float>(r);
        }
    } else if (a->StorageMode == cqlmzyvWaveForm::ModeSamples && a->VoltsPerCount != 0) {
        const double scale = a->VoltsPerCount;
        for (int i = 0; i < n; ++i) {
            // The partner in the target's counts.
            const double other = b->ValueAt(i) / scale;
            double r = subtract ? a->Samples.data[i] - other : a->Samples.data[i] + other;
            r = std::nearbyint(r);
            if (!(r >= -32768.0))
                r = -32768.0; // NaN ends here too
            else if (r > 32767.0)
                r = 32767.0;
            a->Samples.data[i] = static_cast<short>(r);
        }
    }
    a->InvalidateStatistics();
}

bool cqlmzyvMorvaneApp::ApplyChannelMath() {
    // Pair flags are cleared up front, so only the pairs combined in this call are recorded for
    // the undo.
    ChannelMathApplied = false;
    ChannelMathPairA = false;
    ChannelMathPairC = false;
    // Every trace is first marked unused, and then only the first ChannelCount are marked in use.
    for (int i = 0; i < Traces.Count(); ++i)
        Traces.Item(i)->InUse = false;
    for (int i = 0; i < ChannelCount && i < Traces.Count(); ++i)
        Traces.Item(i)->InUse = true;
    if (ChannelCount > 1 && Traces.Count() > 1) {
        // Channel B's decoder type chooses the math for pair A/B. The result replaces trace 0, and
        // trace 1 is hidden.
        const int type = GetChannelDecoderType(1);
        if (type == 13 || type == 14) {
            CombineChannels(0, 1, type, false);
            Traces.Item(1)->InUse = false;
            ChannelMathCodeA = type;
            ChannelMathApplied = true;
            ChannelMathPairA = true;
        }
    }
    // Channel D's type likewise chooses the math for pair C/D, written into trace 2.
    if (ChannelCount > 3 && Traces.Count() > 3) {
        const int type = GetChannelDecoderType(3);
        if (type == 13 || type == 14) {
            CombineChannels(2, 3, type, false);
            Traces.Item(3)->InUse = false;
            ChannelMathCodeC = type;
            ChannelMathApplied = true;
            ChannelMathPairC = true;
        }
    }
    return true;
}

bool cqlmzyvMorvaneApp::UndoChannelMath() {
    // With nothing applied, the undo is a no-op that still reports success.
    if (!ChannelMathApplied)
        return true;
    if (ChannelMathPairA) {
        CombineChannels(0, 1, ChannelMathCodeA, true);
        Traces.Item(1)->InvalidateStatistics();
        Traces.Item(1)->InUse = true;
    }
    if (ChannelMathPairC) {
        CombineChannels(2, 3, ChannelMathCodeC, true);
        Traces.Item(3)->InvalidateStatistics();
        Traces.Item(3)->InUse = true;
    }
    // Only ChannelMathApplied is cleared, and that alone keeps a second undo from combining again.
    // The pair flags stay set until the next ApplyChannelMath.
    ChannelMathApplied = false;
    return true;
}

bool cqlmzyvMorvaneApp::AnyErrorLimitReached() {
    for (int k = 0; k < ChannelDecoders.Count(); ++k) {
        // k serves as both the decoder index and the channel number. Since ChannelCode maps any k
        // above 3 to channel A, extra decoders are judged by channel A's type.
        if (IsNonDecodingChannelType(GetChannelDecoderType(k)))
            continue;
        if (ChannelDecoders.Item(k)->ErrorLimitReached())
            return true;
    }
    return false;
}

bool cqlmzyvMorvaneApp::AnyDecoderOutOfMemory() {
    for (int k = 0; k < ChannelDecoders.Count(); ++k) {
        if (IsNonDecodingChannelType(GetChannelDecoderType(k)))
            continue;
        if (ChannelDecoders.Item(k)->OutOfMemory)
            return true;
    }
    return false;
}
