/*
 * Checks how the event filter turns a filter text and a column kind into terms, which frames those
 * terms pass, and how it steps through a row list to the next passing row. FilterTest builds seven
 * frames on one decoder. Its Matching helper parses a text and collects the frame indexes that
 * pass, or every index when the parse reports no filter in force. Separate cases cover parsing
 * only after SetTexts, checking every channel's decoder, and judging rows that have no frame or
 * are children. NavigationTest builds frame rows with error children and drives FindMatchingEvent
 * from a chosen position in either direction, expecting it to wrap at the ends.
 */
#include <set>

#include "EventListFixture.h"
#include "cqlmzyvEventFilter.h"
#include "cqlmzyvEventRows.h"

namespace {

// Seven frames on channel A covering the filter's columns; frame 5 names a
// database record beyond the database.
class FilterTest : public EventListTest {
protected:
    // Frames by index: 0 has id 0x7DF; 1 has id 2, one error and a gap of 150; 2 has id 3 and a
    // gap of 50; 3 has id 0x10, two errors, database record 0 and a gap of 120; 4 has id 0x1F, one
    // warning, record 1 and a gap of 12; 5 has id 0x1A5, record 5 and a gap of 0.5; 6 has id 0x21
    // and a Data sub-item with value 7 and text "01 02". The database holds only two records.
    void SetUp() override {
        EventListTest::SetUp();
        app->ChannelCount = 1;
        d = AddDecoder();
        d->Database = AddDatabase({{u"EngineData", u"ABS_Module"}, {u"Brakes", u"Body"}});
        AddFrame(d, 100, 200, 0x7DF);
        auto* r1 = AddFrame(d, 300, 400, 0x2);
        r1->AddError(300, 310, cqlmString(u"Stuff Error"));
        SetGap(r1, 150);
        SetGap(AddFrame(d, 450, 500, 0x3), 50);
        auto* r3 = AddFrame(d, 620, 700, 0x10);
        r3->AddError(620, 630, cqlmString(u"CRC Error"));
        r3->AddError(640, 650, cqlmString(u"Form Error"));
        r3->DatabaseIndex = 0;
        SetGap(r3, 120);
        auto* r4 = AddFrame(d, 712, 800, 0x1F);
        r4->AddWarning(790, 800, cqlmString(u"Ack Warning"));
        r4->DatabaseIndex = 1;
        SetGap(r4, 12);
        auto* r5 = AddFrame(d, 800.5, 900, 0x1A5);
        r5->DatabaseIndex = 5;
        SetGap(r5, 0.5);
        auto* r6 = AddFrame(d, 1000, 1100, 0x21);
        r6->AddSubItem(u"Data", 1010, 1090, 7, cqlmString(u"01 02"));
    }

    // The frames passing the filter, or every frame when it parses to none.
    std::set<int> Matching(const char16_t* kind, const char16_t* text, bool& inForce) {
        // A false return means the text holds no filter, so the loop below skips
        // EventMatchesFilter and keeps every frame.
        inForce = filter.ParseEventFilter(cqlmString(text), cqlmString(kind));
        std::set<int> rows;
        for (int i = 0; i < d->Results.Count(); ++i) {
            if (!inForce || filter.EventMatchesFilter(*app, *d->Results.Item(i), 0))
                rows.insert(i);
        }
        return rows;
    }

    cqlmzyvWaveFormAnalysis* d = nullptr;
    cqlmzyvEventFilter filter;
};

} // namespace

