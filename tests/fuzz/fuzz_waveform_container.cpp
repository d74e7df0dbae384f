// The open road of the enciphered form: the container is deciphered as the
// binary reader reads it. Inputs whose first byte
// is even are taken as a binary file and enciphered first, so that the
// reader behind the cipher sees structured input too.
#include "FuzzSupport.h"
#include "FuzzWaveState.h"
#include "cqlmzyvWaveFileCipher.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    FuzzWaveState state;
    cqlmString container;
    if (data[0] & 1) {
        container = FuzzFile(data + 1, size - 1, "input.mrvx");
    } else {
        const cqlmString binary = FuzzFile(data + 1, size - 1, "input.bin");
        container = cqlmString(FuzzFolder().c_str()) + u"/enciphered.mrvx";
        if (!cqlmzyvWaveFileCipher::EncipherWaveFile(binary, container, cqlmzyvWaveFileCipher::DefaultKey))
            return 0;
    }
    const long before = state.Fingerprint();
    if (!cqlmzyvWaveFile::LoadWaveform(state.s, container) && state.Fingerprint() != before)
        std::abort();
    return 0;
}
