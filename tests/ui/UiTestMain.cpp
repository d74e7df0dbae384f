#include "cqlmzyvApplication.h"
#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

// One application object for every window test (the program's own, which
// catches an exception that escapes an event handler), on the offscreen
// platform unless the caller chose another.
int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    cqlmzyvApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
