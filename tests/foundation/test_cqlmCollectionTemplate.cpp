/*
 * Exercises cqlmCollectionTemplate, which owns heap items, gives each new one a decimal key from a
 * running counter, and finds items by index or by key. SetUp zeroes Item::destroyed so that each
 * test can count the deletions done by Remove, DeleteAllObjects, SetCapacity and the destructor,
 * and can see that Detach deletes none. Keys flattens the key order into one string. Named, with
 * its key specialization, covers items whose key sits in another field.
 */
#include "cqlmCollectionTemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// An item class that keeps its key in a field of another name.
struct Named {
    cqlmString Name;
};
// Of returns a reference, so generated keys are written into Name; the last test sees AddNew set
// it to "1".
template <> struct cqlmCollectionKey<Named> {
    static cqlmString& Of(Named& item) { return item.Name; }
};

namespace {

struct Item {
    static inline int destroyed = 0;
    cqlmString Key;
    int id = 0;
    Item() = default;
    explicit Item(int i) : id(i) {}
    virtual ~Item() { ++destroyed; }
};

// Keys 0, 1 and 2 give "0;1;2;".
std::string Keys(const cqlmCollectionTemplate<Item>& c) {
    std::string keys;
    for (int i = 0; i < c.Count(); ++i)
        keys += c.ItemKey(i).ToUtf8() + ";";
    return keys;
}

class Collection : public ::testing::Test {
protected:
    void SetUp() override { Item::destroyed = 0; }
    cqlmCollectionTemplate<Item> c;
};

// The counter does not reuse a removed key, so after "0" is removed the next key is "3".
// DeleteAllObjects deletes the three items left, drops capacity to 0 and restarts keys at "0".
TEST_F(Collection, RunningKeys) {
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.ReturnIndexFromKey(u"x"), -1);
    c.AddNew();
    c.AddNew();
    c.AddNew();
    EXPECT_EQ(Keys(c), "0;1;2;");
    EXPECT_EQ(c.Remove(0), 0);
    EXPECT_EQ(Item::destroyed, 1);
    EXPECT_EQ(c.AddNew()->Key.ToUtf8(), "3");
    EXPECT_EQ(Keys(c), "1;2;3;");
    EXPECT_EQ(c.ReturnIndexFromKey(cqlmString(u"3")), 2);
    EXPECT_TRUE(c.KeyExists(cqlmString(u"1")));
    EXPECT_FALSE(c.KeyExists(cqlmString(u"0")));
    EXPECT_TRUE(c.DeleteAllObjects());
    EXPECT_EQ(Item::destroyed, 4);
    EXPECT_EQ(c.Count(), 0);
    EXPECT_EQ(c.GetCapacity(), 0);
    EXPECT_EQ(c.AddNew()->Key.ToUtf8(), "0");
}

// The keys are 0 to 4. Once the fifth item holds "5", the counter's next value is taken, so AddNew
// skips to "6". AddNewUnchecked gives "7" even though index 5 holds it, and lookup finds that
// earlier item.
TEST_F(Collection, GeneratedKeysSkipKeysHeld) {
    c.AddNew();
    for (int i = 0; i < 4; ++i)
        c.AddNew();
    c.Item(4)->Key = u"5"; // an owner's own key; the next number is 5
    EXPECT_EQ(c.AddNew()->Key.ToUtf8(), "6");
    c.Item(5)->Key = u"7";
    EXPECT_EQ(c.AddNewUnchecked()->Key.ToUtf8(), "7"); // no uniqueness search
    EXPECT_EQ(c.ReturnIndexFromKey(u"7"), 5);          // the earlier item is found
}

// With the default step of 100, the first add makes room for 101 items and the 102nd add grows it
// to 202. InsertAt takes the next key, 2, so the keys read "2;0;1;".
TEST_F(Collection, GrowthInsertDetach) {
    EXPECT_EQ(c.AddItem(new Item(1))->id, 1);
    EXPECT_EQ(c.GetCapacity(), 101);
    c.AddItem(new Item(2));
    Item* first = c.InsertAt(new Item(0), 0);
    ASSERT_EQ(c.Count(), 3);
    EXPECT_EQ(c.Item(0), first);
    EXPECT_EQ(c.Item(1)->id, 1);
    EXPECT_EQ(c.Item(2)->id, 2);
    EXPECT_EQ(Keys(c), "2;0;1;");

    Item* taken = c.Detach(1);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->id, 1);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(Item::destroyed, 0);
    c.DeleteAllObjects();
    EXPECT_EQ(Item::destroyed, 2); // the detached item is the caller's
    delete taken;

    for (int i = 0; i < 101; ++i)
        c.AddNew();
    EXPECT_EQ(c.GetCapacity(), 101);
    c.AddNew();
    EXPECT_EQ(c.GetCapacity(), 202);
    EXPECT_EQ(c.ItemKey(101).ToUtf8(), "101");

    // A larger step for collections that receive thousands of items.
    cqlmCollectionTemplate<Item> rows;
    EXPECT_EQ(rows.GrowthStep(), 100);
    rows.SetGrowthStep(5000);
    rows.AddNew();
    EXPECT_EQ(rows.GetCapacity(), 5001);
    for (int i = 0; i < 5001; ++i)
        rows.AddNewUnchecked();
    EXPECT_EQ(rows.GetCapacity(), 10002);

    // A collection of many rows grows by half once that is more than the step, so that it is not
    // copied over and over as it fills; every item stays with its key.
    cqlmCollectionTemplate<Item> many;
    int grown = 0, capacity = 0;
    for (int i = 0; i < 300000; ++i) {
        many.AddNewUnchecked()->id = i;
        if (many.GetCapacity() != capacity) {
            EXPECT_GT(many.GetCapacity(), capacity);
            // Each growth adds at most half the old capacity plus 101.
            EXPECT_LE(many.GetCapacity(), capacity + capacity / 2 + 101) << i;
            capacity = many.GetCapacity();
            grown++;
        }
    }
    EXPECT_LT(grown, 40);
    for (int i = 0; i < many.Count(); i += 7919)
        ASSERT_EQ(many.Item(i)->id, i);
    EXPECT_EQ(many.ItemKey(299999).ToUtf8(), "299999");
}

