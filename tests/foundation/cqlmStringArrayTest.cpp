/*
 * Unit tests for cqlmStringArray that pin down its growth rule, the forms Add accepts, SetCapacity
 * with and without keeping items, Split and SplitCSV over edge cases, and LoadLines against real
 * files. Items copies the array into a vector of std::u16string so a whole array compares in one
 * expectation. The file tests get a folder of their own under the temporary directory in SetUp and
 * delete it in TearDown.
 */
#include "cqlmStringArray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads each item through Get(i)->c_str(), so it relies on Get giving a valid item for every index
// below Count().
std::vector<std::u16string> Items(const cqlmStringArray& list) {
    std::vector<std::u16string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list.Get(i)->c_str());
    return out;
}

using Fields = std::vector<std::u16string>;

// Growth happens when an add would fill the last slot: with 24 items in a capacity of 25, adding
// the 25th raises the capacity to 50, so one slot always stays free. Clear also gives the storage
// back, which drops the capacity to 0.
TEST(cqlmStringArray, GrowsInStepsOf25WithASpareItem) {
    cqlmStringArray list;
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_EQ(list.Count(), 0);
    list.Add(u"0");
    EXPECT_EQ(list.Capacity(), 25);
    for (int i = 1; i < 24; ++i)
        list.Add(u"x");
    EXPECT_EQ(list.Count(), 24);
    EXPECT_EQ(list.Capacity(), 25);
    list.Add(u"24");
    EXPECT_EQ(list.Capacity(), 50);
    EXPECT_EQ(Items(list).front(), u"0");
    EXPECT_EQ(Items(list).back(), u"24");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
}

TEST(cqlmStringArray, AddFormsAndTags) {
    cqlmStringArray list;
    cqlmString tagged(u"tagged");
    tagged.SetTag(11);
    list.Add(u"wide");
    list.Add(tagged);
    // The narrow form widens each byte with sign extension, so the byte 0xE9 becomes U+FFE9 and
    // not U+00E9.
    list.Add("n\xE9");
    EXPECT_EQ(Items(list), (Fields{u"wide", u"tagged", u"n\uFFE9"}));
    // Adding a cqlmString copies its tag, while the character-pointer forms give tag 0.
    EXPECT_EQ(list.Get(1)->Tag(), 11);
    EXPECT_EQ(list.Get(0)->Tag(), 0);

    // Adding one of its own items across a growth step.
    cqlmStringArray self;
    // With 24 items the next Add is a growth step, so the item passed by reference must still be
    // read correctly while the array grows; both its text and its tag 5 have to arrive in item 24.
    for (int i = 0; i < 24; ++i)
        self.Add(u"first");
    self.Get(0)->SetTag(5);
    self.Add(*self.Get(0));
    self.Add(self.Get(1)->c_str());
    EXPECT_EQ(self.Count(), 26);
    EXPECT_EQ(self.Get(24)->c_str(), std::u16string(u"first"));
    EXPECT_EQ(self.Get(24)->Tag(), 5);
    EXPECT_EQ(self.Get(25)->c_str(), std::u16string(u"first"));
}

TEST(cqlmStringArray, SetCapacity) {
    cqlmStringArray list;
    for (const char16_t* t : {u"a", u"b", u"c", u"d"})
        list.Add(t);
    list.Get(1)->SetTag(9);
    // Shrinking below Count with true drops the items past the new capacity and keeps the tags of
    // those kept; with false the array is emptied but the capacity of 10 stays.
    list.SetCapacity(2, true);
    EXPECT_EQ(list.Capacity(), 2);
    EXPECT_EQ(Items(list), (Fields{u"a", u"b"}));
    EXPECT_EQ(list.Get(1)->Tag(), 9);
    list.SetCapacity(10, true);
    EXPECT_EQ(Items(list), (Fields{u"a", u"b"}));
    list.SetCapacity(10, false);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 10);
    list.SetCapacity(0, true);
    EXPECT_EQ(list.Capacity(), 0);

    cqlmStringArray copy;
    copy.Add(u"x");
    // The copy is independent: adding to it leaves the source with its single item.
    cqlmStringArray other(copy);
    other.Add(u"y");
    EXPECT_EQ(Items(other), (Fields{u"x", u"y"}));
    EXPECT_EQ(Items(copy), (Fields{u"x"}));
}

