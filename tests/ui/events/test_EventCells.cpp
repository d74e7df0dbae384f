/*
 * Tests the event list's cell texts, images, exported text and centring spans, plus the column,
 * cursor-mode and scalar lists built from the app's channels. The CellTest fixture puts a CAN
 * decoder on channel A and a FlexRay decoder on channel B, both sharing a one-entry database, adds
 * a Data column, and places three frames on A and two symbols on B. Rows are addressed as channel,
 * frame index and child, with child -1 for the frame itself. The later tests use the base fixture
 * and build columns, cursor modes and scalar groups from the channel assignments.
 */
#include <algorithm>

#include "EventListFixture.h"
#include "cqlmzyvCursorModeList.h"
#include "cqlmzyvEventCells.h"
#include "cqlmzyvEventColumns.h"
#include "cqlmzyvEventFilter.h"
#include "cqlmzyvEventRows.h"
#include "cqlmzyvEventSpans.h"
#include "cqlmzyvScalarRows.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"

namespace {

class CellTest : public EventListTest {
protected:
    void SetUp() override {
        EventListTest::SetUp();
        // Reset lays down the seven fixed columns, TStart to Node; the Data column below becomes
        // column 7.
        columns.Reset();
        can = AddDecoder(new cqlmzyvWaveFormAnalysisCAN());
        flexray = AddDecoder(new cqlmzyvWaveFormAnalysisFlexRayDecode());
        // Database entry 0 gives name EngineData and node ECU1; index 1 is beyond it.
        can->Database = flexray->Database = AddDatabase({{u"EngineData", u"ECU1"}});
        columns.Columns.push_back({cqlmString(u"Data"), 500, cqlmString(u"CAN Data Section")});

        // Frame 0 of channel A: two errors, a warning, a gap, a database name.
        auto* f = AddFrame(can, 1500, 1750.25, 0x1A5);
        f->AddError(1510, 1520, cqlmString(u"Stuff Error"));
        f->AddError(1600, 1610, cqlmString(u"CRC Error"));
        f->AddWarning(1700, 1740, cqlmString(u"Bit Rate Warning"));
        f->DatabaseIndex = 0;
        // A gap of 12.5 is what the T-IFS column shows and what its span reaches back from the
        // frame start.
        SetGap(f, 12.5);
        f->AddSubItem(u"Data", 1550, 1650, 0, cqlmString(u"DE AD"));
        // Frame 1: a CAN frame whose id FlexRay uses for a symbol; no gap.
        AddFrame(can, 2000, 2100, 0x800);
        // Frame 2: a database index beyond the database.
        AddFrame(can, 3000, 3100, 0x1A5)->DatabaseIndex = 1;
        // Channel B: the two FlexRay symbols, the second with a database name.
        AddFrame(flexray, 10, 20, 0x800);
        // FlexRay symbol ids: 0x800 shows as Wakeup and 0x801 as the CAS symbol, while the same
        // 0x800 on CAN stays a number.
        AddFrame(flexray, 30, 40, 0x801)->DatabaseIndex = 0;
    }
    std::string Cell(EventNodeData row, int column) {
        // Starts as "junk" so the tests show CellText overwrites the output, even with empty text.
        cqlmString out(u"junk");
        cqlmzyvEventCells::CellText(*app, columns, row, column, out);
        return Utf8(out);
    }
    std::string Csv(EventNodeData row, const char16_t* name) {
        cqlmString out(u"junk");
        cqlmzyvEventCells::EventCellText(*app, cqlmString(name), row, out);
        return Utf8(out);
    }

    cqlmzyvEventColumns columns;
    cqlmzyvWaveFormAnalysis* can = nullptr;
    cqlmzyvWaveFormAnalysis* flexray = nullptr;
};

} // namespace