// Bad indexes give null, an empty key or -1. A null item is refused, and InsertAt past the end
// appends; nothing is deleted.
TEST_F(Collection, BadIndexesAreRefused) {
    c.AddNew();
    EXPECT_EQ(c.Item(-1), nullptr);
    EXPECT_EQ(c.Item(1), nullptr);
    EXPECT_TRUE(c.ItemKey(7).IsEmpty());
    EXPECT_EQ(c.Remove(1), -1);
    EXPECT_EQ(c.Detach(-1), nullptr);
    EXPECT_EQ(c.AddItem(nullptr), nullptr);
    EXPECT_EQ(c.InsertAt(new Item(9), 50)->id, 9); // clamped to the end
    EXPECT_EQ(c.Item(1)->id, 9);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(Item::destroyed, 0);
}

TEST_F(Collection, RecomputeNextKey) {
    c.RecomputeNextKey();
    EXPECT_EQ(c.NextKeyNumber(), 1);
    c.AddNew()->Key = u"2";
    c.AddNew()->Key = u"7";
    c.AddNew()->Key = u"-4";
    c.RecomputeNextKey();
    // The largest numeric key, 7, gives 8; the empty collection gave 1.
    EXPECT_EQ(c.NextKeyNumber(), 8);
    EXPECT_EQ(c.AddNew()->Key.ToUtf8(), "8");

    // The largest number a key can hold: the keys start again from the lowest one not held.
    c.DeleteAllObjects();
    c.AddNew()->Key = u"2147483647";
    c.AddNew();
    c.AddNew()->Key = u"99999999999";
    c.RecomputeNextKey();
    // A key at the largest int value or beyond it sends the counter to 0, and AddNew then skips
    // the second item's "1".
    EXPECT_EQ(c.NextKeyNumber(), 0);
    EXPECT_EQ(c.AddNew()->Key.ToUtf8(), "0");
    EXPECT_EQ(c.AddNew()->Key.ToUtf8(), "2");
}

// SetCapacity with true deletes only the items past the new size, and with false it deletes them
// all. Asking for 0 returns false after deleting both items, and the destructor deletes the last
// two.
TEST_F(Collection, SetCapacityAndDestruction) {
    {
        cqlmCollectionTemplate<Item> local;
        for (int i = 0; i < 5; ++i)
            local.AddNew();
        EXPECT_TRUE(local.SetCapacity(300, true));
        EXPECT_EQ(local.Count(), 5);
        EXPECT_EQ(Item::destroyed, 0);
        EXPECT_TRUE(local.SetCapacity(3, true));
        EXPECT_EQ(local.Count(), 3);
        EXPECT_EQ(Item::destroyed, 2);
        EXPECT_TRUE(local.SetCapacity(10, false));
        EXPECT_EQ(local.Count(), 0);
        EXPECT_EQ(Item::destroyed, 5);
        local.AddNew();
        local.AddNew();
        EXPECT_FALSE(local.SetCapacity(0, true));
        EXPECT_EQ(Item::destroyed, 7);
        local.AddNew();
        local.AddNew();
    }
    EXPECT_EQ(Item::destroyed, 9);
}

TEST(CollectionKeyField, ItemsMayNameTheirKeyField) {
    cqlmCollectionTemplate<Named> c;
    c.AddNew();
    EXPECT_TRUE(c.AddNew()->Name == u"1");
    EXPECT_EQ(c.ReturnIndexFromKey(u"1"), 1);
    // The interface reference reaches the same items.
    ICollectionTemplate<Named>& shared = c;
    EXPECT_EQ(shared.Count(), 2);
    EXPECT_EQ(shared.ReturnIndexFromKey(cqlmString(u"0")), 0);
}

} // namespace