// With merging, runs of the delimiter collapse, but a leading delimiter still yields an empty
// first field. Without merging, the six ';' in "a;;;;;;b" form three ";;" delimiters and leave two
// empty fields between "a" and "b".
TEST(cqlmStringArray, Split) {
    struct Case {
        const char16_t* text;
        const char16_t* delimiter;
        bool merge;
        Fields expected;
    } cases[] = {
        {u"a,b,,c", u",", false, {u"a", u"b", u"", u"c"}},
        {u"a,b,,c", u",", true, {u"a", u"b", u"c"}},
        {u"a,", u",", false, {u"a", u""}},
        {u",a", u",", true, {u"", u"a"}},
        {u"abc", u",", false, {u"abc"}},
        {u"", u",", false, {u""}},
        {u"a,,b", u",", true, {u"a", u"b"}},
        {u"a,,b", u",", false, {u"a", u"", u"b"}},
        {u",,,", u",", true, {u"", u""}},
        {u"x--y--z", u"--", false, {u"x", u"y", u"z"}},
        {u"a;;;;;;b", u";;", false, {u"a", u"", u"", u"b"}},
        {u"a;;;;;;b", u";;", true, {u"a", u";b"}}, // repeats skip one character each
        {u"a b", u"", false, {u"a b"}},            // an empty delimiter keeps the text whole
        {u"a b", u"", true, {u"a b"}},
    };
    cqlmStringArray list;
    for (const Case& c : cases) {
        list.Split(c.text, c.delimiter, c.merge);
        EXPECT_EQ(Items(list), c.expected) << cqlmString(c.text).ToUtf8() << " / " << c.merge;
        // Split sizes the capacity to exactly the number of fields, unlike the steps of 25 that
        // Add uses.
        EXPECT_EQ(list.Capacity(), static_cast<int>(c.expected.size()));
    }
    list.Split(cqlmString(u"p q"), cqlmString(u" "), false);
    EXPECT_EQ(Items(list), (Fields{u"p", u"q"}));
    // Null text and a null delimiter behave like empty ones and give a single empty field.
    list.Split(nullptr, nullptr, false);
    EXPECT_EQ(Items(list), (Fields{u""}));

    // Splitting one of its own items.
    list.Split(u"1;2;3", u";", false);
    // The text split is item 0 of the same array, which Split replaces; the result "1" shows that
    // it is read before it is overwritten.
    list.Split(*list.Get(0), cqlmString(u"x"), false);
    EXPECT_EQ(Items(list), (Fields{u"1"}));
}

// The expected fields show that quotes do not follow full CSV quoting: a quoted "x,y" still splits
// at the comma, a lone "\"q\"" keeps its quotes, a quote inside a field stays, and blanks around
// fields are kept.
TEST(cqlmStringArray, SplitCSV) {
    struct Case {
        const char16_t* line;
        Fields expected;
    } cases[] = {
        {u"a,\"b c\",d", {u"a", u"b c", u"d"}},
        {u"\"x,y\"", {u"x", u"y"}},
        {u"a,,", {u"a", u"", u""}},
        {u"\"q\"", {u"\"q\""}},
        {u"\"abc\",1", {u"abc", u"1"}},
        {u"\"\",x", {u"", u"x"}},
        {u"\",x", {u"", u"x"}},
        {u"a\"b,c", {u"a\"b", u"c"}},
        {u" 0x1A , Name ", {u" 0x1A ", u" Name "}},
        {u"", {u""}},
    };
    for (const Case& c : cases) {
        cqlmStringArray list;
        // The second argument limits how many characters are read, and the return value is the
        // number of fields.
        int n = list.SplitCSV(c.line, cqlmString(c.line).Length());
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Items(list), c.expected) << cqlmString(c.line).ToUtf8();
    }

    cqlmStringArray list;
    EXPECT_EQ(list.SplitCSV(u"a,b,c,d", 3), 2); // only the first characters count
    EXPECT_EQ(Items(list), (Fields{u"a", u"b"}));
    EXPECT_EQ(list.SplitCSV(u"1,2,3", 5), 3);
    EXPECT_EQ(list.Capacity(), 3);
    EXPECT_EQ(list.SplitCSV(u"4,5", 3), 2); // fewer fields reuse the items
    EXPECT_EQ(list.Capacity(), 3);
    EXPECT_EQ(Items(list), (Fields{u"4", u"5"}));
    EXPECT_EQ(list.SplitCSV(u"whole", 5), 1);
    EXPECT_EQ(list.Capacity(), 3);
    // The item's buffer is sized to the field: five characters plus the terminator give 6.
    EXPECT_EQ(list.Get(0)->Capacity(), 6);
    EXPECT_EQ(Items(list), (Fields{u"whole"}));
    EXPECT_EQ(list.SplitCSV(u"again", 5), 1); // a count below 2 reallocates
    EXPECT_EQ(list.Capacity(), 1);
    // A null line yields one empty field, the same as an empty line.
    EXPECT_EQ(list.SplitCSV(nullptr, 4), 1);
    EXPECT_EQ(Items(list), (Fields{u""}));

    list.SplitCSV(u"x,y", 3);
    // The line read is item 1 of the array being rebuilt; the result "y" shows that it is read
    // before its item is replaced.
    EXPECT_EQ(list.SplitCSV(list.Get(1)->c_str(), 1), 1);
    EXPECT_EQ(Items(list), (Fields{u"y"}));
    list.Split(u"a,b|c", u"|", false);
    EXPECT_EQ(list.SplitCSV(list.Get(0)->c_str(), 3), 2); // overwrites the item it reads
    EXPECT_EQ(Items(list), (Fields{u"a", u"b"}));
}