// Times are in microseconds: 1500 shows as 1.500 ms and 250.25 as 250.250 µs. An ID with a
// database name reads "name (hex)", while column 8 and column -1 are beyond the columns and give
// "".
TEST_F(CellTest, ListCells) {
    const struct {
        EventNodeData row;
        int column;
        const char* text;
    } cases[] = {
        {{0, 0, -1}, 0, "1.500 ms"},
        {{0, 0, -1}, 1, "250.250 \u00B5s"},
        {{0, 0, -1}, 2, "12.500 \u00B5s"},
        {{0, 0, -1}, 3, "2"},
        {{0, 0, -1}, 4, "1"},
        {{0, 0, -1}, 5, "EngineData (1A5)"},
        {{0, 0, -1}, 6, "ECU1"},
        {{0, 0, -1}, 7, "DE AD"},
        {{0, 0, -1}, 8, ""},
        {{0, 0, -1}, -1, ""},
        // Children: the errors, then the warning; nothing beyond, nothing in other columns.
        {{0, 0, 0}, 0, "Stuff Error"},
        {{0, 0, 1}, 0, "CRC Error"},
        {{0, 0, 2}, 0, "Bit Rate Warning"},
        {{0, 0, 3}, 0, ""},
        {{0, 0, 1}, 3, ""},
        {{0, 0, 2}, 5, ""},
        {{0, 1, -1}, 2, ""},
        {{0, 1, -1}, 3, "0"},
        {{0, 1, -1}, 5, "800"},
        {{0, 1, -1}, 6, ""},
        {{0, 2, -1}, 5, "1A5"},
        {{0, 2, -1}, 6, ""},
        {{1, 0, -1}, 5, "Wakeup"},
        {{1, 1, -1}, 5, "Collision Avoidance Symbol (CAS)"},
        {{1, 1, -1}, 6, "ECU1"},
        // Rows without a frame.
        {{0, 3, -1}, 0, ""},
        {{0, 3, 0}, 0, ""},
        {{2, 0, -1}, 0, ""},
        {{-1, 0, -1}, 0, ""},
        {{0, (1 << 24) + 1, -1}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.row.Channel << "/" << c.row.Index << "/" << c.row.Child << " col " << c.column);
        EXPECT_EQ(Cell(c.row, c.column), c.text);
    }
}

TEST_F(CellTest, ImagesByChannelAndKind) {
    // Channels C and D, so every one of the four channels has a frame; the picture depends on the
    // channel and on whether the frame has errors or warnings.
    cqlmzyvWaveFormAnalysis* c = AddDecoder();
    cqlmzyvWaveFormAnalysis* d = AddDecoder();
    AddFrame(c, 1, 2)->AddWarning(1, 2, cqlmString(u"w"));
    AddFrame(d, 1, 2)->AddError(1, 2, cqlmString(u"e"));
    AddFrame(d, 3, 4);
    AddFrame(AddDecoder(), 1, 2); // a fifth channel has no picture
    const struct {
        EventNodeData row;
        int column, image;
    } cases[] = {
        {{0, 0, -1}, 0, 17}, {{0, 1, -1}, 0, 15}, {{0, 0, 2}, 0, 1},   {{0, 0, -1}, 1, -1},
        {{1, 0, -1}, 0, 16}, {{2, 0, -1}, 0, 25}, {{3, 0, -1}, 0, 23}, {{3, 1, -1}, 0, 21},
        {{0, 9, -1}, 0, -1}, {{4, 0, -1}, 0, -1}, {{9, 0, -1}, 0, -1},
    };
    for (const auto& k : cases)
        EXPECT_EQ(cqlmzyvEventCells::ImageIndex(*app, k.row, k.column), k.image)
            << k.row.Channel << "/" << k.row.Index << "/" << k.row.Child;
}

