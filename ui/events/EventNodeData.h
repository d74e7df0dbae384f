#pragma once

#include <cstdint>

class cqlmzyvMorvaneApp;
class cqlmzyvWaveFormAnalysis;
class cqlmzyvWaveFormAnalysisResult;

// The record behind a row of the event list or of the scalar list; every cell
// is computed from it on demand.
//
// Event list: Channel is the position of the decoder among the application's
// channel decoders (0 = channel A), Index the frame's result-row index in that
// decoder, Child -1 for the frame row itself, else the number of the child
// row: the frame's error texts first (0 .. errors - 1), then its warning texts.
// Scalar list: Channel 0, Index the entry number in the scalar lists, or -1 ..
// -4 for the group row of channel A .. D; Child -1.
struct EventNodeData {
    int32_t Channel = 0;
    int32_t Index = 0;
    int32_t Child = -1;

    bool IsChild() const { return Child >= 0; }

    // The frame of an event-list row (the parent frame for a child row): null
    // when the application has no channel decoders, when Channel names none of
    // them or when Index is not one of that decoder's result rows. With a
    // decoder pointer given, the row's decoder goes there.
    const cqlmzyvWaveFormAnalysisResult* Frame(const cqlmzyvMorvaneApp& app,
                                               const cqlmzyvWaveFormAnalysis** decoder = nullptr) const;
};
