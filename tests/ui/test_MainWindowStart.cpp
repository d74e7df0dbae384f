#include <gtest/gtest.h>

#include "TfrmMorvaneMain.h"

TEST(MainWindow, StartsWithItsTitle) {
    TfrmMorvaneMain w;
    EXPECT_EQ(w.windowTitle(), QString("Morvane"));
}