TEST_F(CellTest, ExportedListIsTheFilteredFramesWithTheirOwnFormats) {
    // One channel in use, yet the channel B row in the list is still exported.
    app->ChannelCount = 1;
    cqlmzyvEventRows rows;
    const EventNodeData list[] = {{0, 0, -1}, {0, 1, -1}, {0, 2, -1}, {1, 0, -1}};
    ASSERT_TRUE(rows.Assign(*app, list, 4));
    cqlmzyvEventFilter filter;
    filter.SetTexts(cqlmString(u"<Filter>"), cqlmString(u"Frame or Symbol"));
    cqlmString text;
    // Export keeps plain numbers instead of the list's times, IDs without database names or symbol
    // names, and empty counts where the list shows 0.
    cqlmzyvEventCells::FilteredEventListText(*app, rows, columns, filter, cqlmString(u","), text);
    EXPECT_EQ(Utf8(text), "TStart,TWidth,T-IFS,ErCnt,WrnCnt,ID,Node,Data\n"
                          "1500,250.25,12.5,2,1,1A5,ECU1,DE AD\n"
                          "2000,100,,,,800,,\n"
                          "3000,100,,,,1A5,,\n"
                          "10,10,,,,800,,\n");
    // The ID filter "1a5" matches ID 1A5 regardless of case, so only frames 0 and 2 remain.
    filter.SetTexts(cqlmString(u"1a5"), cqlmString(u"Frame or Symbol"));
    cqlmzyvEventCells::FilteredEventListText(*app, rows, columns, filter, cqlmString(u";"), text);
    EXPECT_EQ(Utf8(text), "TStart;TWidth;T-IFS;ErCnt;WrnCnt;ID;Node;Data\n"
                          "1500;250.25;12.5;2;1;1A5;ECU1;DE AD\n"
                          "3000;100;;;;1A5;;\n");
    // A child row and an unknown header export as empty text.
    EXPECT_EQ(Csv({0, 0, 0}, u"ErCnt"), "");
    EXPECT_EQ(Csv({0, 0, -1}, u"Nothing"), "");
}

TEST_F(CellTest, CentringSpans) {
    auto* f = can->Results.Item(0);
    f->IdStart = 1530;
    // The span is expected back in ascending order, 1505 to 1530.
    f->IdEnd = 1505; // given the wrong way round
    f->ErrorStart = 1600, f->ErrorEnd = 1610;
    const struct {
        EventNodeData row;
        const char16_t* header;
        bool ok;
        double a, b;
    } cases[] = {
        {{0, 0, -1}, u"TStart", true, 1500, 1750.25}, {{0, 0, -1}, u"T-IFS", true, 1487.5, 1500},
        {{0, 0, -1}, u"ErCnt", true, 1600, 1610},     {{0, 0, -1}, u"WrnCnt", true, 1700, 1740},
        {{0, 0, -1}, u"ID", true, 1505, 1530},        {{0, 0, -1}, u"Data", true, 1550, 1650},
        {{0, 1, -1}, u"T-IFS", true, 2000, 2100},     {{0, 1, -1}, u"ErCnt", true, 2000, 2100},
        {{0, 1, -1}, u"WrnCnt", true, 2000, 2100},    {{0, 1, -1}, u"Data", true, 2000, 2100},
        {{0, 0, 1}, u"ErCnt", false, 0, 0},           {{0, 7, -1}, u"ID", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(cqlmString(c.header)) + " " + std::to_string(c.row.Index));
        double a = -1, b = -1;
        ASSERT_EQ(cqlmzyvEventSpans::ColumnSpan(*app, c.row, cqlmString(c.header), a, b), c.ok);
        if (c.ok) {
            EXPECT_EQ(a, c.a);
            EXPECT_EQ(b, c.b);
        }
    }
    double a = 0, b = 0;
    EXPECT_FALSE(cqlmzyvEventSpans::FrameSpan(*app, {0, 0, 0}, a, b));
    cqlmzyvEventSpans::View v;
    // The view widens the 100-wide span by 15 on each side: minimum 100 - 15 = 85, span 130, and
    // the pointers sit at 15 and 115 as percentages of 130.
    ASSERT_TRUE(cqlmzyvEventSpans::CentreView(100, 200, v));
    EXPECT_DOUBLE_EQ(v.Minimum, 85);
    EXPECT_DOUBLE_EQ(v.Span, 130);
    EXPECT_DOUBLE_EQ(v.Pointer1, 15 * 100.0 / 130);
    EXPECT_DOUBLE_EQ(v.Pointer2, 115 * 100.0 / 130);
    // A zero in either argument refuses centring.
    EXPECT_FALSE(cqlmzyvEventSpans::CentreView(0, 200, v));
    EXPECT_FALSE(cqlmzyvEventSpans::CentreView(100, 0, v));
}

