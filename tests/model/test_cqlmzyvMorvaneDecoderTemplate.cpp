/*
 * Checks the Morvane decoder settings record four ways: reading and writing each setting by name
 * through GetSetValue, writing it as XML and reading it back, copying it into a waveform analysis,
 * and filling in defaults by decoder type. Get and Set wrap GetSetValue and fail the current test,
 * naming the setting, when a name is refused. TemplateXML gives each test a fresh temporary
 * directory and writes files there through cqlmXML. Each file is checked as raw bytes and, when
 * python3 can be run, as a second XML parser reads it. The round trip reaches every setting by its
 * index in kDecoderSettingNames.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "DecoderSettingNames.h"
#include "cqlmCollectionTemplate.h"
#include "cqlmXML.h"
#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysis.h"

namespace {

// Indexed 0 to 34 below; the value table and the index lists for True and False in
// RoundTripOfEveryField depend on this order.
const auto& kNames = kDecoderSettingNames;

// Reads with the write flag false, so the empty value is ignored; on a refused name the failure is
// recorded and the untouched out is returned.
std::string Get(cqlmzyvMorvaneDecoderTemplate& t, const char16_t* name) {
    cqlmString out;
    EXPECT_TRUE(t.GetSetValue(name, u"", out, false)) << cqlmString(name).ToUtf8();
    return out.ToUtf8();
}

// Writes with the flag true; out is not looked at, only whether the name was accepted.
void Set(cqlmzyvMorvaneDecoderTemplate& t, const char16_t* name, const char16_t* value) {
    cqlmString out;
    EXPECT_TRUE(t.GetSetValue(name, value, out, true)) << cqlmString(name).ToUtf8();
}

class TemplateXML : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the template must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/morvane-tpl-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes the directory and every file written into it; the path is quoted for the shell.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Opens the file for writing (the reading side below passes false as the second argument) and
    // must close it successfully so that the bytes are on disk before Slurp reads them.
    std::string WriteFile(const cqlmzyvMorvaneDecoderTemplate& t, const std::string& name) {
        std::string path = dir + "/" + name;
        cqlmXML xml;
        cqlmString p;
        p.SetFromUtf8(path.c_str());
        EXPECT_TRUE(xml.Open(p, true, true));
        t.WriteXML(xml);
        EXPECT_TRUE(xml.Close());
        return path;
    }
    // Binary mode keeps the \r\n line ends that the expected texts spell out byte for byte.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The child element names of the root as Python's XML parser sees them,
    // joined by blanks; "python3-missing" when there is no Python.
    static std::string PythonChildren(const std::string& path) {
        // The path goes in as argv[1], single-quoted; stderr is merged, so a parse error comes
        // back as the output and fails the comparison, not the test run.
        std::string cmd =
            "python3 -c \"import sys,xml.etree.ElementTree as E; r=E.parse(sys.argv[1]).getroot(); "
            "print(r.tag+':'+' '.join(c.tag+'='+(c.text or '') for c in r))\" '" +
            path + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr)
            return "python3-missing";
        std::string out;
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr)
            out += buf;
        int rc = pclose(p);
        // A missing interpreter shows as a nonzero exit together with the shell's "not found"
        // message; any other failure returns its output for the test to report.
        if (rc != 0 && out.find("not found") != std::string::npos)
            return "python3-missing";
        // print adds a line end; stripping it makes the result compare exactly.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
};

} // namespace

// The first AddNew is only there so that the second record receives the key "1"; every other
// setting is at its default, and only the key element is written.
TEST_F(TemplateXML, FreshConfigurationWritesOnlyItsKey) {
    cqlmCollectionTemplate<cqlmzyvMorvaneDecoderTemplate> configs;
    configs.AddNew();
    cqlmzyvMorvaneDecoderTemplate* t = configs.AddNew();
    std::string path = WriteFile(*t, "fresh.xml");
    EXPECT_EQ(Slurp(path),
              "<?xml version=\"1.0\"?>\r\n<MorvaneDecoder>\r\n<Key>1</Key>\r\n</MorvaneDecoder>\r\n");
    std::string py = PythonChildren(path);
    if (py == "python3-missing")
        GTEST_SKIP() << "python3 is not installed";
    EXPECT_EQ(py, "MorvaneDecoder:Key=1");

    // Nothing at all when even the key is empty.
    cqlmzyvMorvaneDecoderTemplate empty;
    EXPECT_EQ(Slurp(WriteFile(empty, "empty.xml")), "<?xml version=\"1.0\"?>\r\n");
}

TEST_F(TemplateXML, RoundTripOfEveryField) {
    cqlmzyvMorvaneDecoderTemplate t;
    // Values in kNames order. The description mixes markup characters, quotes and a non-ASCII
    // micro sign to exercise escaping, and the path holds text that looks like a character
    // reference without its ampersand, which must come back literally.
    const char16_t* values[] = {
        u"7",       u"My <CAN> & \u00B5 'bus'",
        u"16",      u"250000",
        u"2.5",     u"2.25",
        u"2.75",    u"1.75",
        u"True",    u"12",
        u"-3",      u"83333.3333",
        u"True",    u"True",
        u"False",   u"8.5",
        u"2",       u"0.33",
        u"1",       u"2",
        u"True",    u"True",
        u"-1.5",    u"12.25",
        u"3",       u"2",
        u"False",   u"11",
        u"3",       u"1",
        u"16",      u"db/#x0041;.mrdb",
        u"True",    u"False",
        u"2000000",
    };
    // Fails the build if the table and the loop count of 35 ever disagree.
    static_assert(sizeof(values) / sizeof(values[0]) == 35);
    for (int i = 0; i < 35; i++)
        Set(t, kNames[i], values[i]);
    std::string path = WriteFile(t, "all.xml");

    cqlmzyvMorvaneDecoderTemplate back;
    cqlmXML xml;
    cqlmString p;
    p.SetFromUtf8(path.c_str());
    ASSERT_TRUE(xml.Open(p, false, true));
    cqlmXML::TokenType type;
    cqlmString name, value;
    // The caller consumes the root start tag before ReadXML, as a reader of a list of records
    // would.
    ASSERT_TRUE(xml.ReadNextToken(type, name, value));
    ASSERT_EQ(type, cqlmXML::StartTag);
    ASSERT_EQ(name.ToUtf8(), "MorvaneDecoder");
    back.ReadXML(xml);
    // ReadXML consumes the matching end tag, which is the last token, so one more read finds
    // nothing.
    EXPECT_FALSE(xml.ReadNextToken(type, name, value)); // read up to its end tag, no further

    std::string expectTags = "MorvaneDecoder:";
    for (int i = 0; i < 35; i++) {
        // Both sides go through Get, so the comparison is of the text form and not of the stored
        // types.
        EXPECT_EQ(Get(back, kNames[i]), Get(t, kNames[i])) << cqlmString(kNames[i]).ToUtf8();
        expectTags += (i ? " " : "") + cqlmString(kNames[i]).ToUtf8() + "=";
        std::string v = Get(t, kNames[i]);
        // Get reports booleans as 1 and 0, but the file spells them True and False; these indices
        // are the settings set to "True" in the table, and the next check is for those set to
        // "False".
        if (v == "1" && (i == 8 || i == 12 || i == 13 || i == 20 || i == 21 || i == 32))
            v = "True";
        if (v == "0" && (i == 14 || i == 26 || i == 33))
            v = "False";
        expectTags += v;
    }
    std::string py = PythonChildren(path);
    if (py == "python3-missing")
        GTEST_SKIP() << "python3 is not installed";
    // Python reads the escapes back to the same texts; every element is
    // there, in order.
    std::string pyExpect = expectTags;
    // The expected line must still carry the micro sign as UTF-8 after Get's conversion, or the
    // escaping check would prove nothing.
    size_t at = pyExpect.find("\xC2\xB5"); // UTF-8 of the micro sign, as Python prints it
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(py, pyExpect);
}

// Two records in one file, the first with an unknown element and a comment; unlike the round trip,
// ReadXML is called here with the declaration and start tag still unread.
TEST_F(TemplateXML, ReadStopsAtItsEndTagAndIgnoresUnknownNames) {
    std::string path = dir + "/two.xml";
    std::ofstream(path, std::ios::binary)
        << "<?xml version=\"1.0\"?>\r\n<MorvaneDecoder>\r\n<BaudRate>125000</BaudRate>"
           "\r\n<Colour>red</Colour>\r\n<!--note-->\r\n</MorvaneDecoder>\r\n"
           "<MorvaneDecoder>\r\n<BaudRate>1</BaudRate>\r\n</MorvaneDecoder>\r\n";
    cqlmXML xml;
    cqlmString p;
    p.SetFromUtf8(path.c_str());
    ASSERT_TRUE(xml.Open(p, false, true));
    cqlmzyvMorvaneDecoderTemplate a, b;
    a.ReadXML(xml);
    EXPECT_EQ(a.BaudRate, 125000);
    b.ReadXML(xml);
    EXPECT_EQ(b.BaudRate, 1);
    cqlmzyvMorvaneDecoderTemplate c;
    // c is read with the reader already past both records; its BaudRate keeps the default of 0.
    c.ReadXML(xml); // at the end of the input: nothing changes
    EXPECT_EQ(c.BaudRate, 0);
}

// Names match regardless of case. Numeric text is read up to its first non-numeric character:
// "2.75V" gives 2.75, " 25" gives 25, "abc" gives 0, and "1abc" sets a flag. Of the boolean words
// shown, only "True" sets a flag; "yes" clears it.
TEST(DecoderTemplate, GetSetValueByType) {
    struct Case {
        const char16_t* name;
        const char16_t* value;
        const char* get;
    } cases[] = {
        {u"BaudRate", u"250000", "250000"},
        {u"BAUDRATE", u"0.1", "0.1"},
        {u"thresholdhigh", u"2.75V", "2.75"},
        {u"idlebitcount", u"9.5", "9"}, // parsed as an integer, kept as a double
        {u"IsInverted", u"True", "1"},
        {u"isinverted", u"yes", "0"},
        {u"EnableCANFD", u"1abc", "1"},
        {u"ErrorDecodeLimit", u"abc", "0"},
        {u"ErrorDecodeLimit", u" 25", "25"},
        {u"Description", u"Body bus", "Body bus"},
        {u"basicdatabasepath", u"can.mrdb", "can.mrdb"},
        {u"CANFDDataPhaseBaud", u"2e6", "2000000"},
        {u"DecoderType", u"15", "15"},
        {u"Key", u"4", "4"},
    };
    // A new record for each case, so an earlier case's value cannot be what Get finds.
    for (const Case& k : cases) {
        cqlmzyvMorvaneDecoderTemplate t;
        Set(t, k.name, k.value);
        EXPECT_EQ(Get(t, k.name), k.get) << cqlmString(k.name).ToUtf8();
    }
    cqlmzyvMorvaneDecoderTemplate t;
    t.BaudRate = 5;
    cqlmString out(u"untouched");
    // An unknown name and a partial one ("baud") are refused for writing and reading alike;
    // neither out nor any field changes.
    EXPECT_FALSE(t.GetSetValue(u"NoSuchSetting", u"3", out, true));
    EXPECT_FALSE(t.GetSetValue(u"baud", u"3", out, false));
    EXPECT_EQ(out.ToUtf8(), "untouched");
    EXPECT_EQ(t.BaudRate, 5);
    // Defaults of a fresh record: HighVoltageThreshold 7, CANBitTolerance 0.5,
    // EnableManualThreshold set.
    EXPECT_EQ(Get(t, u"HighVoltageThreshold"), "7");
    EXPECT_EQ(Get(t, u"CANBitTolerance"), "0.5");
    EXPECT_EQ(Get(t, u"EnableManualThreshold"), "1");
}

TEST(DecoderTemplate, CopyToAnalysis) {
    cqlmzyvMorvaneDecoderTemplate t;
    t.BaudRate = 500000;
    t.HighBaudRate = 83333.3333;
    t.ThresholdHigh = 2.5;
    t.ThresholdLow = 2.0;
    t.RearmA = 2.7;
    t.RearmB = 1.8;
    t.IsInverted = true;
    t.IdleBitCount = 11;
    t.ErrorDecodeLimit = 50;
    t.EnableGMLANCANSwitch = true;
    t.EnableCANFD = true;
    t.CANFDISOFormat = false;
    t.CANFDDataPhaseBaud = 2e6;
    t.EnableManualThreshold = false;
    t.EnableAutoBaudRate = true;
    t.HighVoltageThreshold = 9;
    t.FlexRayChannel = 2;
    t.CANBitTolerance = 0.33;
    t.IDLengthBits = 11;
    t.SPIMode = 3;
    t.DataBitOrdering = 1;
    t.DataLengthBits = 16;
    t.BasicDatabasePath = u"x.mrdb";
    t.EnableMovingAverageFilter = true;
    t.UARTStopBitCount = 2;
    t.UARTParity = 1;
    t.EnableManualVoltage = true;
    t.VoltageMin = -1;
    t.VoltageMax = 12;
    t.SPII2CClockChannel = 3;
    t.SPIChipSelectChannel = 2;
    t.SPIChipSelectActiveLow = false;
    cqlmzyvWaveFormAnalysis d;
    t.CopyToAnalysis(d);
    // A rate becomes a bit time of 1e6 / rate: 1e6 / 500000 = 2.0, and 1e6 / 83333.3333 is
    // 12.0000000048, hence the tolerance on the next line.
    EXPECT_DOUBLE_EQ(d.BitTime, 2.0);
    EXPECT_NEAR(d.HighSpeedBitTime, 12.0, 1e-6);
    EXPECT_EQ(d.ThresholdRising, 2.5);
    EXPECT_EQ(d.ThresholdFalling, 2.0);
    EXPECT_EQ(d.RearmA, 2.7);
    EXPECT_EQ(d.RearmB, 1.8);
    EXPECT_TRUE(d.Inverted);
    EXPECT_EQ(d.IdleBitCount, 11);
    EXPECT_EQ(d.ErrorLimit, 50);
    EXPECT_TRUE(d.GMLANSwitching);
    EXPECT_TRUE(d.CANFD);
    EXPECT_FALSE(d.CANFDISO);
    EXPECT_EQ(d.CANFDDataPhaseBaud, 2e6);
    // AutoThreshold is the inverse of EnableManualThreshold, which was set false above.
    EXPECT_TRUE(d.AutoThreshold);
    EXPECT_TRUE(d.AutoBaud);
    EXPECT_EQ(d.HighVoltageThreshold, 9);
    EXPECT_EQ(d.FlexRayChannel, 2);
    EXPECT_EQ(d.CANBitTolerance, 0.33);
    EXPECT_EQ(d.IDLengthBits, 11);
    EXPECT_EQ(d.SPIMode, 3);
    EXPECT_EQ(d.DataBitOrdering, 1);
    EXPECT_EQ(d.DataLengthBits, 16);
    EXPECT_EQ(d.DatabasePath.ToUtf8(), "x.mrdb");
    EXPECT_TRUE(d.MovingAverage);
    EXPECT_EQ(d.UARTStopBitCount, 2);
    EXPECT_EQ(d.UARTParity, 1);
    EXPECT_TRUE(d.ManualVoltage);
    EXPECT_EQ(d.VoltageMin, -1);
    EXPECT_EQ(d.VoltageMax, 12);
    EXPECT_EQ(d.SPII2CClockChannel, 3);
    EXPECT_EQ(d.SPIChipSelectChannel, 2);
    EXPECT_FALSE(d.SPIChipSelectActiveLow);

    // Rates of 0 leave the decoder's own bit times.
    cqlmzyvMorvaneDecoderTemplate zero;
    cqlmzyvWaveFormAnalysis e;
    e.BitTime = 104.1667;
    e.HighSpeedBitTime = 3.0;
    zero.CopyToAnalysis(e);
    EXPECT_EQ(e.BitTime, 104.1667);
    EXPECT_EQ(e.HighSpeedBitTime, 3.0);
    // A fresh record has EnableManualThreshold set, so automatic thresholds are off.
    EXPECT_FALSE(e.AutoThreshold); // manual thresholds by default

    // Absurd rates are treated as no rate.
    for (double rate : {-500000.0, std::numeric_limits<double>::infinity()}) {
        cqlmzyvMorvaneDecoderTemplate bad;
        bad.BaudRate = bad.HighBaudRate = rate;
        cqlmzyvWaveFormAnalysis f;
        f.BitTime = 2.0;
        f.HighSpeedBitTime = 3.0;
        bad.CopyToAnalysis(f);
        EXPECT_EQ(f.BitTime, 2.0) << rate;
        EXPECT_EQ(f.HighSpeedBitTime, 3.0) << rate;
    }
}

// ThresholdHigh and ThresholdLow both take the row's single threshold. Types 15 and 16 share the
// fallback levels of type 10 and of the out-of-range -4, but turn auto baud on.
TEST(DecoderTemplate, TypeDefaults) {
    struct Case {
        int type;
        double baud, threshold, rearmA, rearmB, voltageMax, idle, highBaud;
        bool autoBaud, manualThreshold, gmlan;
        double tolerance;
        int bitOrder;
    } cases[] = {
        {0, 500000, 3.0, 3.2, 2.8, 5.0, 9, 83333.3333, true, false, false, 0.5, 0},
        {1, 10000000, 2.25, 2.3, 2.2, 5.0, 10, 83333.3333, true, false, false, 0.5, 0},
        {2, 33333.3333, 2.8, 3.2, 2.4, 20.0, 9, 83333.3333, false, true, true, 0.33, 0},
        {3, 125000, 3.0, 3.2, 2.8, 6.0, 9, 83333.3333, true, false, false, 0.5, 0},
        {4, 10417, 6.0, 8.0, 4.0, 20.0, 10, 83333.3333, true, true, false, 0.5, 0},
        {5, 10417, 3.0, 3.2, 2.8, 10.0, 10, 41666.666666, false, true, false, 0.5, 0},
        {6, 41666.666, 3.0, 3.2, 2.8, 6.0, 10, 833333.33333, false, true, false, 0.5, 0},
        {7, 10410, 6.0, 8.0, 6.0, 20.0, 10, 83333.3333, true, true, false, 0.5, 0},
        {8, 9600, 3.0, 3.2, 2.8, 6.0, 10, 83333.3333, false, true, false, 0.5, 0},
        {9, 9600, 3.0, 3.2, 2.8, 10.0, 10, 83333.3333, true, false, false, 0.5, 1},
        {15, 9600, 3.0, 3.0, 3.0, 20.0, 10, 83333.3333, true, false, false, 0.5, 0},
        {16, 9600, 3.0, 3.0, 3.0, 20.0, 10, 83333.3333, true, false, false, 0.5, 0},
        {10, 9600, 3.0, 3.0, 3.0, 20.0, 10, 83333.3333, false, false, false, 0.5, 0},
        {-4, 9600, 3.0, 3.0, 3.0, 20.0, 10, 83333.3333, false, false, false, 0.5, 0},
    };
    for (const Case& k : cases) {
        cqlmzyvMorvaneDecoderTemplate t;
        t.Key = u"k";
        t.Description = u"d";
        t.BasicDatabasePath = u"p.mrdb";
        t.IsTemplate = true;
        t.DecoderType = k.type;
        // Only the decoder's levels, rates and switches are set; key, description, path, type and
        // the template flag are checked afterwards as left alone.
        t.ApplyTypeDefaults();
        EXPECT_EQ(t.BaudRate, k.baud) << k.type;
        EXPECT_EQ(t.ThresholdHigh, k.threshold) << k.type;
        EXPECT_EQ(t.ThresholdLow, k.threshold) << k.type;
        EXPECT_EQ(t.RearmA, k.rearmA) << k.type;
        EXPECT_EQ(t.RearmB, k.rearmB) << k.type;
        EXPECT_EQ(t.VoltageMax, k.voltageMax) << k.type;
        EXPECT_EQ(t.IdleBitCount, k.idle) << k.type;
        EXPECT_EQ(t.HighBaudRate, k.highBaud) << k.type;
        EXPECT_EQ(t.EnableAutoBaudRate, k.autoBaud) << k.type;
        EXPECT_EQ(t.EnableManualThreshold, k.manualThreshold) << k.type;
        EXPECT_EQ(t.EnableGMLANCANSwitch, k.gmlan) << k.type;
        EXPECT_EQ(t.CANBitTolerance, k.tolerance) << k.type;
        EXPECT_EQ(t.DataBitOrdering, k.bitOrder) << k.type;
        // The same for every type.
        EXPECT_FALSE(t.IsInverted);
        EXPECT_EQ(t.ErrorDecodeLimit, 50);
        EXPECT_EQ(t.HighVoltageThreshold, 7.0);
        EXPECT_EQ(t.FlexRayChannel, 2);
        EXPECT_EQ(t.SPIChipSelectChannel, 2); // differs from the element's default of 4
        EXPECT_EQ(t.CANFDDataPhaseBaud, 500000);
        EXPECT_TRUE(t.CANFDISOFormat);
        EXPECT_EQ(t.VoltageMin, 0);
        // Left as they were.
        EXPECT_EQ(t.Key.ToUtf8(), "k");
        EXPECT_EQ(t.Description.ToUtf8(), "d");
        EXPECT_EQ(t.BasicDatabasePath.ToUtf8(), "p.mrdb");
        EXPECT_EQ(t.DecoderType, k.type);
        EXPECT_TRUE(t.IsTemplate);
    }
}
