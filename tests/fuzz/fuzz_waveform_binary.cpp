// The binary waveform reader on arbitrary files, over a state that already
// holds a trace: a refused file must leave it exactly as it was, and what was
// read can be written again.
#include "FuzzSupport.h"
#include "FuzzWaveState.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWaveState state;
    const cqlmString path = FuzzFile(data, size, "input.mrvs");
    const long before = state.Fingerprint();
    if (!cqlmzyvWaveFile::ReadBinary(state.s, path)) {
        if (state.Fingerprint() != before)
            std::abort(); // a refused file changed the state
        return 0;
    }
    cqlmzyvWaveFile::SaveWaveform(state.s, cqlmString(FuzzFolder().c_str()) + u"/again.mrvs", 0, 0, true,
                                  false, false, 0, false);
    return 0;
}
