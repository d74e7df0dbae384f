/*
 * Tests cqlmXML as a writer into a memory stream or a file, as a tokenizer of text placed in its
 * memory buffer, and as a file opener that checks the declaration and the size. Writer tests call
 * BeginElement, the typed Write calls and EndElement in nesting order, then compare the exact
 * bytes. Reader tests fill the memory buffer, call ReloadBuffer once, then loop on ReadNextToken
 * until it returns false. Escaping is checked on its own and through a full write-then-read round
 * trip; file tests use a TempFolder, and one of them also runs python3 as a second reader.
 */
#include "TempFolder.h"
#include "Utf16.h"
#include "cqlmXML.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// A writer into a memory stream.
class MemoryWriter {
public:
    // Turning diskMode off sends every write into memoryBuffer, and position then counts the bytes
    // written so far.
    cqlmXML xml;
    MemoryWriter() {
        xml.stream.diskMode = false;
        xml.stream.position = 0;
    }
    // Only the first position bytes are returned, so any spare capacity in the buffer is never
    // compared.
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(xml.stream.memoryBuffer.data), xml.stream.position);
    }
};

// One reader result: type holds a cqlmXML::TokenType, and attributes is the reader's attributeText
// copied as it stood after the token.
struct Token {
    int type;
    std::string name, value, attributes;
    bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
    return os << "{" << t.type << " '" << t.name << "' '" << t.value << "' '" << t.attributes << "'}";
}

// Every token of a text placed into a memory stream (no declaration, so
// parsing starts at 0); cut receives whether the reader found the text cut.
std::vector<Token> Tokens(const std::string& text, bool* cut = nullptr) {
    // Unlike MemoryWriter, this reader starts from an explicitly sized buffer that holds exactly
    // the text bytes.
    cqlmXML xml;
    xml.stream.diskMode = false;
    xml.stream.memoryBuffer.SetSize(static_cast<int>(text.size()), false);
    for (size_t i = 0; i < text.size(); ++i)
        xml.stream.memoryBuffer.data[i] = static_cast<unsigned char>(text[i]);
    // ReloadBuffer must run after the buffer is filled and before the first ReadNextToken.
    EXPECT_TRUE(xml.ReloadBuffer());
    std::vector<Token> tokens;
    cqlmXML::TokenType type;
    // Seeding both outputs with "untouched" shows which token kinds leave name or value alone:
    // comments and a bare end tag never set the value.
    cqlmString name(u"untouched"), value(u"untouched");
    while (xml.ReadNextToken(type, name, value))
        tokens.push_back({type, name.ToUtf8(), value.ToUtf8(), xml.attributeText.ToUtf8()});
    if (cut != nullptr)
        *cut = xml.TextWasCut();
    return tokens;
}

// The start tag of an element is held back until something is written inside it. An element whose
// every value equals its default writes nothing, and its EndElement returns false. For "C", z
// equals its default of 3, so neither <C> nor </C> appears. The last EndElement returns false
// because no element is left open.
TEST(cqlmXMLWriter, StartTagsAreWrittenOnlyAboveValues) {
    MemoryWriter w;
    w.xml.BeginElement(u"A");
    w.xml.WriteInt(u"x", 1, 0);
    w.xml.BeginElement(u"B");
    w.xml.WriteInt(u"y", 2, 0);
    EXPECT_TRUE(w.xml.EndElement());
    w.xml.BeginElement(u"C");
    w.xml.WriteInt(u"z", 3, 3); // equal to its default
    EXPECT_FALSE(w.xml.EndElement());
    EXPECT_TRUE(w.xml.EndElement());
    EXPECT_FALSE(w.xml.EndElement());
    EXPECT_EQ(w.Bytes(), "<A>\r\n<x>1</x>\r\n<B>\r\n\t<y>2</y>\r\n</B>\r\n</A>\r\n");

    MemoryWriter empty;
    empty.xml.BeginElement(u"A");
    empty.xml.BeginElement(u"B");
    // FlushPendingTags writes the held-back start tags even with no value under them, and returns
    // true because it wrote something.
    EXPECT_TRUE(empty.xml.FlushPendingTags());
    EXPECT_EQ(empty.Bytes(), "<A>\r\n<B>\r\n");

    MemoryWriter nothing;
    nothing.xml.BeginElement(u"A");
    nothing.xml.BeginElement(u"B");
    // Both elements close with nothing inside them, so no start tag was ever written, and the
    // later flush has nothing to write.
    EXPECT_FALSE(nothing.xml.EndElement());
    EXPECT_FALSE(nothing.xml.EndElement());
    EXPECT_FALSE(nothing.xml.FlushPendingTags());
    EXPECT_EQ(nothing.Bytes(), "");
}

