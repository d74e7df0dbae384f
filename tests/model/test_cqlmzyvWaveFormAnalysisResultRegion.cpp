#include <gtest/gtest.h>

#include <string>

#include "cqlmzyvWaveFormAnalysis.h"
#include "cqlmzyvWaveFormAnalysisResultRegion.h"

namespace {

constexpr int kInline = cqlmzyvWaveFormAnalysisResultRegion::InlineLabelLength;

// Labels on both sides of the length kept inside the region, set every way a label can be set,
// and replaced by labels of the other kind, so that a label freed twice, leaked or read after
// its storage went shows under the address sanitizer.
TEST(ResultRegion, LabelsShortAndLong) {
    const std::string texts[] = {"", "S", std::string(kInline, 'x'), std::string(kInline + 1, 'y'),
                                 std::string(300, 'z')};
    for (const std::string& first : texts) {
        for (const std::string& second : texts) {
            cqlmzyvWaveFormAnalysisResultRegion r;
            r.SetLabel(first.c_str());
            ASSERT_NE(r.Label, nullptr);
            EXPECT_EQ(r.Label, first);
            EXPECT_EQ(r.LabelIsInline(), int(first.size()) <= kInline) << first.size();
            std::u16string wide(second.begin(), second.end());
            r.SetLabelFromWide(wide.c_str());
            EXPECT_EQ(r.Label, second);
            EXPECT_EQ(r.LabelIsInline(), int(second.size()) <= kInline) << second.size();
        }
    }
    cqlmzyvWaveFormAnalysisResultRegion r;
    EXPECT_EQ(r.Label, nullptr);
    EXPECT_FALSE(r.LabelIsInline());
    r.SetLabel("abc");
    r.SetLabel(nullptr);
    EXPECT_EQ(r.Label, nullptr);
    r.SetLabel(std::string(40, 'q').c_str());
    r.FreeLabel();
    EXPECT_EQ(r.Label, nullptr);
}

TEST(ResultRegion, LabelSetFromItself) {
    for (int length : {5, kInline, kInline + 1, 40}) {
        const std::string text(length, 'a');
        std::string expect = text;
        cqlmzyvWaveFormAnalysisResultRegion r;
        r.SetLabel(text.c_str());
        r.SetLabel(r.Label);
        EXPECT_EQ(r.Label, expect);
        r.SetLabel(r.Label + 2); // a part of its own label
        EXPECT_EQ(r.Label, expect.substr(2));
        EXPECT_EQ(r.LabelIsInline(), length - 2 <= kInline); // a short tail leaves the heap
    }
}

TEST(ResultRegion, WideLabelsKeepTheLowByte) {
    const std::u16string shortText = u"\u00B5s\u0141";
    const std::u16string longText = u"Node \u00E9: \u0100name that is long";
    cqlmzyvWaveFormAnalysisResultRegion r;
    r.SetLabelFromWide(shortText.c_str());
    EXPECT_EQ(std::string(r.Label), "\xB5s\x41");
    r.SetLabelFromWide(longText.c_str());
    // U+0100 narrows to a NUL byte, where the text then ends for a reader.
    EXPECT_EQ(std::string(r.Label), "Node \xE9: ");
    EXPECT_EQ(r.Label[8], 0);
    EXPECT_EQ(std::string(r.Label + 9), "name that is long");
}

// Regions of a decoder own their labels, short and long, up to the decoder's end; a new decode
// drops them with their blocks.
TEST(ResultRegion, DecoderFreesRegionLabels) {
    cqlmzyvWaveFormAnalysis d;
    d.ResetRegions();
    const std::u16string longLabel = u"Engine: EngineSpeedAndTorque";
    for (int i = 0; i < 1000; i++) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            d.AddRegion(i % 3 ? u"1" : longLabel.c_str(), 0xC0C0C0, i, i + 1, 0, 1);
        ASSERT_NE(r, &d.SpareRegion);
        if (i % 7 == 0)
            r->SetLabel("renamed to something longer");
    }
    EXPECT_EQ(std::string(d.GetRegion(3)->Label), "Engine: EngineSpeedAndTorque");
    EXPECT_EQ(std::string(d.GetRegion(7)->Label), "renamed to something longer");
    EXPECT_EQ(std::string(d.GetRegion(8)->Label), "1");
    EXPECT_EQ(d.GetRegion(999)->StartTime, 999);
    d.ResetRegions();
    EXPECT_EQ(d.GetRegion(0), nullptr);
    cqlmzyvWaveFormAnalysisResultRegion* first = d.AddRegion(longLabel.c_str(), 1, 0, 1, 0, 1);
    EXPECT_EQ(first, d.GetRegion(0));
    EXPECT_EQ(std::string(d.GetRegion(0)->Label), "Engine: EngineSpeedAndTorque");
}

} // namespace
