// The oscilloscope's settings: defaults, the "MorvaneScope" element, access by name and the range tables.
#include "cqlmStringArray.h"
#include "cqlmXML.h"
#include "cqlmzyvPicoScope5000.h"
#include "foundation/TempFolder.h"
#include "foundation/Utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts to UTF-8 for comparison with literals.
std::string Text(const cqlmString& s) {
    return s.ToUtf8();
}

class ScopeSettingsTest : public ::testing::Test {
protected:
    TempFolder folder;

    // Writes the scope's settings to a fresh file, the second Open argument selecting writing, and
    // returns the bytes exactly as written.
    std::string Save(cqlmzyvPicoScope5000& scope) {
        const std::string path = folder / "scope.xml";
        cqlmXML xml;
        EXPECT_TRUE(xml.Open(Utf16(path), true, true));
        EXPECT_TRUE(scope.SaveSettings(xml));
        EXPECT_TRUE(xml.Close());
        return TempFolder::ReadBytes(path);
    }
    // Reads tokens up to the MorvaneScope start tag and hands the reader, positioned inside the
    // element, to LoadSettings.
    void Load(const std::string& text, cqlmzyvPicoScope5000& scope) {
        const std::string path = folder / "in.xml";
        TempFolder::WriteBytes(path, text);
        cqlmXML xml;
        ASSERT_TRUE(xml.Open(Utf16(path), false, true));
        cqlmXML::TokenType type;
        cqlmString name, value;
        while (xml.ReadNextToken(type, name, value))
            if (type == cqlmXML::StartTag && name == u"MorvaneScope") {
                scope.LoadSettings(xml, cqlmzyvSettingOrigin::StartupFile);
                break;
            }
    }
};

TEST_F(ScopeSettingsTest, DefaultsWriteAnEmptyElement) {
    cqlmzyvPicoScope5000 scope;
    EXPECT_EQ(scope.CaptureType, 0);
    EXPECT_EQ(scope.VoltageRangeC, 8);
    EXPECT_EQ(scope.ScopeModelType, 6);
    EXPECT_EQ(scope.TriggerDirection, 1);
    EXPECT_DOUBLE_EQ(scope.TriggerHystersis, 0.1);
    EXPECT_DOUBLE_EQ(scope.SampleRateMicroSecondsPerSample, 0.008);
    EXPECT_EQ(scope.CaptureLengthSamples, 100000);
    EXPECT_EQ(scope.TriggerTimeOutMs, 5000);
    EXPECT_TRUE(scope.SampleRateFrequencySpec);
    EXPECT_EQ(scope.SampleCount, 204800);
    EXPECT_EQ(scope.MaxChannels, 2);
    EXPECT_EQ(scope.MaxSampleRateKSps, 5000000);
    EXPECT_EQ(scope.MaxSamples, 32 * 1024 * 1024); // until a unit reports its memory
    // Settings at their defaults are not written, and with none to write not even the element
    // appears.
    EXPECT_EQ(Save(scope), "<?xml version=\"1.0\"?>\r\n");
}

TEST_F(ScopeSettingsTest, ElementRoundTrip) {
    cqlmzyvPicoScope5000 scope;
    scope.CaptureType = 3;
    scope.ProbeCFactor = 10;
    scope.VoltageRangeB = 11;
    scope.ScopeModelType = 7;
    scope.CouplingD = 1;
    scope.TriggerSource = 6;
    scope.TriggerVoltage = 3.3;
    scope.TriggerDirection = 0;
    scope.TriggerHystersis = 0.05;
    scope.TriggerPercentage = 50;
    scope.SampleRateMicroSecondsPerSample = 0.2;
    scope.CaptureLengthSamples = 1600000;
    scope.CaptureRepeatMode = 2;
    scope.TriggerSpecialType = 1;
    scope.TriggerTimeOutMs = 0;
    scope.SpecialTriggerBitRate = 125;
    scope.SampleRateFrequencySpec = false;
    scope.ScopeDriverLibrary = "/opt/scope/lib/libps5000.so";
    // Changed settings are written one per line, booleans as True or False.
    const std::string text = Save(scope);
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\r\n"
                    "<MorvaneScope>\r\n"
                    "<CaptureType>3</CaptureType>\r\n"
                    "<ProbeCFactor>10</ProbeCFactor>\r\n"
                    "<VoltageRangeB>11</VoltageRangeB>\r\n"
                    "<ScopeModelType>7</ScopeModelType>\r\n"
                    "<CouplingD>1</CouplingD>\r\n"
                    "<TriggerSource>6</TriggerSource>\r\n"
                    "<TriggerVoltage>3.3</TriggerVoltage>\r\n"
                    "<TriggerDirection>0</TriggerDirection>\r\n"
                    "<TriggerHystersis>0.05</TriggerHystersis>\r\n"
                    "<TriggerPercentage>50</TriggerPercentage>\r\n"
                    "<SampleRateMicroSecondsPerSample>0.2</SampleRateMicroSecondsPerSample>\r\n"
                    "<CaptureLengthSamples>1600000</CaptureLengthSamples>\r\n"
                    "<CaptureRepeatMode>2</CaptureRepeatMode>\r\n"
                    "<TriggerSpecialType>1</TriggerSpecialType>\r\n"
                    "<TriggerTimeOutMs>0</TriggerTimeOutMs>\r\n"
                    "<SpecialTriggerBitRate>125</SpecialTriggerBitRate>\r\n"
                    "<SampleRateFrequencySpec>False</SampleRateFrequencySpec>\r\n"
                    "<ScopeDriverLibrary>/opt/scope/lib/libps5000.so</ScopeDriverLibrary>\r\n"
                    "</MorvaneScope>\r\n");

    // Read back inside a larger file; unknown names are passed over and the reading ends at the element's
    // end.
    cqlmzyvPicoScope5000 back;
    std::string file = text;
    // An unknown key placed first inside the element must be passed over without stopping the
    // read.
    file.insert(file.find("<CaptureType>"), "<NotAKey>5</NotAKey>\r\n");
    // The element is wrapped in another root, with a TriggerTimeOutMs after its end that must not
    // be read.
    file = "<?xml version=\"1.0\"?>\r\n<Morvane>\r\n" + file.substr(file.find("<MorvaneScope>")) +
           "<TriggerTimeOutMs>77</TriggerTimeOutMs>\r\n</Morvane>\r\n";
    Load(file, back);
    EXPECT_EQ(Save(back), text);
    // Reading stopped at the element's end, so the 77 outside it did not replace the 0.
    EXPECT_EQ(back.TriggerTimeOutMs, 0);
}

