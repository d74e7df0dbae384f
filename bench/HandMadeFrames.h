// Channel decoders holding hand-made frame rows, for the benchmarks of what
// the window does with a large decode.
#pragma once

#include "cqlmzyvMorvaneApp.h"

namespace handmadeframes {

// Channels 0 .. channels - 1 of app get a decoder of type Decoder each, holding
// frames frame rows 90 us long, one every period us, channel c starting at
// c x 100 us; every 50th frame has an error.
template <class Decoder> void AddFrames(cqlmzyvMorvaneApp& app, int channels, int frames, double period) {
    app.ChannelCount = channels;
    for (int c = 0; c < channels; ++c) {
        cqlmzyvWaveFormAnalysis* d = app.ChannelDecoders.AddItem(new Decoder);
        d->Results.SetGrowthStep(frames);
        for (int i = 0; i < frames; ++i) {
            cqlmzyvWaveFormAnalysisResult* r = d->AppendResult();
            r->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
            r->StartTime = i * period + c * 100.0;
            r->EndTime = r->StartTime + 90;
            r->MessageId = (i * 7 + c) & 0x7FF;
            if (i % 50 == 0)
                r->AddError(r->StartTime, r->EndTime, cqlmString(u"Stuff Error"));
        }
    }
}

} // namespace handmadeframes
