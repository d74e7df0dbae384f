/*
 * Checks the event rows model from the sort of time-stamped points up to a full CAN decode.
 * SortDataPoints is tested on large and degenerate inputs for order and for keeping every record.
 * Build is tested for merging the frames of the in-use channels by start time. FollowRow is
 * compared, over random rows, with a simple reference walk. The last case decodes generated CAN
 * frames against a small message-name database, then checks cell texts, filter results and the
 * filtered text export.
 */
#include <algorithm>
#include <fstream>
#include <random>

// First: its helpers must not see the fixture's Utf8.
#include "decoders/can/test_can_support.h"

#include "EventListFixture.h"
#include "classDataPoint.h"
#include "cqlmzyvEventCells.h"
#include "cqlmzyvEventColumns.h"
#include "cqlmzyvEventFilter.h"
#include "cqlmzyvEventRows.h"

namespace {

// Collects each point's StartTime in order, so a sorted result can be compared with a plain list
// of times.
std::vector<double> Times(const std::vector<classDataPoint>& v) {
    std::vector<double> t;
    for (const auto& p : v)
        t.push_back(p.StartTime);
    return t;
}

// Sorts and checks the order and that every record is still there once.
void ExpectSorted(std::vector<classDataPoint> v) {
    // Each (Channel, Index) pair identifies a record. Comparing the sorted multiset before and
    // after the sort shows that nothing was lost or duplicated.
    std::vector<std::pair<int, int>> before;
    for (const auto& p : v)
        before.emplace_back(p.Channel, p.Index);
    // The bounds are inclusive, so the last index is size - 1.
    SortDataPoints(v.data(), 0, static_cast<int>(v.size()) - 1);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const classDataPoint& a, const classDataPoint& b) {
        return a.StartTime < b.StartTime;
    }));
    std::vector<std::pair<int, int>> after;
    for (const auto& p : v)
        after.emplace_back(p.Channel, p.Index);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

} // namespace

// Fixed seeds make every run see the same inputs.
TEST(SortDataPoints, OrdersEveryShapeOfInput) {
    std::mt19937 random(7);
    std::vector<classDataPoint> v;
    // Few distinct times, many repeats.
    for (int i = 0; i < 5000; ++i)
        v.push_back({static_cast<double>(random() % 7), static_cast<int>(i % 4), i});
    ExpectSorted(v);
    // Four channels' frames one after the other, each run in time order: the
    // list a multi-channel load sorts. Large enough that a quadratic sort
    // would not finish.
    v.clear();
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 150000; ++i)
            v.push_back({i * 10.0 + c, c, i});
    }
    ExpectSorted(v);
    // All equal, descending, tiny.
    ExpectSorted(std::vector<classDataPoint>(200000, {5.0, 0, 0}));
    v.clear();
    for (int i = 0; i < 100000; ++i)
        v.push_back({-i * 1.0, 0, i});
    ExpectSorted(v);
    // Two points out of order and a single point are the smallest inputs the sort is given.
    ExpectSorted({{2, 0, 0}, {1, 1, 0}});
    ExpectSorted({{1, 0, 0}});
    // Equal times from two channels: both kept.
    std::vector<classDataPoint> two = {{30, 0, 0}, {50, 0, 1}, {30, 1, 0}, {10, 1, 1}};
    // Two points share time 30 but differ in channel. Both must survive, and their relative order
    // is left open.
    SortDataPoints(two.data(), 0, 3);
    EXPECT_EQ(Times(two), (std::vector<double>{10, 30, 30, 50}));
    EXPECT_NE(two[1].Channel, two[2].Channel);
}