class cqlmStringArrayFiles : public ::testing::Test {
protected:
    // The gtest random seed and the test name go into the folder name, so separate runs and tests
    // do not share a folder.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("morvane-strarray-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Writes the bytes, then returns the file's path as a cqlmString decoded from the path's UTF-8
    // bytes, the form LoadLines takes.
    cqlmString Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        cqlmString path;
        path.SetFromUtf8((dir / name).c_str());
        return path;
    }
    std::filesystem::path dir;
};

// The cases show that \n, \r and \r\n all end a line, empty lines are dropped, the bytes after a
// NUL up to the line end are dropped, and bytes are widened with sign extension as in Add. Success
// returns 1 and replaces the earlier "stale" item.
TEST_F(cqlmStringArrayFiles, LoadLines) {
    struct Case {
        std::string bytes;
        Fields expected;
    } cases[] = {
        {"x\r\n\r\ny", {u"x", u"y"}},
        {"", {}},
        {"a\nb\rc\r\n", {u"a", u"b", u"c"}},
        {"\r\n\n\r\n", {}},
        {"only", {u"only"}},
        {std::string("ab\0cd\nef", 8), {u"ab", u"ef"}},
        {"\xE9t\xE9\r\n\x80", {u"\uFFE9t\uFFE9", u"\uFF80"}},
    };
    int i = 0;
    for (const Case& c : cases) {
        cqlmStringArray list;
        list.Add(u"stale");
        EXPECT_EQ(list.LoadLines(Write("f" + std::to_string(i++) + ".txt", c.bytes)), 1);
        EXPECT_EQ(Items(list), c.expected);
    }
    cqlmStringArray list;
    list.LoadLines(Write("cap.txt", "x\r\n\r\ny"));
    EXPECT_EQ(list.Capacity(), 3); // one terminated line + 2
}

// Both a missing file and a folder path return -1, and the items already in the list stay as they
// were.
TEST_F(cqlmStringArrayFiles, LoadLinesFailureKeepsTheList) {
    cqlmStringArray list;
    list.Add(u"kept");
    cqlmString missing;
    missing.SetFromUtf8((dir / "missing.txt").c_str());
    EXPECT_EQ(list.LoadLines(missing), -1);
    cqlmString folder;
    folder.SetFromUtf8(dir.c_str());
    EXPECT_EQ(list.LoadLines(folder), -1);
    EXPECT_EQ(Items(list), (Fields{u"kept"}));
}

TEST_F(cqlmStringArrayFiles, LoadLinesUtf8Path) {
    cqlmStringArray list;
    // The path holds non-ASCII UTF-8 bytes, so this checks that LoadLines opens such a path
    // through its UTF-8 form.
    EXPECT_EQ(list.LoadLines(Write("caf\xC3\xA9 \xE2\x82\xAC.mrdb", "id,mask\r\n1,2\r\n")), 1);
    EXPECT_EQ(Items(list), (Fields{u"id,mask", u"1,2"}));
}

} // namespace
