/*
 * Builds a stWaveFileState whose pointers all refer to members of this fixture, so the waveform
 * file code can read and write traces, decoder configurations, the channel count, the four
 * assignment codes and the trigger values without an application object. The constructor adds four
 * traces and wires the pointers. SetPoints, SetSamples and AddDecoder then set up the data, and
 * Describe turns it all into one string, so two states compare with a single equality. A copy of
 * the fixture would have state pointers that still refer to the original's members.
 */
#pragma once

#include "cqlmCollectionTemplate.h"
#include "cqlmXML.h"
#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveForm.h"
#include "stWaveFileState.h"

#include <string>
#include <vector>

// The state the waveform files work on, owned by the test.
struct WaveFileFixture {
    cqlmCollectionTemplate<cqlmzyvWaveForm> traces;
    cqlmCollectionTemplate<cqlmzyvMorvaneDecoderTemplate> decoders;
    int channelCount = 4;
    int codes[4] = {0, 0, 0, 0};
    int triggerValid = 0;
    double triggerTime = 0;
    stWaveFileState state;

    WaveFileFixture() {
        // Four traces are added up front to match channelCount and the four assignment slots;
        // Trace(k) dereferences Item(k) without a check, so k must stay below traces.Count().
        for (int k = 0; k < 4; ++k)
            traces.AddNew();
        state.Traces = &traces;
        state.Decoders = &decoders;
        state.ChannelCount = &channelCount;
        for (int k = 0; k < 4; ++k)
            state.Assignments[k] = &codes[k];
        state.TriggerValid = &triggerValid;
        state.TriggerTime = &triggerTime;
    }

    cqlmzyvWaveForm& Trace(int k) { return *traces.Item(k); }

    void SetPoints(int k, const std::vector<double>& times, const std::vector<float>& values) {
        cqlmzyvWaveForm& t = Trace(k);
        t.StorageMode = cqlmzyvWaveForm::ModePoints;
        t.Points.SetSize(static_cast<int>(times.size()), false);
        // The values vector is indexed by the size of the times vector, so it must hold at least
        // as many entries.
        for (size_t i = 0; i < times.size(); ++i)
            t.Points.data[i] = {times[i], values[i], 0};
        // Called after the point data is rewritten, so nothing worked out from the earlier
        // contents is kept.
        t.InvalidateStatistics();
    }

    void SetSamples(int k, double step, double scale, const std::vector<short>& samples) {
        cqlmzyvWaveForm& t = Trace(k);
        t.StorageMode = cqlmzyvWaveForm::ModeSamples;
        t.TimeStep = step;
        t.VoltsPerCount = scale;
        t.Samples.SetSize(static_cast<int>(samples.size()), false);
        for (size_t i = 0; i < samples.size(); ++i)
            t.Samples.data[i] = samples[i];
        t.InvalidateStatistics();
    }

    cqlmzyvMorvaneDecoderTemplate* AddDecoder(const char16_t* description, int type) {
        cqlmzyvMorvaneDecoderTemplate* d = decoders.AddNew();
        d->Description = description;
        d->DecoderType = type;
        // The type is set first, so the defaults applied are those of the given type.
        d->ApplyTypeDefaults();
        return d;
    }

    // Everything the files hold, as text, to compare two states.
    std::string Describe() {
        std::string out = "channels " + std::to_string(channelCount) + "; codes";
        for (int c : codes)
            out += " " + std::to_string(c);
        // std::to_string prints a double with six decimals, so trigger times that differ by less
        // than 1e-6 describe alike.
        out += "; trigger " + std::to_string(triggerValid) + " " + std::to_string(triggerTime) + "\n";
        for (int k = 0; k < traces.Count(); ++k) {
            cqlmzyvWaveForm& t = Trace(k);
            out += "trace mode " + std::to_string(t.StorageMode) + " points " +
                   std::to_string(t.Points.count) + " samples " + std::to_string(t.Samples.count) + ":";
            // At most eight points per trace are listed, so two traces that differ only after
            // their eighth point describe the same.
            for (int i = 0; i < t.SampleCount() && i < 8; ++i)
                out += " " + std::to_string(t.TimeAt(i)) + "/" + std::to_string(t.ValueAt(i));
            out += "\n";
        }
        for (int i = 0; i < decoders.Count(); ++i)
            out += (decoders.Item(i)->IsTemplate ? "template " : "config ") + ConfigText(*decoders.Item(i)) +
                   "\n";
        return out;
    }

    static std::string ConfigText(const cqlmzyvMorvaneDecoderTemplate& d) {
        cqlmXML xml;
        xml.stream.diskMode = false;
        d.WriteXML(xml);
        // The XML goes to memory because diskMode is false; the text is the first position bytes
        // of that buffer.
        return std::string(reinterpret_cast<const char*>(xml.stream.memoryBuffer.data), xml.stream.position);
    }
};