// The indentation is one tab less than the depth, and never below zero. A and B at depths 0 and 1
// get no tab, C at depth 2 gets one, and v at depth 3 gets two.
TEST(cqlmXMLWriter, DeepNestingIndents) {
    MemoryWriter w;
    w.xml.BeginElement(u"A");
    w.xml.BeginElement(u"B");
    w.xml.BeginElement(u"C");
    w.xml.WriteBool(u"v", true, false);
    w.xml.EndElement();
    w.xml.EndElement();
    w.xml.EndElement();
    EXPECT_EQ(w.Bytes(), "<A>\r\n<B>\r\n\t<C>\r\n\t\t<v>True</v>\r\n\t</C>\r\n</B>\r\n</A>\r\n");
}

// The comparison with the default is exact, but the written form is short. 0.1 against 0.1 is
// skipped, while 0.30000000000000004 against 0.3 is written as "0.3". The string default is
// case-sensitive, so "Same" is written. An empty string with a null default is skipped.
TEST(cqlmXMLWriter, TypedValuesAndDefaults) {
    MemoryWriter w;
    w.xml.WriteDouble(u"d", 0.1, 0.1);
    w.xml.WriteDouble(u"d", 0.30000000000000004, 0.3);
    w.xml.WriteDouble(u"e", 1e-300, 0);
    w.xml.WriteInt(u"i", -42, 0);
    w.xml.WriteBool(u"b", false, true);
    w.xml.WriteBool(u"b", true, true);
    w.xml.WriteString(u"s", cqlmString(u"same"), u"same");
    w.xml.WriteString(u"s", cqlmString(u"Same"), u"same");
    w.xml.WriteString(u"t", cqlmString(u""), nullptr);
    EXPECT_EQ(w.Bytes(), "<d>0.3</d>\r\n<e>1e-300</e>\r\n<i>-42</i>\r\n<b>False</b>\r\n<s>Same</s>\r\n");
}

// Every character from 0x7F up becomes &#x and four uppercase hex digits. '#' is escaped too, so
// that a bare "#x0041;" in a value cannot be read back as an escape. A tab passes through
// unchanged.
TEST(cqlmXMLText, Escaping) {
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"a<b & c", "a&lt;b &amp; c"},
        {u"\u00B5", "&#x00B5;"},
        {u"tab\there", "tab\there"},
        {u"\"q\" 'a' >", "&quot;q&quot; &apos;a&apos; &gt;"},
        {u"#x0041;", "&#x0023;x0041;"},
        {u"\u007F~\uFFE9", "&#x007F;~&#xFFE9;"},
        {u"", ""},
    };
    cqlmXML xml;
    for (const auto& c : cases) {
        cqlmString out(u"old");
        xml.EscapeText(cqlmString(c.in.c_str()), out);
        EXPECT_EQ(out.ToUtf8(), c.out);
    }
    // The same string is passed as both input and output, and both EscapeText and UnescapeText
    // must produce the right result.
    cqlmString same(u"<\u00B5>");
    xml.EscapeText(same, same);
    EXPECT_EQ(same.ToUtf8(), "&lt;&#x00B5;&gt;");
    xml.UnescapeText(same, same.Length(), same);
    EXPECT_TRUE(same == u"<\u00B5>");
}

