/*
 * Tests cqlmDynamicArrayTemplate: SetSize with true keeps the leading elements, class elements are
 * constructed and destroyed as the size changes, and a move leaves the source empty with null
 * data.
 */
#include "cqlmDynamicArrayTemplate.h"

#include <gtest/gtest.h>

namespace {

// alive counts live instances, so the test can see every construction matched by a destruction.
struct Counted {
    static inline int alive = 0;
    int value = -1;
    Counted() { ++alive; }
    ~Counted() { --alive; }
    Counted& operator=(const Counted&) = default;
};

TEST(cqlmDynamicArrayTemplate, SetSizeKeepsLeadingElements) {
    cqlmDynamicArrayTemplate<int> a;
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.data, nullptr);
    ASSERT_TRUE(a.SetSize(4, false));
    for (int i = 0; i < 4; ++i)
        a[i] = 10 + i;
    ASSERT_TRUE(a.SetSize(2, true));
    ASSERT_EQ(a.GetCount(), 2);
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(a[1], 11);
    ASSERT_TRUE(a.SetSize(4, true));
    ASSERT_EQ(a.GetCount(), 4);
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(a[1], 11);
    ASSERT_TRUE(a.SetSize(0, true));
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.data, nullptr);
    // A negative size succeeds and leaves the array empty.
    EXPECT_TRUE(a.SetSize(-3, false));
    EXPECT_EQ(a.GetCount(), 0);
}

TEST(cqlmDynamicArrayTemplate, ClassElementsAreConstructedAndDestroyed) {
    {
        cqlmDynamicArrayTemplate<Counted> a;
        a.SetSize(3, false);
        EXPECT_EQ(Counted::alive, 3);
        a[0].value = 7;
        a.SetSize(5, true);
        EXPECT_EQ(Counted::alive, 5);
        EXPECT_EQ(a[0].value, 7);
        EXPECT_EQ(a[4].value, -1);
        // With false the elements are made afresh, so a[0] is back to -1.
        a.SetSize(2, false);
        EXPECT_EQ(Counted::alive, 2);
        EXPECT_EQ(a[0].value, -1);
        // Clear destroys every element; the one made after it goes with the array at scope end.
        EXPECT_TRUE(a.Clear());
        EXPECT_EQ(Counted::alive, 0);
        a.SetSize(1, false);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(cqlmDynamicArrayTemplate, MoveTransfersOwnership) {
    cqlmDynamicArrayTemplate<short> a;
    a.SetSize(3, false);
    a[2] = 5;
    cqlmDynamicArrayTemplate<short> b(std::move(a));
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.data, nullptr);
    ASSERT_EQ(b.GetCount(), 3);
    EXPECT_EQ(b[2], 5);
}

} // namespace
