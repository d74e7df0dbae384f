#pragma once

// Decoder output readers for the FlexRay and LIN decoder tests and benchmarks, over the
// synthetic traces of FlexRayLinTraces.h.

#include "../traces/FlexRayLinTraces.h"

#include <string>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

namespace flexlin {

inline std::string Utf8(const cqlmString& s) {
    return s.ToUtf8();
}

inline std::vector<cqlmzyvWaveFormAnalysisResult*> Frames(const cqlmzyvWaveFormAnalysis& d) {
    std::vector<cqlmzyvWaveFormAnalysisResult*> out;
    // Only rows of KindFrame are kept, in result order; other result kinds are skipped.
    for (int i = 0; i < d.Results.Count(); ++i)
        if (d.Results.Item(i)->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
            out.push_back(d.Results.Item(i));
    return out;
}

// The text of a row's sub-item, or "<none>".
inline std::string Field(const cqlmzyvWaveFormAnalysisResult* row, const char16_t* name) {
    const cqlmzyvWaveFormAnalysisResultSubItem* s = row->FindSubItem(name);
    return s ? Utf8(s->Text()) : std::string("<none>");
}

inline std::string Scalar(const cqlmzyvWaveFormAnalysis& d, const char16_t* name) {
    cqlmString out;
    return d.GetScalar(cqlmString(name), out) ? Utf8(out) : std::string("<none>");
}

inline std::vector<std::string> Texts(const cqlmzyvWaveFormAnalysisResultTexts& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.Count(); ++i)
        out.push_back(Utf8(*a.Get(i)));
    return out;
}

inline std::vector<std::string> RegionLabels(const cqlmzyvWaveFormAnalysis& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.RegionCount; ++i) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(i);
        // A null region or label gives an empty string, so positions stay aligned with
        // RegionCount.
        out.push_back(r && r->Label() ? r->Label() : "");
    }
    return out;
}

// The first region with this label, or none.
inline const cqlmzyvWaveFormAnalysisResultRegion* FindRegion(const cqlmzyvWaveFormAnalysis& d,
                                                             const char* label) {
    for (int i = 0; i < d.RegionCount; ++i) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(i);
        if (r && r->Label() && std::string(r->Label()) == label)
            return r;
    }
    return nullptr;
}

} // namespace flexlin