namespace {

// A decoder that declares the columns it is given.
class ColumnsDecoder : public cqlmzyvWaveFormAnalysis {
public:
    explicit ColumnsDecoder(std::vector<const char16_t*> names) : m_names(std::move(names)) {}
    // Clears before adding, so repeated calls never double the columns; each gets hint "long" and
    // width 33.
    void DefineColumns() override {
        Columns.DeleteAllObjects();
        for (const char16_t* n : m_names)
            AddColumn(u"long", n, 33);
    }

private:
    std::vector<const char16_t*> m_names;
};

std::vector<std::string> Headers(const cqlmzyvEventColumns& c) {
    std::vector<std::string> h;
    for (const auto& col : c.Columns)
        h.push_back(Utf8(col.Header));
    return h;
}

} // namespace

TEST(EventColumns, LaterDecodersAddOnlyNewHeaders) {
    cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis> decoders;
    decoders.AddItem(new ColumnsDecoder({u"ID", u"Data", u"Data"}));
    decoders.AddItem(new ColumnsDecoder({u"Data", u"ErCnt", u"Len"}));
    decoders.AddItem(new ColumnsDecoder({u"Len", u"CRC"}));
    cqlmzyvEventColumns c;
    c.Reset();
    c.AddDecoderColumns(decoders);
    // The first decoder's columns all follow the seven fixed ones, duplicates included; later
    // decoders add only headers not yet present, so "Data" and "ErCnt" are skipped and only "Len"
    // and "CRC" are new.
    EXPECT_EQ(Headers(c), (std::vector<std::string>{"TStart", "TWidth", "T-IFS", "ErCnt", "WrnCnt", "ID",
                                                    "Node", "ID", "Data", "Data", "Len", "CRC"}));
    EXPECT_EQ(c.Columns[7].Width, 33);
    EXPECT_EQ(Utf8(c.Columns[7].Hint), "long");
    EXPECT_EQ(Utf8(c.Columns[3].Hint), "Error Count for event");
}

TEST_F(EventListTest, ColumnBuildFromTheChannelAssignments) {
    // Each assignment takes the count before AddDecoder appends, so it names the configuration
    // just added.
    app->DecoderChA = app->Configurations.Count();
    app->AddDecoder(0, cqlmString(u"CAN for the test"));
    app->DecoderChB = app->Configurations.Count();
    app->AddDecoder(1, cqlmString(u"FlexRay for the test"));
    app->DecoderChC = app->DecoderChD = cqlmzyvMorvaneApp::CodeNoDecode;
    app->ChannelCount = 4;
    // A default event below 0 or past the kinds selects kind 0.
    const struct { int defaultEvent, selected; } cases[] = {{0, 0}, {3, 3}, {-1, 0}, {1000, 0}};
    for (const auto& k : cases) {
        app->DefaultEvent = k.defaultEvent;
        cqlmzyvEventColumns c;
        c.Build(*app);
        EXPECT_TRUE(app->ColumnDecoders.IsEmpty());
        const std::vector<std::string> h = Headers(c);
        EXPECT_EQ(std::count(h.begin(), h.end(), "Data"), 1);
        EXPECT_EQ(std::count(h.begin(), h.end(), "CRC"), 1);
        EXPECT_EQ(std::count(h.begin(), h.end(), "CycCount"), 1);
        // Kinds are "Frame or Symbol" followed by every header from T-IFS on, one fewer than the
        // columns since TStart and TWidth give the one kind.
        ASSERT_EQ(c.EventKinds.Count(), c.Count() - 1);
        EXPECT_EQ(Utf8(*c.EventKinds.Get(0)), "Frame or Symbol");
        EXPECT_EQ(Utf8(*c.EventKinds.Get(1)), "T-IFS");
        EXPECT_EQ(Utf8(*c.EventKinds.Get(c.EventKinds.Count() - 1)), h.back());
        EXPECT_EQ(c.SelectedEvent, k.selected) << k.defaultEvent;
    }
}