// Terms joined by a comma must all pass. For example, "> 3,ERCNT > 0" passes frames with an id
// above 3 (0, 3, 4, 5, 6) and frames with errors (1, 3), leaving only {3}. A bare word is matched
// as text against the hex id or the record name, ignoring case. So "1,T-IFS 12" keeps the ids
// containing "1" (3, 4, 5, 6) whose gap text contains "12" (120 and 12), giving {3, 4}.
TEST_F(FilterTest, TermsSelectTheFramesTheyDescribe) {
    const std::set<int> all = {0, 1, 2, 3, 4, 5, 6};
    const struct {
        const char16_t* kind;
        const char16_t* text;
        bool inForce;
        std::set<int> rows;
    } cases[] = {
        {u"Frame or Symbol", u"<FILTER>", false, all},
        {u"Frame or Symbol", u"   <filter>  ", false, all},
        {u"Frame or Symbol", u"", false, all},
        {u"Frame or Symbol", u"= $7DF", true, {0}},
        {u"Frame or Symbol", u"7df", true, {0}},
        {u"Frame or Symbol", u"> 3,ERCNT > 0", true, {3}},
        // The blank after the comma gives the second term an empty column name.
        {u"Frame or Symbol", u"> 3, ERCNT > 0", true, {}},
        {u"Frame or Symbol", u">=5", true, all},
        {u"Frame or Symbol", u"{} 2-3", true, {1, 2}},
        {u"Frame or Symbol", u"{} $10-$1F", true, {3, 4}},
        // A range of one number matches that number.
        {u"Frame or Symbol", u"{} 33", true, {6}},
        {u"ErCnt", u"> 0", true, {1, 3}},
        {u"WrnCnt", u"= 1", true, {4}},
        {u"Node", u"= 5", true, {}},
        // Frame 5's record lies beyond the database: no node, no name.
        {u"Node", u"abs", true, {3}},
        {u"Frame or Symbol", u"engine", true, {3}},
        {u"Frame or Symbol", u"1a5", true, {5}},
        {u"Frame or Symbol", u"1,T-IFS > 100", true, {3}},
        {u"Frame or Symbol", u"1,T-IFS 12", true, {3, 4}},
        {u"T-IFS", u"< 100", true, {2, 4, 5}},
        // Decoder columns: the sub-item's text for patterns, its value for numbers, name case ignored.
        {u"Data", u"01*", true, {6}},
        {u"Frame or Symbol", u"21,DATA = 7", true, {6}},
        {u"Frame or Symbol", u"21,NoSuchColumn >= 0", true, {}},
    };
    // Each case starts from a fresh parse, so no case depends on the terms left by the one before
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(cqlmString(c.kind)) + " / " + Utf8(cqlmString(c.text)));
        bool inForce = false;
        EXPECT_EQ(Matching(c.kind, c.text, inForce), c.rows);
        EXPECT_EQ(inForce, c.inForce);
    }
}

// Four terms come from four comma-separated parts, in the order they appear. The range "$10-$1F"
// is stored as the decimal bounds 16 and 31, and the Data term keeps its pattern as typed but its
// column name in upper case.
TEST_F(FilterTest, ParsedTermsAndANoFilterParseThatKeepsThem) {
    ASSERT_TRUE(filter.ParseEventFilter(cqlmString(u"{} $10-$1F,ERCNT >= 2,Data x?y,Node <=4"),
                                        cqlmString(u"Frame or Symbol")));
    ASSERT_EQ(filter.TermCount(), 4);
    const int ops[] = {6, 4, 0, 5};
    const int columns[] = {3, 1, 5, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(filter.FilterOperators.data[i], ops[i]) << i;
        EXPECT_EQ(filter.FilterColumns.data[i], columns[i]) << i;
    }
    // FilterHigh is checked only for the range term, and FilterLow for the range and ERCNT terms.
    EXPECT_EQ(filter.FilterLow.data[0], 16);
    EXPECT_EQ(filter.FilterHigh.data[0], 31);
    EXPECT_EQ(filter.FilterLow.data[1], 2);
    EXPECT_EQ(Utf8(filter.FilterPatterns.data[2]), "x?y");
    EXPECT_EQ(Utf8(filter.FilterColumnNames.data[2]), "DATA");
    // A text without a filter leaves the last terms in place.
    EXPECT_FALSE(filter.ParseEventFilter(cqlmString(u"<Filter>"), cqlmString(u"ID")));
    EXPECT_EQ(filter.TermCount(), 4);
}

