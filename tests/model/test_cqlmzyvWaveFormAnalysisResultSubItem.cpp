#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cqlmzyvFieldStore.h"
#include "cqlmzyvWaveFormAnalysisResult.h"

namespace {

using Row = cqlmzyvWaveFormAnalysisResult;
using Field = cqlmzyvWaveFormAnalysisResultSubItem;

std::u16string Of(const cqlmString& s) {
    return std::u16string(s.c_str());
}

// Texts on both sides of every way a field holds its text: inside the field (one byte a
// character, up to TextInline of them) or elsewhere, of one or two bytes a character, in a
// shared chunk or in a block of its own.
std::vector<std::u16string> TextCases() {
    const int inlineMax = Field::TextInline;
    std::vector<std::u16string> cases = {
        u"",
        u"0",
        u"0D DE 00 00 1F 00 00 4A ", // a classic CAN frame's data: 24 characters
        std::u16string(inlineMax, u'x'),
        std::u16string(inlineMax + 1, u'x'),
        u"\u00B5s \u00FF\u00FF\u0080\u0001", // the top of the one-byte range
        u"\u0100",                           // just above it
        u"A\uFFFF",
        std::u16string(inlineMax, u'\u0100'),
    };
    // Hexadecimal byte texts, held as their bytes, and texts that only look like them.
    std::u16string bytes64;
    for (int i = 0; i < 64; ++i) {
        bytes64 += u"0123456789ABCDEF"[(i * 7) % 16];
        bytes64 += u"0123456789ABCDEF"[(i * 11 + 3) % 16];
        bytes64 += u' ';
    }
    for (const char16_t* hex : {u"FF ", u"00 ", u"0D DE 00 00 1F 00 00 4A 00 ", u"9A F0 ", u"0d de ", u"0d de 00 4a ", u"0D De 4A ", u"0D DE",
                                u"0D  DE ", u"0D DE  ", u" 0D DE", u"0G ", u"G0 ", u"/0 ", u":0 ", u"@0 ", u"0D\u00A0",
                                u"0D\u0120", u"FF FF FF FF FF FF FF FF ", u"F FF FF FF FF FF FF FF F"})
        cases.push_back(hex);
    cases.push_back(bytes64);
    cases.push_back(bytes64.substr(0, 189) + u"0 ");
    std::u16string mixed;
    for (int i = 0; i < 1000; ++i)
        mixed += static_cast<char16_t>(i % 3 == 0 ? 0x20 + i % 90 : 0x100 + i);
    cases.push_back(mixed);
    cases.push_back(std::u16string(65535 * 3, u'7')); // far larger than a shared chunk
    return cases;
}

TEST(ResultSubItem, EveryTextReadsBackAsItWasSet) {
    const std::vector<std::u16string> cases = TextCases();
    Row row;
    for (const std::u16string& text : cases)
        row.AddSubItem(u"Data", 1, 2, 3, cqlmString(text.c_str()));
    ASSERT_EQ(row.SubItems.Count(), int(cases.size()));
    cqlmString out(u"an older and longer text than some of the cases");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Field* s = row.SubItems.Item(int(i));
        EXPECT_EQ(Of(s->Text()), cases[i]) << i;
        EXPECT_EQ(s->Text().Length(), int(cases[i].size())) << i;
        s->GetText(out);
        EXPECT_EQ(Of(out), cases[i]) << i;
    }

    // Each kind of text replaced by each other kind.
    Field* s = row.AppendSubItem();
    for (const std::u16string& before : cases) {
        for (const std::u16string& after : cases) {
            s->SetText(before.c_str());
            s->SetText(cqlmString(after.c_str()));
            ASSERT_EQ(Of(s->Text()), after) << before.size() << " then " << after.size();
            s->SetText(cqlmzyvFieldText(before.c_str()));
            ASSERT_EQ(Of(s->Text()), before) << after.size() << " then made ready " << before.size();
        }
    }
}