// Channel A has frames 0 [10,20] with an error and 2 [40,50] with a warning; index 1 is a scalar.
// Channel B has frame 0 [40,45] and frame 1 [5,8]. Channel C is not in use, so its frame at 1 is
// left out. That gives rows ordered (1,1) at 5, (0,0) at 10, then the two frames at 40. The six
// nodes are the four rows plus one error child and one warning child.
TEST_F(EventListTest, RowBuildMergesTheCapturedChannelsByTime) {
    app->ChannelCount = 3;
    cqlmzyvWaveFormAnalysis* a = AddDecoder();
    cqlmzyvWaveFormAnalysis* b = AddDecoder();
    cqlmzyvWaveFormAnalysis* c = AddDecoder();
    AddFrame(a, 10, 20)->AddError(10, 11, cqlmString(u"e"));
    a->AddScalar(u"FrameCount", cqlmString(u"2")); // not a frame row
    AddFrame(a, 40, 50)->AddWarning(40, 41, cqlmString(u"w"));
    AddFrame(b, 40, 45);
    AddFrame(b, 5, 8); // out of order within its decoder: the sort puts it first
    AddFrame(c, 1, 2);
    app->Traces.Item(2)->InUse = false; // channel C is not listed
    cqlmzyvEventRows rows;
    ASSERT_TRUE(rows.Build(*app));
    ASSERT_EQ(rows.Count(), 4);
    EXPECT_EQ(rows.NodeCount(), 6);
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < rows.Count(); ++i) {
        order.emplace_back(rows.Row(i).Channel, rows.Row(i).Index);
        // Build lists only frame rows, never children.
        EXPECT_EQ(rows.Row(i).Child, -1);
    }
    EXPECT_EQ(order[0], std::make_pair(1, 1));
    EXPECT_EQ(order[1], std::make_pair(0, 0));
    // The two frames at 40 come in either order.
    EXPECT_TRUE((order[2] == std::make_pair(0, 2) && order[3] == std::make_pair(1, 0)) ||
                (order[3] == std::make_pair(0, 2) && order[2] == std::make_pair(1, 0)));

    // One channel: decoder order, no sort.
    app->ChannelCount = 1;
    // With one channel only decoder A is read. Its rows are result indexes 0 and 2 because the
    // scalar at 1 is skipped.
    ASSERT_TRUE(rows.Build(*app));
    ASSERT_EQ(rows.Count(), 2);
    EXPECT_EQ(rows.Row(0).Index, 0);
    EXPECT_EQ(rows.Row(1).Index, 2);

    // An empty decoder list still builds successfully, with zero rows.
    app->ChannelDecoders.DeleteAllObjects();
    ASSERT_TRUE(rows.Build(*app));
    EXPECT_EQ(rows.Count(), 0);
}

namespace {

// The walk the list follows the chart with, row by row.
int WalkedRow(const cqlmzyvMorvaneApp& app, const cqlmzyvEventRows& rows, double t) {
    // The walk returns the last frame row before the first frame whose EndTime reaches t, skipping
    // rows without a frame. With frames ending at 20 and 50, t = 30 gives row 0 and t = 10 gives
    // -1. A t past every end also gives -1.
    int previous = -1;
    for (int i = 0; i < rows.Count(); ++i) {
        const cqlmzyvWaveFormAnalysisResult* r = rows.Row(i).Frame(app);
        if (r == nullptr)
            continue;
        if (t <= r->EndTime)
            return previous;
        previous = i;
    }
    return -1;
}

} // namespace

// Each round makes 1 to 60 frames spread at random over two channels. Some frames overlap, and
// rows are inserted for channel 5, which has no decoder, and for result index 1000, which does not
// exist.
TEST_F(EventListTest, FollowingTheChartFocusesTheRowTheWalkWould) {
    std::mt19937 random(11);
    app->ChannelCount = 2;
    cqlmzyvWaveFormAnalysis* a = AddDecoder();
    cqlmzyvWaveFormAnalysis* b = AddDecoder();
    for (int round = 0; round < 20; ++round) {
        a->Results.DeleteAllObjects();
        b->Results.DeleteAllObjects();
        std::vector<EventNodeData> list;
        // Probing every 0.5 from -5 to 60 past the last start covers the times before, inside and
        // after every frame.
        const int n = 1 + static_cast<int>(random() % 60);
        double t = 0;
        for (int i = 0; i < n; ++i) {
            t += random() % 20;
            cqlmzyvWaveFormAnalysis* d = random() % 2 ? a : b;
            // Overlapping frames and rows without a frame as well.
            AddFrame(d, t, t + random() % 50);
            const int kind = static_cast<int>(random() % 8);
            if (kind == 0)
                list.push_back({5, 0, -1});
            else if (kind == 1)
                list.push_back({0, 1000, -1});
            list.push_back({d == a ? 0 : 1, d->Results.Count() - 1, -1});
        }
        cqlmzyvEventRows rows;
        ASSERT_TRUE(rows.Assign(*app, list.data(), static_cast<int>(list.size())));
        for (double probe = -5; probe < t + 60; probe += 0.5)
            ASSERT_EQ(rows.FollowRow(*app, probe), WalkedRow(*app, rows, probe))
                << "round " << round << " t " << probe;
    }
    // The first frame ends after the chart's edge: the focus stays.
    cqlmzyvEventRows rows;
    // A single frame that has not ended by a time of -1e9 leaves FollowRow at -1.
    const EventNodeData first[] = {{0, 0, -1}};
    ASSERT_TRUE(rows.Assign(*app, first, 1));
    EXPECT_EQ(rows.FollowRow(*app, -1e9), -1);
}