// SetTexts only stores the texts. InForceForPaint parses them and clears FilterReparse, so a later
// paint with the same texts does not parse again.
TEST_F(FilterTest, PaintParsesOnlyAfterTheTextsChange) {
    filter.SetTexts(cqlmString(u"= $7DF"), cqlmString(u"Frame or Symbol"));
    EXPECT_TRUE(filter.InForceForPaint());
    EXPECT_FALSE(filter.FilterReparse);
    filter.SetTexts(cqlmString(u"<Filter>"), cqlmString(u"Frame or Symbol"));
    EXPECT_FALSE(filter.InForceForPaint());
}

// Channel B holds a scalar with id 0x555 and a frame with id 0x444. "= $555" finds nothing because
// the scalar is not a frame. "= 1" finds nothing because no frame on either channel has id 1.
TEST_F(FilterTest, AnyEventMatchesLooksAtFramesOfEveryChannel) {
    cqlmzyvWaveFormAnalysis* b = AddDecoder();
    cqlmzyvWaveFormAnalysisResult* scalar = b->AddScalar(u"FrameCount", cqlmString(u"1"));
    scalar->MessageId = 0x555; // not a frame: never matched
    AddFrame(b, 50, 60, 0x444);
    const struct {
        const char16_t* text;
        bool any;
    } cases[] = {
        {u"<Filter>", true}, {u"= $444", true}, {u"= $555", false}, {u"= $7DF", true}, {u"= 1", false}};
    for (const auto& c : cases) {
        filter.SetTexts(cqlmString(c.text), cqlmString(u"Frame or Symbol"));
        EXPECT_EQ(filter.AnyEventMatchesFilter(*app), c.any) << Utf8(cqlmString(c.text));
    }
    // With no decoders left, the check reports a match, just as it does when no filter is in
    // force.
    app->ChannelDecoders.DeleteAllObjects();
    EXPECT_TRUE(filter.AnyEventMatchesFilter(*app));
}

