// The waveform-file and bus-traffic writers that the save commands call. This
// build has neither writer: both report failure and write nothing.
#include "cqlmzyvMorvaneApp.h"

bool cqlmzyvMorvaneApp::SaveWaveform(const cqlmString&, int, int, bool, bool, bool, double, bool) {
    return false;
}

bool cqlmzyvMorvaneApp::SaveBusTrafficFile(const cqlmString&, const cqlmString&) {
    return false;
}
