#include "cqlmzyvApplication.h"
#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

// The address checker's record of dynamic thread-local blocks guesses the C
// library's block layout from a block's address: a block that malloc places
// 16 bytes past a page boundary is taken for one with a size header before it,
// and the leak check at exit then scans a range made of the allocator's own
// header words and crashes. Qt's JPEG plug-in makes such a block (its JPEG
// library keeps its SIMD choice in a thread-local) whenever a window shows a
// JPEG picture. Without the record the leak check still reaches what those
// blocks hold through the C library's own pointers to them.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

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
