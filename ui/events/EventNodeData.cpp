/*
 * Resolves an event-list row to its frame by looking up the channel decoder and then its result
 * row, reporting the decoder only when a frame exists.
 */
#include "EventNodeData.h"

#include "cqlmzyvMorvaneApp.h"

const cqlmzyvWaveFormAnalysisResult* EventNodeData::Frame(const cqlmzyvMorvaneApp& app,
                                                          const cqlmzyvWaveFormAnalysis** decoder) const {
    const cqlmzyvWaveFormAnalysis* d = app.ChannelDecoders.Item(Channel);
    if (d == nullptr)
        return nullptr;
    const cqlmzyvWaveFormAnalysisResult* r = d->Results.Item(Index);
    if (r != nullptr && decoder != nullptr)
        *decoder = d;
    return r;
}