// Nodes are {Channel, Index, Child} under the filter "ErCnt > 0". Frame 1 has one error and
// passes, and its child passes along with it. Frame 0 has no errors and fails. An index beyond the
// results (99) and a channel without a decoder (7) name no frame, so they pass.
TEST_F(FilterTest, NodesWithoutAFramePassAndChildrenGoByTheirFrame) {
    ASSERT_TRUE(filter.ParseEventFilter(cqlmString(u"> 0"), cqlmString(u"ErCnt")));
    const struct {
        EventNodeData node;
        bool passes;
    } cases[] = {
        {{0, 1, -1}, true}, {{0, 1, 0}, true}, {{0, 0, -1}, false}, {{0, 99, -1}, true}, {{7, 0, -1}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter.NodePassesFilter(*app, c.node), c.passes) << c.node.Channel << "/" << c.node.Index;
}

namespace {

// Navigation over hand-made rows: frame i has children[i] error texts.
class NavigationTest : public EventListTest {
protected:
    // Frame i runs from 10(i+1) to 10(i+1)+5, has id ids[i] and has children[i] errors. Only the
    // frame rows are put in the list, and the errors become their children.
    void Make(std::vector<int> children, std::vector<int> ids) {
        app->ChannelCount = 1;
        cqlmzyvWaveFormAnalysis* d = AddDecoder();
        std::vector<EventNodeData> list;
        for (size_t i = 0; i < children.size(); ++i) {
            auto* r = AddFrame(d, 10.0 * (i + 1), 10.0 * (i + 1) + 5, ids[i]);
            for (int e = 0; e < children[i]; ++e)
                r->AddError(r->StartTime, r->EndTime, cqlmString(u"Error"));
            list.push_back({0, static_cast<int>(i), -1});
        }
        ASSERT_TRUE(rows.Assign(*app, list.data(), static_cast<int>(list.size())));
    }
    // Starting `to` at {-7, -7} shows whether the search wrote a result. Focus is expected only
    // when the search started from a selected row.
    cqlmzyvEventPosition Step(cqlmzyvEventPosition from, bool backwards, const char16_t* text = u"<Filter>") {
        filter.SetTexts(cqlmString(text), cqlmString(u"Frame or Symbol"));
        cqlmzyvEventPosition to{-7, -7};
        bool focus = false;
        EXPECT_TRUE(filter.FindMatchingEvent(*app, rows, from, backwards, to, focus));
        EXPECT_EQ(focus, from.Row >= 0);
        return to;
    }
    cqlmzyvEventRows rows;
    cqlmzyvEventFilter filter;
};

using P = cqlmzyvEventPosition;

} // namespace

// Ids {1, 2, 3, 2} make "= 2" pass rows 1 and 3 only. The four frame rows plus frame 1's two error
// children give six nodes.
TEST_F(NavigationTest, StepsWrapAndSkipFailingRows) {
    Make({0, 2, 0, 0}, {1, 2, 3, 2});
    EXPECT_EQ(rows.NodeCount(), 6);
    const struct {
        P from;
        bool backwards;
        const char16_t* filter;
        P to;
    } cases[] = {
        {{0, -1}, false, u"<Filter>", {1, -1}},
        {{3, -1}, false, u"<Filter>", {0, -1}},  // last row: wraps to the first
        {{0, -1}, true, u"<Filter>", {3, -1}},   // first row backwards: the last
        {{-1, -1}, false, u"<Filter>", {0, -1}}, // nothing selected: the first, not focused
        {{-1, -1}, true, u"= 2", {0, -1}},
        {{0, -1}, false, u"= 2", {1, -1}},
        {{1, -1}, false, u"= 2", {3, -1}},
        {{3, -1}, false, u"= 2", {1, -1}},
        {{1, -1}, true, u"= 2", {3, -1}},
        // From a child: its siblings, then the first (last) frame row.
        {{1, 0}, false, u"<Filter>", {1, 1}},
        {{1, 1}, false, u"<Filter>", {0, -1}},
        {{1, 0}, true, u"<Filter>", {3, -1}},
        {{1, 1}, true, u"<Filter>", {1, 0}},
        {{1, 0}, false, u"= 3", {2, -1}},
        // No row passes: six steps (the node count) from row 0 reach row 6 mod 4.
        {{0, -1}, false, u"= 99", {2, -1}},
        {{0, -1}, true, u"= 99", {2, -1}},
    };
    // Every case sets its own filter text through Step, so the order of the cases does not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.Row << "," << c.from.Child << (c.backwards ? " back " : " ")
                                        << Utf8(cqlmString(c.filter)));
        const P to = Step(c.from, c.backwards, c.filter);
        EXPECT_EQ(to.Row, c.to.Row);
        EXPECT_EQ(to.Child, c.to.Child);
    }
}

// A list of one row returns that same row forward, and also backward when nothing passes "= 9".
TEST_F(NavigationTest, OneRowStaysAndAnEmptyListGivesNothing) {
    Make({0}, {5});
    EXPECT_EQ(Step({0, -1}, false), (P{0, -1}));
    EXPECT_EQ(Step({0, -1}, true, u"= 9"), (P{0, -1}));
    // Make adds a new decoder and assigns an empty list. With no rows, FindMatchingEvent returns
    // false both with and without a starting row.
    Make({}, {});
    P to;
    bool focus = true;
    EXPECT_FALSE(filter.FindMatchingEvent(*app, rows, P{-1, -1}, false, to, focus));
    EXPECT_FALSE(filter.FindMatchingEvent(*app, rows, P{0, -1}, true, to, focus));
}
