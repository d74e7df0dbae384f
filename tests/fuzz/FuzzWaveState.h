/*
 * Sets up one waveform-file state per fuzz input: four traces, where the first two get three
 * samples each, one decoder, four channel codes and trigger values. Every pointer in
 * stWaveFileState points at these members, so a load writes into this object. Fingerprint folds
 * that state into a single number, and comparing it before and after shows whether anything
 * changed.
 */
#pragma once

#include "cqlmzyvWaveFile.h"

// A fresh waveform-file state per input, holding a small two-channel trace
// and one configuration, so that a refused file can be seen to change nothing.
struct FuzzWaveState {
    cqlmCollectionTemplate<cqlmzyvWaveForm> traces;
    cqlmCollectionTemplate<cqlmzyvMorvaneDecoderTemplate> decoders;
    int channelCount = 2;
    int codes[4] = {0, -12, -10, -10};
    int triggerValid = 1;
    double triggerTime = 2.5;
    stWaveFileState s;

    FuzzWaveState() {
        for (int k = 0; k < 4; ++k)
            traces.AddNew();
        for (int k = 0; k < 2; ++k) {
            cqlmzyvWaveForm& t = *traces.Item(k);
            t.StorageMode = cqlmzyvWaveForm::ModeSamples;
            t.TimeStep = 0.5;
            t.VoltsPerCount = 0.01;
            t.Samples.SetSize(3, false);
            for (int i = 0; i < 3; ++i)
                t.Samples.data[i] = static_cast<short>(i + k);
        }
        decoders.AddNew();
        s.Traces = &traces;
        s.Decoders = &decoders;
        s.ChannelCount = &channelCount;
        for (int k = 0; k < 4; ++k)
            s.Assignments[k] = &codes[k];
        s.TriggerValid = &triggerValid;
        s.TriggerTime = &triggerTime;
    }

    // Mixes the channel count, the decoder count, trigger validity, each trace's sample count,
    // storage mode and values, and the codes. Values are scaled by 100 and truncated before they
    // are mixed in; triggerTime is not part of the number.
    long Fingerprint() {
        long f = channelCount * 31 + decoders.Count() * 7 + triggerValid;
        for (int k = 0; k < traces.Count(); ++k) {
            const cqlmzyvWaveForm& t = *traces.Item(k);
            f = f * 131 + t.SampleCount() * 7 + t.StorageMode;
            for (int i = 0; i < t.SampleCount(); ++i)
                f = f * 3 + static_cast<long>(t.ValueAt(i) * 100);
        }
        for (int c : codes)
            f = f * 17 + c;
        return f;
    }
};