TEST_F(EventListTest, CursorModesOfTheCapturedChannels) {
    app->ChannelCount = 4;
    for (int k = 0; k < 4; ++k)
        app->Traces.Item(k)->InUse = k == 2;
    std::vector<cqlmzyvCursorModeList::Item> items;
    // Returns the requested position when it is within the six items, 0 otherwise; channel C's
    // codes carry 2 above bit 16.
    EXPECT_EQ(cqlmzyvCursorModeList::FillCursorModeList(*app, 5, items), 5);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& i : items)
        got.emplace_back(Utf8(i.Text), i.Code);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"Delta Time", 0},
                                                             {"Delta Volts", 1},
                                                             {"Frequency", 2},
                                                             {"Delta Bits ChC", 0x20003},
                                                             {"Volts ChC", 0x20004},
                                                             {"Bus Use ChC", 0x20005}}));
    EXPECT_EQ(cqlmzyvCursorModeList::FillCursorModeList(*app, 6, items), 0);
    EXPECT_EQ(cqlmzyvCursorModeList::FillCursorModeList(*app, -1, items), 0);
    // Channel C lies beyond two channels, so only the three general modes remain.
    app->ChannelCount = 2; // C is beyond the channels in use
    cqlmzyvCursorModeList::FillCursorModeList(*app, 0, items);
    EXPECT_EQ(items.size(), 3u);
}

TEST_F(EventListTest, ScalarsGroupedByChannelOnlyWithSeveralChannels) {
    for (int k = 0; k < 3; ++k) {
        cqlmzyvWaveFormAnalysis* d = AddDecoder();
        // Channel B gets only BusUtilization, so its group below counts one scalar.
        if (k != 1) // channel B has no scalars: no group
            d->AddScalar(u"FrameCount", cqlmString(std::to_string(k + 1).c_str()));
        AddFrame(d, 1, 2);
        d->AddScalar(u"BusUtilization", cqlmString(u"5 %"));
    }
    cqlmzyvScalarRows s;
    app->ChannelCount = 1;
    s.Build(*app);
    EXPECT_FALSE(s.Grouped);
    // With one channel the two scalars of A are top rows with no group rows.
    ASSERT_EQ(s.TopCount(), 2);
    EXPECT_EQ(Utf8(*s.ScalarPrefixes.Get(1)), "A");
    cqlmString text;
    s.CellText(s.TopRow(1), 0, cqlmString(u"group"), text);
    EXPECT_EQ(Utf8(text), "BusUtilization");
    s.CellText(s.TopRow(1), 1, cqlmString(u"group"), text);
    EXPECT_EQ(Utf8(text), "5 %");

    app->ChannelCount = 3;
    app->Traces.Item(2)->InUse = false;
    s.Build(*app);
    ASSERT_TRUE(s.Grouped);
    ASSERT_EQ(s.TopCount(), 2);
    // Group rows carry negative indices, -1 for A and -2 for B; channel C has no group because its
    // trace is not in use.
    EXPECT_EQ(s.TopRow(0).Index, -1);
    EXPECT_EQ(s.TopRow(1).Index, -2);
    EXPECT_EQ(s.Groups[1].Count, 1);
    EXPECT_EQ(Utf8(*s.ScalarPrefixes.Get(2)), "B");
    // A group row shows the given group text in column 0 and nothing in column 1.
    s.CellText(s.TopRow(1), 0, cqlmString(u"SW CAN"), text);
    EXPECT_EQ(Utf8(text), "SW CAN");
    s.CellText(s.TopRow(1), 1, cqlmString(u"SW CAN"), text);
    EXPECT_EQ(Utf8(text), "");
    s.CellText(s.ChildRow(0, 1), 0, cqlmString(), text);
    EXPECT_EQ(Utf8(text), "BusUtilization");
    const int images[] = {4, 5, 25, 26};
    // Group rows of the four channels have their own pictures in column 0, and nothing in any
    // other column or on non-group rows.
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(cqlmzyvScalarRows::ImageIndex({0, -(g + 1), -1}, 0), images[g]);
    EXPECT_EQ(cqlmzyvScalarRows::ImageIndex({0, -1, -1}, 1), -1);
    EXPECT_EQ(cqlmzyvScalarRows::ImageIndex({0, 0, -1}, 0), -1);
}