// A length of -2 means the whole input. Lowercase hex is accepted, and a bare #xHHHH; without '&'
// is decoded as well. Unknown entities, bad hex digits and &#x0000; stay as written. A length of
// zero or below gives an empty result, and a length past the end reads the whole text.
TEST(cqlmXMLText, Unescaping) {
    const struct {
        std::string in;
        int length;
        std::u16string out;
    } cases[] = {
        {"a&lt;b &amp; c&gt;&quot;&apos;", -2, u"a<b & c>\"'"},
        {"&#x00B5;&#xffe9;", -2, u"\u00B5\uFFE9"},
        {"#x0041;", -2, u"A"}, // a bare escape is read as the character too
        {"&#x0023;x0041;", -2, u"#x0041;"},
        {"&unknown; & &lt", -2, u"&unknown; & &lt"},
        {"&#x00G1; #x12", -2, u"&#x00G1; #x12"},
        {"&#x0000;", -2, u"&#x0000;"},
        // Only the given length is read, escapes cut by it included.
        {"&amp;", 3, u"&am"},
        {"x#x0041;", 7, u"x#x0041"},
        {"abc", 0, u""},
        {"abc", -1, u""},
        {"abc", 10, u"abc"},
    };
    cqlmXML xml;
    for (const auto& c : cases) {
        const cqlmString in = Utf16(c.in);
        cqlmString out(u"old");
        xml.UnescapeText(in, c.length == -2 ? in.Length() : c.length, out);
        EXPECT_TRUE(out == c.out.c_str()) << c.in << " -> " << out.ToUtf8();
    }
}

