#pragma once

#include <functional>

#include "cqlmCollectionTemplate.h"
#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveForm.h"

// The parts of the application's state that the waveform files, the CSV
// export and the import plug-ins read and change. The application object
// points every field at its own members; nothing here is owned.
struct stWaveFileState {
    cqlmCollectionTemplate<cqlmzyvWaveForm>* Traces = nullptr;
    cqlmCollectionTemplate<cqlmzyvMorvaneDecoderTemplate>* Decoders = nullptr;
    int* ChannelCount = nullptr;
    int* Assignments[4] = {};           // assignment codes of channels A to D
    int* TriggerValid = nullptr;        // the oscilloscope's trigger-valid flag
    double* TriggerTime = nullptr;      // microseconds
    const unsigned char* Key = nullptr; // 16 bytes: the key of the enciphered form
    // Told how far a read or a save has come: (1, percent) while at work, then (0, 100).
    const std::function<int(int state, int percent)>* Progress = nullptr;
};