TEST(ScopeGetSetValue, ByNameWithoutRegardToCase) {
    const struct {
        const char* Name;
        const char* Value;
        const char* Got;
    } cases[] = {
        {"TRIGGERVOLTAGE", "3.3", "3.3"},
        {"SampleRateFrequencySpec", "0", "0"},
        {"samplerateFREQUENCYspec", "True", "1"},
        {"capturetype", "2", "2"},
        {"ProbeDFactor", "10", "10"},
        {"VoltageRangeA", "99", "99"}, // stored as given; Configure refuses it
        {"TriggerHystersis", "abc", "0"},
        {"SampleRateMicroSecondsPerSample", "0.1", "0.1"},
        {"CouplingC", "1", "1"},
        {"ScopeDriverLibrary", "/opt/x/libps5000.so", "/opt/x/libps5000.so"},
    };
    cqlmzyvPicoScope5000 scope;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        cqlmString name(c.Name), value(c.Value), out;
        // The fourth argument true stores the value; false reads the current value into out.
        EXPECT_TRUE(scope.GetSetValue(name, value, out, true, cqlmzyvSettingOrigin::StartupFile));
        // Reassigned because the call lower-cases the name it is given.
        name = c.Name;
        EXPECT_TRUE(scope.GetSetValue(name, cqlmString(), out, false, cqlmzyvSettingOrigin::Command));
        EXPECT_EQ(Text(out), c.Got);
    }
    EXPECT_DOUBLE_EQ(scope.TriggerVoltage, 3.3);
    EXPECT_EQ(scope.VoltageRangeA, 99);

    cqlmString name("Bogus"), out("kept");
    EXPECT_FALSE(scope.GetSetValue(name, cqlmString("1"), out, true, cqlmzyvSettingOrigin::StartupFile));
    // An unknown name is refused both ways and leaves out untouched.
    EXPECT_FALSE(scope.GetSetValue(name, cqlmString(), out, false, cqlmzyvSettingOrigin::Command));
    EXPECT_EQ(Text(out), "kept");
    EXPECT_EQ(Text(name), "bogus"); // lower-cased in place
}

TEST(ScopeRanges, VoltsAndTexts) {
    const double volts[12] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50};
    for (int i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ(cqlmzyvPicoScope5000::RangeToVolts(i), volts[i]);
    // Indexes outside 0 to 11 give 1 V.
    EXPECT_DOUBLE_EQ(cqlmzyvPicoScope5000::RangeToVolts(12), 1.0);
    EXPECT_DOUBLE_EQ(cqlmzyvPicoScope5000::RangeToVolts(-1), 1.0);

    cqlmStringArray list;
    // The texts are the range volts times the probe factor: range 0 at factor 10 is 0.1 V, shown
    // as 100 mV, and range 11 is 500 V.
    cqlmzyvPicoScope5000::FillRangeList(10, list);
    ASSERT_EQ(list.Count(), 12);
    EXPECT_EQ(Text(*list.Get(0)), "+/- 100 mV");
    EXPECT_EQ(Text(*list.Get(3)), "+/- 1 V");
    EXPECT_EQ(Text(*list.Get(11)), "+/- 500 V");
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(list.Get(i)->Tag(), i);
    cqlmzyvPicoScope5000::FillRangeList(1, list);
    ASSERT_EQ(list.Count(), 12);
    EXPECT_EQ(Text(*list.Get(0)), "+/- 10 mV");
    EXPECT_EQ(Text(*list.Get(8)), "+/- 5 V");
    cqlmzyvPicoScope5000::FillRangeList(100, list);
    EXPECT_EQ(Text(*list.Get(9)), "+/- 1000 V");
    EXPECT_EQ(Text(*list.Get(11)), "+/- 5000 V");
    // Factor 5 is not one of 1, 10 and 100, and gives an empty list.
    cqlmzyvPicoScope5000::FillRangeList(5, list);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ScopeModels, ModelNumbers) {
    const int numbers[8] = {2000, 3000, 3100, 4000, 4200, 4200, 5000, 6000};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cqlmzyvPicoScope5000::ModelNumber(i), numbers[i]);
    // Index 8 is past the table and gives 0.
    EXPECT_EQ(cqlmzyvPicoScope5000::ModelNumber(8), 0);
}

} // namespace