// Three generated CAN frames decoded on channel A with a message-name
// database naming one of them.
TEST_F(EventListTest, DecodedCANFramesListFilterAndExport) {
    // The database has a header of Id, Mask, Name and Node, and one record naming 0x1A5 as
    // EngineData on node ABS.
    std::ofstream(folder / "names.mrdb") << "Id,Mask,Name,Node\r\n1A5,7FF,EngineData,ABS\r\n";
    cantest::Trace trace;
    double bitRate = 0;
    // Each message carries the data bytes {byte, 0x01}, with 600 idle units after it. The scale
    // and bit rate kept afterwards are those of the last generated message.
    for (auto [id, byte] : {std::pair{0x7DFu, 0x02}, {0x123u, 0x05}, {0x1A5u, 0x1A}}) {
        const auto g = cantest::Generate(cantest::Message(id, {static_cast<uint8_t>(byte), 0x01}));
        trace.Append(*g);
        trace.voltsPerCount = g->Scale;
        trace.Idle(600);
        bitRate = g->Message.BitRate;
    }
    cqlmzyvWaveForm& a = *app->Traces.Item(0);
    trace.LoadInto(a);
    cqlmzyvMorvaneDecoderTemplate* c = app->AddDecoder(0, cqlmString(u"Generated"));
    c->EnableAutoBaudRate = false;
    c->BaudRate = bitRate;
    // Thresholds and rearm levels are set by hand, with auto baud rate off, so the decoder uses
    // the generator's bit rate.
    c->ThresholdHigh = c->ThresholdLow = 3.0;
    c->RearmA = 3.3;
    c->RearmB = 2.7;
    c->EnableManualThreshold = true;
    c->BasicDatabasePath = u"names.mrdb";
    // Channel A is pointed at the configuration just added, which is the last one.
    app->DecoderChA = app->Configurations.Count() - 1;
    app->ChannelCount = 1;
    app->ApplyChannelMath();
    ASSERT_TRUE(app->CreateChannelAnalyses(false));
    app->ChannelDecoders.Item(0)->Decode(&a);

    cqlmzyvEventRows rows;
    ASSERT_TRUE(rows.Build(*app));
    ASSERT_EQ(rows.Count(), 3);
    cqlmzyvEventColumns columns;
    columns.Build(*app);
    // The Data column comes from the decoder and its index is greater than 6.
    const int data = columns.Find(cqlmString(u"Data"));
    ASSERT_GT(data, 6);
    const char* ids[] = {"7DF", "123", "EngineData (1A5)"};
    const char* payloads[] = {"02 01 ", "05 01 ", "1A 01 "};
    for (int i = 0; i < 3; ++i) {
        cqlmString text;
        // Column 5 shows the hex id, or "Name (id)" when the database names the frame. Column 3
        // shows "0" for frames without errors. Payload text ends with a space after each byte.
        cqlmzyvEventCells::CellText(*app, columns, rows.Row(i), 5, text);
        EXPECT_EQ(Utf8(text), ids[i]);
        cqlmzyvEventCells::CellText(*app, columns, rows.Row(i), 3, text);
        EXPECT_EQ(Utf8(text), "0");
        cqlmzyvEventCells::CellText(*app, columns, rows.Row(i), data, text);
        EXPECT_EQ(Utf8(text), payloads[i]);
    }

    cqlmzyvEventFilter filter;
    const struct {
        const char16_t* kind;
        const char16_t* text;
        std::vector<int> rows;
    } cases[] = {
        {u"Frame or Symbol", u"= $7DF", {0}},
        {u"Node", u"abs", {2}},
        {u"Frame or Symbol", u"engine", {2}},
        {u"Data", u"05*", {1}},
        {u"Frame or Symbol", u"< $200,DATA 01", {1, 2}},
        {u"Frame or Symbol", u"<Filter>", {0, 1, 2}},
    };
    for (const auto& k : cases) {
        filter.SetTexts(cqlmString(k.text), cqlmString(k.kind));
        // ParseCurrent parses the texts stored by SetTexts.
        const bool inForce = filter.ParseCurrent();
        std::vector<int> passing;
        for (int i = 0; i < rows.Count(); ++i) {
            if (!inForce || filter.NodePassesFilter(*app, rows.Row(i)))
                passing.push_back(i);
        }
        EXPECT_EQ(passing, k.rows) << Utf8(cqlmString(k.text));
    }

    filter.SetTexts(cqlmString(u"abs"), cqlmString(u"Node"));
    cqlmString exported;
    // The export covers only rows that pass the Node "abs" filter and uses "," between fields. It
    // has exactly two line breaks, and the line after the first holds frame 0x1A5 with its bare id
    // and its node ABS.
    cqlmzyvEventCells::FilteredEventListText(*app, rows, columns, filter, cqlmString(u","), exported);
    const std::string text = Utf8(exported);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const std::string line = text.substr(text.find('\n') + 1);
    EXPECT_NE(line.find(",,,1A5,ABS,"), std::string::npos) << line;
}
