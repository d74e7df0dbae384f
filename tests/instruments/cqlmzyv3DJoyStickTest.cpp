// The knob device against stand-in device libraries.
#include "cqlmzyv3DJoyStick.h"
#include "foundation/Utf16.h"

#include <gtest/gtest.h>

namespace {

cqlmString Fixture(const char* variant) {
    return Utf16(std::string(MORVANE_BINARY_DIR "/bin/fixtures/libjoystub_") + variant + ".so");
}

TEST(Knob, PresentDeviceIsPolled) {
    cqlmzyv3DJoyStick knob;
    ASSERT_TRUE(knob.LoadFrom(Fixture("present")));
    EXPECT_TRUE(knob.Present);
    knob.Poll();
    EXPECT_EQ(knob.Axes[0], 101);
    EXPECT_EQ(knob.Axes[5], 601);
    EXPECT_EQ(knob.Button1, 1);
    knob.Poll();
    EXPECT_EQ(knob.Axes[0], 102);
    EXPECT_EQ(knob.Button2, 2);
}

TEST(Knob, AbsentOrUnusableDeviceIsNotPresent) {
    const struct {
        const char* Variant;
        bool Loads;
    } cases[] = {
        {"absent", true},   // loads, reports no device
        {"partial", false}, // lacks an export: no device, nothing called
        {"missing", false}, // no library at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Variant);
        cqlmzyv3DJoyStick knob;
        EXPECT_EQ(knob.LoadFrom(Fixture(c.Variant)), c.Loads);
        EXPECT_FALSE(knob.Present);
        knob.Poll();
        for (int32_t axis : knob.Axes)
            EXPECT_EQ(axis, 0);
        EXPECT_EQ(knob.Button1, 0);
        EXPECT_EQ(knob.Button2, 0);
    }
}

TEST(Knob, LooksOnlyBesideTheExecutable) {
    // The test programs' folder holds no lib3djoy.so.
    cqlmzyv3DJoyStick knob;
    EXPECT_FALSE(knob.Load());
    EXPECT_FALSE(knob.Present);
    knob.Poll();
    EXPECT_EQ(knob.Axes[2], 0);
}

} // namespace
