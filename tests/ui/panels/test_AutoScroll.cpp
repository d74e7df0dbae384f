/*
 * Checks the auto-scroll panel: the scroll type list, the timer check box, timed scrolling by bit
 * times or by events, wheel zoom and pan on an overview widget, and a knob device read through a
 * shared library. The fixture builds a cqlmzyvAutoScroll on a panel over the dialog test host,
 * whose view, pointers and counters the tests set and read back. Each timer or knob tick is driven
 * by calling the timer slot directly. KnobTest loads the device library twice: once by dlopen to
 * reach its state setter, and once through the app's knob loader.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QWheelEvent>
#include <array>
#include <dlfcn.h>

#include "DialogTestSupport.h"
#include "TypedFields.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvAutoScroll.h"

using namespace dialog_test;

namespace {

class AutoScrollTest : public DialogTest {
protected:
    // The scroll is built on the panel and destroyed before it in TearDown, in the reverse order
    // of creation.
    void SetUp() override {
        DialogTest::SetUp();
        panel = std::make_unique<QWidget>();
        scroll = std::make_unique<cqlmzyvAutoScroll>(*host, panel.get());
    }
    void TearDown() override {
        scroll.reset();
        panel.reset();
        DialogTest::TearDown();
    }

    // A decoded CAN frame at 500 kbit/s (bit time 2 us) on channel A.
    void LoadFrame() {
        // One CAN frame with the ack bit filled is rendered and loaded into trace A's ring buffer.
        // Processing the waveform must then yield exactly that one frame, with a bit time of 2.
        cqlmwaveGenerateCANWaveform generator;
        generator.Message.FillAckBit = 1;
        generator.BuildFrameBits();
        ASSERT_TRUE(generator.RenderSamples());
        cqlmzyvMorvaneApp& app = *host->app;
        ASSERT_TRUE(app.Traces.Item(0)->LoadFromRingBuffer(generator.Samples.data, 0, generator.SampleCount,
                                                           generator.SampleCount, generator.SampleInterval,
                                                           generator.Scale));
        app.ChannelCount = 1;
        app.DecoderChA = 2; // "DWCAN (h)": manual 3 V threshold, 500 kbit/s
        host->LoadAndProcessWaveform(u"", 0, false, true);
        ASSERT_EQ(host->Frames(0).size(), 1u);
        ASSERT_DOUBLE_EQ(app.ChannelDecoders.Item(0)->BitTime, 2.0);
    }
    // Selects the scroll type, then types the rate into the editable rate box's line edit as a
    // user would.
    void Choose(int item, const char* rate) {
        scroll->lstBits->setCurrentIndex(item);
        typedfields::TypeAndFinish(scroll->lstAutoScrollRate->lineEdit(), rate, false);
    }
    // Sends a vertical wheel turn of `delta` at (5, 5) straight to the target, so the handler runs
    // before the call returns.
    void Wheel(int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&target, &event);
    }

    std::unique_ptr<QWidget> panel;
    std::unique_ptr<cqlmzyvAutoScroll> scroll;
    QWidget target;
};

} // namespace

// There is one item per channel, labelled with the channel and the host list's decoder text, plus
// a final "Event" item. Refilling the list keeps the chosen index 3.
TEST_F(AutoScrollTest, TypeListNamesEachChannelsDecoderAndKeepsTheChoice) {
    const char* names[] = {"DWCAN", "LIN", "UART", "I2C SDA"};
    for (int k = 0; k < 4; ++k)
        host->lists[k]->addItem(names[k]);
    scroll->lstBits->setCurrentIndex(3);
    scroll->FillAutoScrollTypeList();
    ASSERT_EQ(scroll->lstBits->count(), 5);
    EXPECT_EQ(scroll->lstBits->itemText(0), "CHA BPS (DWCAN)");
    EXPECT_EQ(scroll->lstBits->itemText(1), "CHB BPS (LIN)");
    EXPECT_EQ(scroll->lstBits->itemText(3), "CHD BPS (I2C SDA)");
    EXPECT_EQ(scroll->lstBits->itemText(4), "Event");
    EXPECT_EQ(scroll->lstBits->currentIndex(), 3);
}

// Checking the box starts a 100 ms timer and resets AutoScrollCounter to 0, and unchecking it
// stops the timer.
TEST_F(AutoScrollTest, TheCheckBoxRunsTheTimer) {
    scroll->AutoScrollCounter = 7;
    scroll->chkAutoScroll->setChecked(true);
    scroll->chkAutoScrollClick();
    EXPECT_TRUE(scroll->tmrAutoScroll->isActive());
    EXPECT_EQ(scroll->tmrAutoScroll->interval(), 100);
    EXPECT_EQ(scroll->AutoScrollCounter, 0);
    scroll->chkAutoScroll->setChecked(false);
    scroll->chkAutoScrollClick();
    EXPECT_FALSE(scroll->tmrAutoScroll->isActive());
}

// By bit times of the decoded frame: forwards and backwards, wrapping at the
// ends of trace A.
TEST_F(AutoScrollTest, ScrollsByBitTimesOverADecodedFrame) {
    // The window span is fixed at 20, and a tick moves viewMin by the rate times the bit time of
    // 2. For example, rate 2 from 10 gives 14. A window end past A's end wraps to A's start, and a
    // start before A's start wraps to last - 20. A rate of 0 moves only when the view sits at A's
    // very start.
    LoadFrame();
    const double first = host->traceAMin, last = host->traceAMax;
    ASSERT_GT(last, 100.0);
    host->viewSpan = 20;
    const struct {
        int item;
        const char* rate;
        double from;
        double to;
    } cases[] = {
        {0, "2", 10, 14},                // 2 bits of 2 us
        {3, "2", 10, 14},                // one decoder: channel D's item uses A's
        {0, "0.5", 10, 11},              //
        {0, "2", last - 22, first},      // the window's end reaches A's end: back to the start
        {0, "-1", 10, 8},                //
        {0, "-1", first + 1, last - 20}, // at the start: to the end
        {0, "0", first, last - 20},      // a rate of 0 at the very start jumps to the end
        {0, "0", 10, 10},                //
        {0, "fast", 10, 10},             // not a number is refused: the rate stays 0
    };
    // Every tick syncs once, even when the view does not move.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " from " + std::to_string(c.from));
        Choose(c.item, c.rate);
        host->viewMin = c.from;
        const int syncs = host->syncs;
        scroll->tmrAutoScrollTimer();
        EXPECT_NEAR(host->viewMin, c.to, 1e-9);
        EXPECT_EQ(host->viewSpan, 20);
        EXPECT_EQ(host->syncs, syncs + 1);
    }
}

// With four decoders each channel item moves by its own channel's bit time.
TEST_F(AutoScrollTest, EachChannelItemUsesItsChannelsBitTime) {
    // Each channel gets its own decoder at its own rate, so a bit time is 1e6 / rate (2 at
    // 500000). Setting traceAMax to 1e6 keeps a one-bit step from wrapping.
    cqlmzyvMorvaneApp& app = *host->app;
    const double rates[] = {500000, 250000, 125000, 100000};
    for (int k = 0; k < 4; ++k) {
        cqlmzyvMorvaneDecoderTemplate* c = app.AddDecoder(0, "rate");
        c->BaudRate = rates[k];
        app.ChannelCode(k) = app.Configurations.Count() - 1;
    }
    app.ChannelCount = 4;
    app.CreateChannelAnalyses(false);
    host->traceAMax = 1e6;
    for (int item = 0; item < 4; ++item) {
        Choose(item, "1");
        host->viewMin = 100;
        scroll->tmrAutoScrollTimer();
        EXPECT_NEAR(host->viewMin, 100 + 1e6 / rates[item], 1e-9) << item;
    }
}

// With the Event item, ticks are counted and the view itself never moves. Positive rates step
// forward once per rate × 10 ticks, so 0.5 steps every 5 ticks and 2 every 20. A rate of -0.5 or 0
// steps back on every tick.
TEST_F(AutoScrollTest, ScrollsByEvents) {
    LoadFrame();
    const struct {
        const char* rate;
        int ticks;
        int next;
        int previous;
    } cases[] = {
        {"0.5", 10, 2, 0}, // every 5 ticks
        {"0.5", 4, 0, 0},  //
        {"2", 40, 2, 0},   // every 20 ticks
        {"-0.5", 3, 0, 3}, // back at every tick
        {"0", 2, 0, 2},    //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Choose(4, c.rate);
        scroll->chkAutoScrollClick(); // the counter starts at 0
        host->nextEvents = host->previousEvents = 0;
        const double min = host->viewMin;
        for (int i = 0; i < c.ticks; ++i)
            scroll->tmrAutoScrollTimer();
        EXPECT_EQ(host->nextEvents, c.next);
        EXPECT_EQ(host->previousEvents, c.previous);
        EXPECT_EQ(host->viewMin, min);
    }
}

// Without decoders, neither the bit item nor the Event item moves the view, syncs or steps events.
TEST_F(AutoScrollTest, WithoutDecodersNothingMoves) {
    Choose(0, "5");
    scroll->tmrAutoScrollTimer();
    Choose(4, "-1");
    scroll->tmrAutoScrollTimer();
    EXPECT_EQ(host->viewMin, 0);
    EXPECT_EQ(host->syncs, 0);
    EXPECT_EQ(host->previousEvents, 0);
}

// Wheel notches zoom about the centre (pan with Ctrl); touchpad steps are
// summed into notches; a delta of 0 is not a turn.
TEST_F(AutoScrollTest, OverviewWheel) {
    // The view starts at min 0 and span 100. A notch of 120 zooms in to span 80 about the centre
    // 50, so min becomes 10, and two notches give 64 and 18. A notch of -120 widens the span to
    // 120. With Ctrl a notch pans by 10 and keeps the span. Each whole notch syncs once.
    scroll->WatchOverviewWheel(&target);
    const struct {
        std::vector<int> deltas;
        bool ctrl;
        double min;
        double span;
        int syncs;
    } cases[] = {
        {{120}, false, 10, 80, 1},
        {{-120}, false, -10, 120, 1},
        {{40, 40, 40}, false, 10, 80, 1},
        {{40, 40}, false, 0, 100, 0},
        {{60, -60}, false, 0, 100, 0}, // a turn back drops the half notch summed
        {{60, -60, -60}, false, -10, 120, 1},
        {{240}, false, 18, 64, 2},
        {{0}, false, 0, 100, 0},
        {{120}, true, 10, 100, 1},
        {{-240}, true, -20, 100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.deltas));
        // Each case starts from a fresh handler with nothing summed yet.
        scroll = std::make_unique<cqlmzyvAutoScroll>(*host, panel.get());
        scroll->WatchOverviewWheel(&target);
        host->viewMin = 0;
        host->viewSpan = 100;
        host->syncs = 0;
        for (int d : c.deltas)
            Wheel(d, c.ctrl ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_NEAR(host->viewMin, c.min, 1e-9);
        EXPECT_NEAR(host->viewSpan, c.span, 1e-9);
        EXPECT_EQ(host->syncs, c.syncs);
    }
    // Zooming in never makes the view narrower than the least span.
    host->viewMin = 5;
    host->viewSpan = cqlmzyvAutoScroll::MinimumSpan;
    scroll->plotSummaryMouseWheelDataView(120, false);
    EXPECT_EQ(host->viewSpan, cqlmzyvAutoScroll::MinimumSpan);
    EXPECT_NEAR(host->viewMin, 5, 1e-12);
}

// The knob through a stand-in device library that reports what the test sets.
class KnobTest : public AutoScrollTest {
protected:
    // The setter from the directly opened library writes the axis and button state that the knob
    // loader's copy then reports. Present must be true for StartKnob to run the timer.
    void SetUp() override {
        AutoScrollTest::SetUp();
        module = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        set = reinterpret_cast<SetState>(dlsym(module, "MorvaneTestSetJoyState"));
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(host->app->Knob.LoadFrom(kLibrary));
        ASSERT_TRUE(host->app->Knob.Present);
    }
    void TearDown() override {
        if (set != nullptr) {
            // Setting the axes and buttons back to rest before closing keeps one test's knob state
            // from reaching the next.
            const int rest[6] = {};
            set(rest, 0, 0);
        }
        if (module != nullptr)
            dlclose(module);
        AutoScrollTest::TearDown();
    }
    // One knob tick with these axes and buttons.
    void Tick(std::array<int, 6> axes, int button1 = 0, int button2 = 0) {
        set(axes.data(), button1, button2);
        // Each tick reads the device once and acts on the state just set.
        scroll->tmrKnobTimer();
    }
    // The baseline is a view from 0 with span 100, pointers at 50 and 60, and every counter at 0.
    void Reset() {
        host->viewMin = 0;
        host->viewSpan = 100;
        host->pointers[0] = 50;
        host->pointers[1] = 60;
        host->syncs = host->nextEvents = host->previousEvents = host->marksA = host->marksB = 0;
    }

    static constexpr const char* kLibrary = MORVANE_BINARY_DIR "/bin/fixtures/ui/lib3djoy.so";
    using SetState = void (*)(const int*, int, int);
    void* module = nullptr;
    SetState set = nullptr;
};

// When the device is present, StartKnob runs a 50 ms timer and shows img3D. When Present is false,
// it stops the timer and hides the image.
TEST_F(KnobTest, StartsWhenTheDeviceIsPresent) {
    scroll->StartKnob();
    EXPECT_TRUE(scroll->tmrKnob->isActive());
    EXPECT_EQ(scroll->tmrKnob->interval(), 50);
    EXPECT_FALSE(scroll->img3D->isHidden());
    host->app->Knob.Present = false;
    scroll->StartKnob();
    EXPECT_FALSE(scroll->tmrKnob->isActive());
    EXPECT_TRUE(scroll->img3D->isHidden());
}

// Axis 0 pans (150 gives min -5), axis 1 zooms about the centre 50 (150 gives span 104, -150 gives
// 96), and axes 4 and 5 nudge the two pointers. Past 200 on axis 3, a positive value marks B and a
// negative one marks A. Button 1 steps back and button 2 steps forward, and pressing both steps
// back only. Every value in the dead bands row does nothing, and a huge zoom-in stops at
// MinimumSpan centred on 50.
TEST_F(KnobTest, AxesAndButtons) {
    const struct {
        const char* name;
        std::array<int, 6> axes;
        int button1, button2;
        double min, span, pointer1, pointer2;
        int syncs, next, previous, markA, markB;
    } cases[] = {
        {"rest", {}, 0, 0, 0, 100, 50, 60, 0, 0, 0, 0, 0},
        {"dead bands", {50, -50, 0, 200, 25, -25}, 0, 0, 0, 100, 50, 60, 0, 0, 0, 0, 0},
        {"pan right", {150, 0, 0, 0, 0, 0}, 0, 0, -5, 100, 50, 60, 1, 0, 0, 0, 0},
        {"pan left", {-150, 0, 0, 0, 0, 0}, 0, 0, 5, 100, 50, 60, 1, 0, 0, 0, 0},
        {"zoom out", {0, 150, 0, 0, 0, 0}, 0, 0, -2, 104, 50, 60, 1, 0, 0, 0, 0},
        {"zoom in", {0, -150, 0, 0, 0, 0}, 0, 0, 2, 96, 50, 60, 1, 0, 0, 0, 0},
        {"zoom to nothing",
         {0, -2600, 0, 0, 0, 0},
         0,
         0,
         50 - cqlmzyvAutoScroll::MinimumSpan / 2,
         cqlmzyvAutoScroll::MinimumSpan,
         50,
         60,
         1,
         0,
         0,
         0,
         0},
        {"pointers", {0, 0, 0, 0, -125, 125}, 0, 0, 0, 100, 49.7, 60.3, 0, 0, 0, 0, 0},
        {"mark B", {0, 0, 0, 201, 0, 0}, 0, 0, 0, 100, 50, 60, 0, 0, 0, 0, 1},
        {"mark A", {0, 0, 0, -201, 0, 0}, 0, 0, 0, 100, 50, 60, 0, 0, 0, 1, 0},
        {"button 1", {}, 1, 0, 0, 100, 50, 60, 0, 0, 1, 0, 0},
        {"button 2", {}, 0, 1, 0, 100, 50, 60, 0, 1, 0, 0, 0},
        {"both buttons", {}, 1, 1, 0, 100, 50, 60, 0, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Tick(c.axes, c.button1, c.button2);
        EXPECT_NEAR(host->viewMin, c.min, 1e-9);
        EXPECT_NEAR(host->viewSpan, c.span, 1e-9);
        EXPECT_NEAR(host->pointers[0], c.pointer1, 1e-9);
        EXPECT_NEAR(host->pointers[1], c.pointer2, 1e-9);
        EXPECT_EQ(host->syncs, c.syncs);
        EXPECT_EQ(host->nextEvents, c.next);
        EXPECT_EQ(host->previousEvents, c.previous);
        EXPECT_EQ(host->marksA, c.markA);
        EXPECT_EQ(host->marksB, c.markB);
    }
}

// One push beyond 200 steps the cursor mode once until the axis comes back
// to rest; a knob that settles near 0 counts as at rest.
TEST_F(KnobTest, CursorModeStepsOncePerPush) {
    // Axis 2 steps the cursor mode only above 200, and exactly 200 does not count. A value from
    // -25 to 12 re-arms the step, while 26, 150 and -300 do not.
    const struct {
        std::vector<int> values;
        int steps;
    } cases[] = {
        {{250, 250, 250}, 1}, {{250, 0, 250}, 2},   {{250, 12, 250}, 2},   {{250, -25, 250}, 2},
        {{250, 26, 250}, 1},  {{250, 150, 250}, 1}, {{250, -300, 250}, 1}, {{200, 0, 200}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        // A rest tick and a cleared KnobLatch start each case from an un-latched knob.
        Tick({0, 0, 0, 0, 0, 0});
        scroll->KnobLatch = false;
        host->cursorModeSteps = 0;
        for (int v : c.values)
            Tick({0, 0, v, 0, 0, 0});
        EXPECT_EQ(host->cursorModeSteps, c.steps);
    }
}

TEST_F(AutoScrollTest, Screenshot) {
    // With one decoder name listed and img3D shown, the panel is captured as it would look with a
    // knob present.
    host->lists[0]->addItem("DWCAN");
    scroll->FillAutoScrollTypeList();
    scroll->img3D->show();
    Screenshot(*scroll->Panel(), "auto-scroll");
}