// Rows in the table show these reader rules: a self-closing tag gives an empty value, and the
// attribute text is kept raw. A comment's text comes back in name with escapes undone. An end tag
// keeps the previous value; an end tag whose name differs is not rejected. An unfinished comment
// or tag yields nothing more, and text with no tags yields no tokens.
TEST(cqlmXMLReader, Tokens) {
    const struct {
        std::string text;
        std::vector<Token> tokens;
    } cases[] = {
        {"<Key>5</Key>", {{cqlmXML::Element, "Key", "5", ""}}},
        {"<Key/>", {{cqlmXML::Element, "Key", "", ""}}},
        {"<Key a=1>x</Key>", {{cqlmXML::Element, "Key", "x", "a=1"}}},
        {"<Key a=1 b=2/>", {{cqlmXML::Element, "Key", "", "a=1 b=2"}}},
        {"<!--note-->", {{cqlmXML::Comment, "note", "untouched", ""}}},
        {"<!-->", {{cqlmXML::Comment, "", "untouched", ""}}},
        {"<!--->", {{cqlmXML::Comment, "", "untouched", ""}}},
        {"<!-- a &amp; b -->", {{cqlmXML::Comment, " a & b ", "untouched", ""}}},
        {"\r\n<A>\r\n\t<v> a&lt;b\t</v>\r\n</A>\r\n",
         {{cqlmXML::StartTag, "A", "", ""},
          {cqlmXML::Element, "v", " a<b\t", ""},
          {cqlmXML::EndTag, "A", " a<b\t", ""}}}, // values stay
        {"<A>\r\n<!-- unfinished", {{cqlmXML::StartTag, "A", "", ""}}},
        {"<A><B", {{cqlmXML::StartTag, "A", "", ""}}},
        {"<v>1</w>", {{cqlmXML::Element, "v", "1", ""}}},
        {"<v>1</", {{cqlmXML::Element, "v", "1", ""}}},
        {"text only", {}},
        {"", {}},
        {"<>", {{cqlmXML::StartTag, "", "", ""}}},
        {"</>", {{cqlmXML::EndTag, "", "untouched", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

// Text that ends inside a tag, or a comment that takes what follows into
// itself, is reported; a text read whole is not.
TEST(cqlmXMLReader, CutTextIsReported) {
    const struct {
        std::string text;
        bool cut;
    } cases[] = {
        {"<A>\r\n<!-- note -->\r\n<v>1</v>\r\n</A>\r\n", false},
        {"<A><v/><w>x</w></A>", false},
        {"text only", false},
        {"", false},
        {"<A>\r\n<!-- unfinished", true},
        {"<A>\r\n<!-- unfinished\r\n<v>1</v>\r\n</A>", true},
        {"<!-->", true},
        {"<A><B", true},
        {"<v>1</", true},
    };
    for (const auto& c : cases) {
        // Starting cut at the opposite of the expected value proves that Tokens really stored
        // TextWasCut's result. Note "<!-->" and "<v>1</" are reported cut even though each still
        // yields a token.
        bool cut = !c.cut;
        Tokens(c.text, &cut);
        EXPECT_EQ(cut, c.cut) << c.text;
    }
}

// The value mixes every escaped character, non-ASCII text, a tab and a literal "#x0041;". Every
// written byte must stay below 0x7F, and reading the bytes back must return the exact value.
TEST(cqlmXMLReader, ValueWithAllEscapesRoundTrips) {
    const std::u16string value = u"#x0041; <&> \"'\u00B5\u20AC\ttab#";
    MemoryWriter w;
    w.xml.BeginElement(u"Root");
    w.xml.WriteString(u"Text", cqlmString(value.c_str()), u"");
    w.xml.EndElement();
    const std::string bytes = w.Bytes();
    for (char ch : bytes)
        EXPECT_LT(static_cast<unsigned char>(ch), 0x7F);
    cqlmXML r;
    r.stream.diskMode = false;
    r.stream.memoryBuffer.SetSize(static_cast<int>(bytes.size()), false);
    std::copy(bytes.begin(), bytes.end(), r.stream.memoryBuffer.data);
    ASSERT_TRUE(r.ReloadBuffer());
    cqlmXML::TokenType type;
    cqlmString name, read;
    ASSERT_TRUE(r.ReadNextToken(type, name, read));
    // The first token read is the Root start tag; the second is the Text element that carries the
    // value.
    ASSERT_TRUE(r.ReadNextToken(type, name, read));
    EXPECT_EQ(type, cqlmXML::Element);
    EXPECT_TRUE(read == value.c_str()) << read.ToUtf8();
}

// Each test gets its own TempFolder. ReadFile opens a file for reading, collects every token and
// also requires Close to succeed. It blanks end-tag values, because they only repeat the value
// read before them.
class cqlmXMLFile : public ::testing::Test {
protected:
    TempFolder folder;
    cqlmString Path(const std::string& name) { return Utf16(folder / name); }

    std::vector<Token> ReadFile(const std::string& name) {
        cqlmXML xml;
        EXPECT_TRUE(xml.Open(Path(name), false, true)) << xml.lastError.ToUtf8();
        std::vector<Token> tokens;
        cqlmXML::TokenType type;
        cqlmString n, v;
        while (xml.ReadNextToken(type, n, v))
            tokens.push_back({type, n.ToUtf8(), type == cqlmXML::EndTag ? "" : v.ToUtf8(), ""});
        EXPECT_TRUE(xml.Close());
        return tokens;
    }
};

// Close on an object that was never opened returns false. The declaration must be the very first
// bytes, in lowercase, with version "1.0". An empty file, a file without a declaration and a
// leading blank line are all refused with the same version message, and IsOpen stays false after
// each refusal.
TEST_F(cqlmXMLFile, OpenErrors) {
    cqlmXML xml;
    EXPECT_FALSE(xml.Close()); // not open
    EXPECT_FALSE(xml.Open(Path("missing.xml"), false, true));
    EXPECT_EQ(xml.lastError.ToUtf8(), "Couldn't open file \"" + (folder / "missing.xml") +
                                          "\" for reading.  Details: OpenFile API method failed.");
    EXPECT_FALSE(xml.Open(Path("no/folder.xml"), true, true));
    EXPECT_EQ(xml.lastError.ToUtf8(),
              "Problem opening file for writing.  Details: OpenFile API method failed.");

    const char* bad[] = {"<?XML version=\"1.0\"?>\r\n<A/>\r\n", "", "<A/>\r\n",
                         "\r\n<?xml version=\"1.0\"?>\r\n", "<?xml version=\"1.1\"?>\r\n"};
    for (const char* text : bad) {
        TempFolder::WriteBytes(folder / "bad.xml", text);
        EXPECT_FALSE(xml.Open(Path("bad.xml"), false, true)) << text;
        EXPECT_EQ(xml.lastError.ToUtf8(), "Not a valid XML file.  Details: XML version string not correct.");
        EXPECT_FALSE(xml.IsOpen());
    }
    // Neither a large file without line ends nor a device takes long to refuse.
    TempFolder::WriteBytes(folder / "zeros.xml", std::string(4 << 20, '\0'));
    // Four MiB of zero bytes with no line end fail the version check. /dev/zero fails earlier, at
    // opening, and neither case sets WasTooLarge.
    EXPECT_FALSE(xml.Open(Path("zeros.xml"), false, true));
    EXPECT_EQ(xml.lastError.ToUtf8(), "Not a valid XML file.  Details: XML version string not correct.");
    EXPECT_FALSE(xml.Open(cqlmString(u"/dev/zero"), false, true));
    EXPECT_EQ(xml.lastError.ToUtf8(),
              "Couldn't open file \"/dev/zero\" for reading.  Details: OpenFile API method failed.");
    EXPECT_FALSE(xml.WasTooLarge());
    // A file larger than any settings file is refused before any of it is read.
    for (const uint64_t size : {cqlmXML::MaxReadBytes + 1, uint64_t(1) << 30}) {
        // resize_file pads the small valid document with zero bytes up to the size under test. The
        // refusal must name that size, which shows the limit is checked from the file's length.
        TempFolder::WriteBytes(folder / "huge.xml", "<?xml version=\"1.0\"?>\r\n<v>1</v>\r\n");
        std::filesystem::resize_file(folder / "huge.xml", size);
        EXPECT_FALSE(xml.Open(Path("huge.xml"), false, true));
        EXPECT_TRUE(xml.WasTooLarge());
        EXPECT_EQ(xml.lastError.ToUtf8(), "The file \"" + (folder / "huge.xml") +
                                              "\" is not read: it holds " + std::to_string(size) +
                                              " bytes, more than the 64 MiB a settings file can hold.");
    }
}

// An encoding attribute, a UTF-8 byte order mark and LF-only line ends are all accepted. Content
// that follows the declaration on the same line is still read.
TEST_F(cqlmXMLFile, DeclarationForms) {
    const std::vector<Token> one = {{cqlmXML::Element, "v", "1", ""}};
    TempFolder::WriteBytes(folder / "enc.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<v>1</v>\r\n");
    EXPECT_EQ(ReadFile("enc.xml"), one);
    TempFolder::WriteBytes(folder / "bom.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<v>1</v>\n");
    EXPECT_EQ(ReadFile("bom.xml"), one);
    // What follows the declaration on its own line is read.
    const char* oneLine[] = {"<?xml version=\"1.0\"?><v>1</v>",
                             "\xEF\xBB\xBF<?xml version=\"1.0\"?><v>1</v>\r\n",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <v>1</v>"};
    for (const char* text : oneLine) {
        TempFolder::WriteBytes(folder / "oneline.xml", text);
        EXPECT_EQ(ReadFile("oneline.xml"), one) << text;
    }
}

// Close returns true once and false on the second call. python3 must be on PATH: the script prints
// depth|tag|text, with text only for elements that have no children. A nonzero pclose status fails
// the test and shows whatever the script printed.
TEST_F(cqlmXMLFile, WriteReadAndPythonAgrees) {
    {
        cqlmXML xml;
        ASSERT_TRUE(xml.Open(Path("settings.xml"), true, true));
        xml.BeginElement(u"MorvaneSettings");
        xml.WriteString(u"Name", cqlmString(u"R\u00E9sum\u00E9 <1> & \"2\" #x0041;"), u"");
        xml.BeginElement(u"MorvaneDecoder");
        xml.WriteInt(u"DecoderType", 4, 0);
        xml.WriteDouble(u"ThresholdHigh", 2.5, 0);
        xml.WriteString(u"Unit", cqlmString(u"\u00B5s \u20AC"), u"");
        xml.EndElement();
        xml.WriteBool(u"Flag", true, false);
        xml.EndElement();
        EXPECT_TRUE(xml.Close());
        EXPECT_FALSE(xml.Close());
    }
    const std::vector<Token> expected = {
        {cqlmXML::StartTag, "MorvaneSettings", "", ""},
        {cqlmXML::Element, "Name", "R\xC3\xA9sum\xC3\xA9 <1> & \"2\" #x0041;", ""},
        {cqlmXML::StartTag, "MorvaneDecoder", "", ""},
        {cqlmXML::Element, "DecoderType", "4", ""},
        {cqlmXML::Element, "ThresholdHigh", "2.5", ""},
        {cqlmXML::Element, "Unit", "\xC2\xB5s \xE2\x82\xAC", ""},
        {cqlmXML::EndTag, "MorvaneDecoder", "", ""},
        {cqlmXML::Element, "Flag", "True", ""},
        {cqlmXML::EndTag, "MorvaneSettings", "", ""},
    };
    EXPECT_EQ(ReadFile("settings.xml"), expected);

    // An independent parser reads the same document.
    const std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "def walk(e, d):\n"
        "    text = (e.text or '') if len(e) == 0 else ''\n"
        "    sys.stdout.buffer.write(('%d|%s|%s\\n' % (d, e.tag, text)).encode('utf-8'))\n"
        "    for c in e: walk(c, d + 1)\n"
        "walk(ET.parse(sys.argv[1]).getroot(), 0)\n";
    TempFolder::WriteBytes(folder / "walk.py", script);
    const std::string command = "python3 " + (folder / "walk.py") + " " + (folder / "settings.xml");
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "0|MorvaneSettings|\n"
                      "1|Name|R\xC3\xA9sum\xC3\xA9 <1> & \"2\" #x0041;\n"
                      "1|MorvaneDecoder|\n"
                      "2|DecoderType|4\n"
                      "2|ThresholdHigh|2.5\n"
                      "2|Unit|\xC2\xB5s \xE2\x82\xAC\n"
                      "1|Flag|True\n");
}

// The file already holds valid content before it is opened for writing. After the failed writes,
// WriteFailed is set, Close returns false, and the file's old bytes must still be there.
TEST_F(cqlmXMLFile, FailedWriteIsReportedByClose) {
    TempFolder::WriteBytes(folder / "keep.xml", "<?xml version=\"1.0\"?>\r\n<v>old</v>\r\n");
    cqlmXML xml;
    ASSERT_TRUE(xml.Open(Path("keep.xml"), true, true));
    {
        // Writes beyond 200 bytes fail with EFBIG.
        void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lower = old;
        lower.rlim_cur = 200;
        setrlimit(RLIMIT_FSIZE, &lower);
        xml.BeginElement(u"A");
        for (int i = 0; i < 50; ++i)
            xml.WriteInt(u"value", i, -1);
        xml.EndElement();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, handler);
    }
    EXPECT_TRUE(xml.WriteFailed());
    EXPECT_FALSE(xml.Close());
    EXPECT_EQ(TempFolder::ReadBytes(folder / "keep.xml"), "<?xml version=\"1.0\"?>\r\n<v>old</v>\r\n");
}

} // namespace