// Texts of every length around what sits inside a field, with a two-byte character at every
// place, taken from strings whose buffers hold more than the text: a string grown for a longer
// text and then given a shorter one keeps the old characters after the terminator.
TEST(ResultSubItem, StringTextsOfEveryLengthAndWidthReadBackAsSet) {
    const int inlineMax = Field::TextInline;
    Field s;
    int cases = 0;
    // Up to past the longest hexadecimal byte text that sits inside.
    for (int length = 0; length <= 3 * inlineMax + 9; ++length) {
        for (int wideAt = -1; wideAt <= length; ++wideAt) {
            for (int leftover = 0; leftover < 3; ++leftover) {
                std::u16string text;
                for (int i = 0; i < length; ++i)
                    text += char16_t(i == wideAt ? 0x100 + i : 0x21 + (i * 37) % 0xDE);
                cqlmString from;
                if (leftover == 1)
                    from = cqlmString(std::u16string(length + 20, u'\u0101').c_str()); // wide after the end
                else if (leftover == 2)
                    from.SetCapacity(length + 1, false); // no room after the terminator
                from = text.c_str();
                if (wideAt == length && leftover == 0 && from.Capacity() > length + 1)
                    from.Buffer()[length + 1] = 0x2000; // a wide character just after the end
                s.SetText(from);                        // over the text of the case before
                ASSERT_EQ(Of(s.Text()), text) << length << " " << wideAt << " " << leftover;
                Field fresh;
                fresh.SetText(from);
                ASSERT_EQ(Of(fresh.Text()), text) << length << " " << wideAt << " " << leftover;
                cqlmzyvFieldText ready(from);
                Field t;
                t.SetText(u"\u20AC an older text held elsewhere, two bytes a character");
                t.SetText(ready);
                ASSERT_EQ(Of(t.Text()), text) << length << " " << wideAt << " " << leftover;
                ASSERT_EQ(Of(ready.Text()), text);
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 1000);

    // A string without a buffer gives the empty text.
    s.SetText(u"not empty");
    cqlmString none(0, 0);
    none.FreeBuffer();
    s.SetText(none);
    EXPECT_EQ(Of(s.Text()), u"");
}

// A number's text is the one the string type writes for it.
TEST(ResultSubItem, DecimalTextsAreTheStringTypesDigits) {
    std::vector<int> values = {0,     1,  9,   10,   99,        100,     255,     256,        1000,
                               65535, -1, -10, -255, 123456789, INT_MAX, INT_MIN, INT_MIN + 1};
    for (int v = -300; v <= 1100; ++v)
        values.push_back(v);
    Row row;
    for (int v : values) {
        cqlmString expected;
        expected = v;
        Field* s = row.AddNumberSubItem(u"Len", 1, 2, v);
        EXPECT_EQ(Of(s->Text()), Of(expected)) << v;
        EXPECT_EQ(s->Value, double(v));
        EXPECT_EQ(Of(s->Name()), u"Len");
        s->SetText(u"\u20AC a text held elsewhere, two bytes a character, to be given back");
        s->SetDecimalText(v);
        EXPECT_EQ(Of(s->Text()), Of(expected)) << v;
    }
}

// A name looked up once names its fields as the text would, and finds them.
// A text of bytes is two upper-case hexadecimal digits and a blank a byte, from each value's
// low eight bits, whether it sits inside the field or elsewhere; its memory goes back.
TEST(ResultSubItem, ByteTextsAreTwoHexDigitsAndABlankAByte) {
    const long chunksBefore = cqlmzyvFieldStore::ChunkCount();
    const cqlmzyvFieldName data(u"Data");
    // On a thread of its own, so that the text memory it carves from goes back when it ends.
    std::thread([&] {
        Row row;
        for (int count : {0, 1, 2, 7, 8, 9, 16, 64, 255}) {
            std::vector<std::uint32_t> bytes;
            std::u16string expected;
            for (int i = 0; i < count; ++i) {
                const std::uint32_t v = (0x1F3u * std::uint32_t(i) + 0x5Au) ^ (std::uint32_t(i) << 9);
                bytes.push_back(v);
                const char* digits = "0123456789ABCDEF";
                expected += char16_t(digits[(v >> 4) & 15]);
                expected += char16_t(digits[v & 15]);
                expected += u' ';
            }
            Field* s = row.AddByteSubItem(data, 1, 2, 3, bytes.data(), count);
            EXPECT_EQ(Of(s->Text()), expected) << count;
            EXPECT_EQ(Of(s->Name()), u"Data");
            EXPECT_EQ(s->StartTime, 1);
            EXPECT_EQ(s->Value, 3);
            // Over a text held elsewhere, and written over by one.
            Field* t = row.AppendSubItem();
            t->SetText(u"\u20AC a text held elsewhere, two bytes a character");
            t->SetByteText(bytes.data(), count);
            EXPECT_EQ(Of(t->Text()), expected) << count;
            t->SetText(cqlmString(u"a narrow text too long to sit inside"));
            EXPECT_EQ(Of(t->Text()), u"a narrow text too long to sit inside");
            t->SetByteText(bytes.data(), count);
            EXPECT_EQ(Of(cqlmzyvFieldText(expected.c_str()).Text()), expected);
            Field* u = row.AppendSubItem();
            u->SetText(cqlmzyvFieldText(expected.c_str()));
            EXPECT_EQ(Of(u->Text()), expected) << count;
        }
    }).join();
    EXPECT_EQ(cqlmzyvFieldStore::ChunkCount(), chunksBefore);
}

TEST(ResultSubItem, NamesLookedUpOnceNameTheirFieldsAsTheirTexts) {
    const cqlmzyvFieldName stuffs(u"Stuffs");
    const cqlmzyvFieldName empty(u"");
    std::u16string buffer = u"Stuffs";
    EXPECT_EQ(stuffs.Number(), cqlmzyvFieldStore::Intern(buffer.c_str()));
    EXPECT_EQ(empty.Number(), cqlmzyvFieldStore::EmptyName);
    Row row;
    row.AddSubItem(u"Len", 0, 1, 8, u"8");
    Field* a = row.AddSubItem(stuffs, 2, 3, 4, cqlmString(u"4"));
    Field* b = row.AddSubItem(stuffs, 5, 6, 7, cqlmzyvFieldText(u"Y"));
    Field* c = row.AddNumberSubItem(stuffs, 8, 9, 12);
    Field* d = row.AddSubItem(empty, 0, 0, 0, cqlmString(u""));
    EXPECT_EQ(Of(a->Name()), u"Stuffs");
    EXPECT_EQ(Of(b->UpperName()), u"STUFFS");
    EXPECT_EQ(Of(d->Name()), u"");
    EXPECT_EQ(row.FindSubItem(u"Stuffs"), a);
    EXPECT_EQ(row.FindSubItemNoCase(u"STUFFS"), a);
    EXPECT_EQ(Of(b->Text()), u"Y");
    EXPECT_EQ(Of(c->Text()), u"12");
    EXPECT_EQ(b->StartTime, 5);
    EXPECT_EQ(b->EndTime, 6);
    EXPECT_EQ(b->Value, 7);
    EXPECT_EQ(c->Key().ToUtf8(), "3");
}

TEST(ResultSubItem, KeysAreTheNumbersInTurnAndFieldsKeepTheirOrder) {
    Row row;
    EXPECT_EQ(row.SubItems.Item(0), nullptr);
    row.AddSubItem(u"IDE", 0, 0, 0, u"0");
    row.AppendSubItem();
    row.AddSubItem(u"Len", 0, 0, 8, u"8");
    row.AppendSubItem()->SetName(u"Data");
    const char* names[] = {"IDE", "", "Len", "Data"};
    ASSERT_EQ(row.SubItems.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        const Field* s = row.SubItems.Item(i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Key().ToUtf8(), std::to_string(i));
        EXPECT_EQ(s->Name().ToUtf8(), names[i]);
        EXPECT_EQ(s->Next(), row.SubItems.Item(i + 1));
    }
    EXPECT_EQ(row.SubItems.Item(4), nullptr);
    EXPECT_EQ(row.SubItems.Item(-1), nullptr);
    row.SubItems.DeleteAllObjects();
    EXPECT_EQ(row.SubItems.Count(), 0);
    EXPECT_EQ(row.AppendSubItem()->Key().ToUtf8(), "0");
}

TEST(ResultSubItem, NamesAreTheTextsPassedEvenFromAReusedBuffer) {
    Row row;
    // One buffer written over between the fields, as a decoder's scratch string is.
    cqlmString scratch(u"Alpha");
    row.AddSubItem(scratch.c_str(), 0, 0, 0, u"a");
    scratch = u"Beta";
    row.AddSubItem(scratch.c_str(), 0, 0, 0, u"b");
    const std::u16string copy = u"Alpha";
    row.AddSubItem(copy.c_str(), 0, 0, 0, u"c");
    row.AddSubItem(u"Data (ASCII)", 0, 0, 0, u"d");

    EXPECT_EQ(Of(row.SubItems.Item(0)->Name()), u"Alpha");
    EXPECT_EQ(Of(row.SubItems.Item(1)->Name()), u"Beta");
    EXPECT_EQ(&row.SubItems.Item(0)->Name(), &row.SubItems.Item(2)->Name()); // held once
    EXPECT_EQ(row.FindSubItem(u"Alpha"), row.SubItems.Item(0));
    EXPECT_EQ(row.FindSubItem(u"Beta"), row.SubItems.Item(1));
    EXPECT_EQ(row.FindSubItem(u"Alph"), nullptr);
    EXPECT_EQ(row.FindSubItem(u"AlphaX"), nullptr);
    EXPECT_EQ(row.FindSubItem(u"alpha"), nullptr);
    EXPECT_EQ(row.FindSubItemNoCase(u"ALPHA"), row.SubItems.Item(0));
    EXPECT_EQ(row.FindSubItemNoCase(u"DATA (ASCII)"), row.SubItems.Item(3));
    EXPECT_EQ(row.FindSubItemNoCase(u"Data (ASCII)"), nullptr); // the caller upper-cases
    EXPECT_EQ(row.FindSubItem(u""), nullptr);
}

// Names asked for from many buffers in turn, far more than the names remembered by address, and
// buffers written over in place between the rounds: every field carries the text passed.
TEST(ResultSubItem, NamesFromManyBuffersWrittenOverInPlace) {
    constexpr int kBuffers = 1500;
    std::vector<std::u16string> buffers(kBuffers);
    for (int i = 0; i < kBuffers; ++i)
        buffers[size_t(i)] =
            u"Name" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26 + 1, u'x');
    for (int round = 0; round < 4; ++round) {
        Row row;
        // Every round walks the buffers in another order and writes over some of them in place
        // (the same address, the same length, another text).
        std::vector<std::u16string> expected(kBuffers);
        for (int k = 0; k < kBuffers; ++k) {
            const int i = (k * (2 * round + 1) + round * 7) % kBuffers;
            std::u16string& b = buffers[size_t(i)];
            if ((i + round) % 3 == 0)
                b[4] = char16_t(u'a' + (b[4] - u'A' + round + 1) % 26);
            expected[size_t(k)] = b;
            row.AddSubItem(b.c_str(), 0, 0, 0, u"");
            // The same buffer asked for again at once, and one asked for just before.
            row.AddSubItem(b.c_str(), 0, 0, 0, u"");
        }
        ASSERT_EQ(row.SubItems.Count(), 2 * kBuffers);
        const Field* s = row.SubItems.First();
        for (int k = 0; k < kBuffers; ++k) {
            ASSERT_EQ(Of(s->Name()), expected[size_t(k)]) << round << " " << k;
            s = s->Next();
            ASSERT_EQ(Of(s->Name()), expected[size_t(k)]) << round << " " << k;
            s = s->Next();
        }
    }

    // One buffer holding a name, then a longer one that begins with it, then a shorter one.
    char16_t buffer[16] = u"Len";
    const char16_t* texts[] = {u"Len", u"Length", u"Le", u"Len"};
    Row row;
    for (const char16_t* text : texts) {
        std::u16string(text).copy(buffer, 15);
        buffer[std::u16string(text).size()] = 0;
        row.AddSubItem(buffer, 0, 0, 0, u"");
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Of(row.SubItems.Item(i)->Name()), texts[i]) << i;
}

// Rows filled on several threads at once and dropped on another: every name and text is the
// one set, and every chunk of text memory goes back once its texts and its thread are gone.
TEST(ResultSubItem, RowsFilledOnThreadsAndFreedElsewhereGiveTheirMemoryBack) {
    const long chunksBefore = cqlmzyvFieldStore::ChunkCount();
    const long runsBefore = cqlmzyvWaveFormAnalysisResultSubItems::RunCount();
    constexpr int kThreads = 4;
    constexpr int kRows = 3000;
    std::vector<std::vector<std::unique_ptr<Row>>> rows(kThreads);
    auto text = [](int t, int r) {
        std::u16string s(40 + r % 50, char16_t(u'a' + t));
        if (r % 7 == 0)
            s += u'\u20AC';
        return s;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::u16string name = u"Field" + std::u16string(1, char16_t(u'0' + t));
            for (int r = 0; r < kRows; ++r) {
                auto row = std::make_unique<Row>();
                row->AddSubItem(name.c_str(), r, r + 1, t, cqlmString(text(t, r).c_str()));
                row->AddSubItem(u"Len", r, r + 1, r, u"8");
                rows[t].push_back(std::move(row));
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    if (cqlmzyvFieldStore::UsesChunks()) {
        EXPECT_GT(cqlmzyvFieldStore::ChunkCount(), chunksBefore);
    }
    if (cqlmzyvWaveFormAnalysisResultSubItems::UsesRuns()) {
        // 2 fields a row: far more than one run each thread.
        EXPECT_GE(cqlmzyvWaveFormAnalysisResultSubItems::RunCount(), runsBefore + kThreads * 2 * kRows / cqlmzyvWaveFormAnalysisResultSubItems::RunFields);
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRows; ++r) {
            const Row& row = *rows[t][r];
            const Field* s = row.SubItems.Item(0);
            ASSERT_EQ(Of(s->Name()), u"Field" + std::u16string(1, char16_t(u'0' + t)));
            ASSERT_EQ(Of(s->Text()), text(t, r));
            ASSERT_EQ(s->StartTime, r);
            ASSERT_EQ(Of(row.FindSubItem(u"Len")->Text()), u"8");
        }
    }
    // Every other row dropped first, on this thread: no run goes back while it holds a field.
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRows; r += 2)
            rows[t][r].reset();
    for (int t = 0; t < kThreads; ++t)
        for (int r = 1; r < kRows; r += 2)
            ASSERT_EQ(Of(rows[t][r]->SubItems.First()->Text()), text(t, r));
    rows.clear();
    EXPECT_EQ(cqlmzyvFieldStore::ChunkCount(), chunksBefore);
    EXPECT_EQ(cqlmzyvWaveFormAnalysisResultSubItems::RunCount(), runsBefore);
}

TEST(ResultRow, ScalarTextsAndProblemTextsAreHeldOnlyWhenSet) {
    Row frame;
    EXPECT_TRUE(frame.Name().IsEmpty());
    EXPECT_TRUE(frame.ValueText().IsEmpty());
    frame.SetName(u"FrameCount");
    frame.SetValueText(cqlmString(u"12"));
    EXPECT_EQ(Of(frame.Name()), u"FrameCount");
    EXPECT_EQ(Of(frame.ValueText()), u"12");

    std::vector<std::u16string> texts;
    for (int i = 0; i < 130; ++i) {
        texts.push_back(u"Stuff Error " + std::u16string(1, char16_t(u'A' + i % 26)));
        frame.AddError(i, i + 1, cqlmString(texts.back().c_str()));
    }
    ASSERT_EQ(frame.Errors.Count(), 130);
    EXPECT_EQ(frame.ErrorCount, 130);
    for (int i = 0; i < 130; ++i)
        EXPECT_EQ(Of(*frame.Errors.Get(i)), texts[i]) << i;
    EXPECT_EQ(frame.Warnings.Count(), 0);
}

} // namespace
