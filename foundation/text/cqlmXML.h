#pragma once

#include "cqlmDynamicArrayTemplate.h"
#include "cqlmFile.h"
#include "cqlmString.h"

#include <vector>

// Streaming XML writer and pull reader; no document tree.
//
// Writer: BeginElement only pushes a name; a start tag is written when the
// first value (or child element) beneath it is written, so an element whose
// values all equal their defaults leaves no trace. Lines are indented with
// TABs and written as bytes with CR LF; every character at or above U+007F,
// and '#', is written as "&#x" + four upper-case hex digits + ";", so files
// are plain ASCII.
//
// Reader: loads the whole file (or the memory stream, see ReloadBuffer) and
// returns one tag at a time.
class cqlmXML {
public:
    enum TokenType { StartTag = 0, EndTag = 1, Element = 2, Comment = 3 };

    cqlmFile stream;          // the file or memory stream written and read
    cqlmString attributeText; // the part of the last tag read after its name
    cqlmString lastError;     // why the last Open failed

    cqlmXML();
    cqlmXML(const cqlmXML&) = delete;
    cqlmXML& operator=(const cqlmXML&) = delete;
    virtual ~cqlmXML();

    // Files larger than any settings file can be are not read.
    static constexpr uint64_t MaxReadBytes = uint64_t(64) << 20;

    bool Open(const cqlmString& path, bool forWrite, bool writeHeader);
    // The last Open for reading refused the file for its size (see MaxReadBytes).
    bool WasTooLarge() const { return m_tooLarge; }
    // The stream's close result, false also when a write failed since Open;
    // false when not open.
    bool Close();
    bool IsOpen() const { return m_open; }

    // Reading
    bool ReloadBuffer();
    bool ReadNextToken(TokenType& type, cqlmString& name, cqlmString& value);
    // The reading met text it could not take whole: the text ended inside a
    // tag, or a comment ended at a '>' that was not its "-->" and took
    // what followed into itself.
    bool TextWasCut() const { return m_textCut; }
    // The reading met an end tag that does not name the element open there, or an
    // element whose end tag names another: the text was damaged or is not this
    // system's. The declaration and "<!" tags open no element.
    bool TagsUnpaired() const { return m_tagsUnpaired; }

    // Writing
    void BeginElement(const char16_t* name);
    bool EndElement();
    bool WriteElement(const char16_t* name, const cqlmString& value);
    void WriteInt(const char16_t* name, int value, int defaultValue);
    void WriteDouble(const char16_t* name, double value, double defaultValue);
    void WriteBool(const char16_t* name, bool value, bool defaultValue);
    void WriteString(const char16_t* name, const cqlmString& value, const char16_t* defaultValue);
    bool WriteIndentedLine(const char16_t* text);
    bool WriteIndentedLine(const cqlmString& text) { return WriteIndentedLine(text.c_str()); }
    bool FlushPendingTags();
    bool WriteFailed() const { return m_writeFailed; }

    void EscapeText(const cqlmString& in, cqlmString& out);
    // Resolves the escapes in the first `length` characters of `in`.
    void UnescapeText(const cqlmString& in, int length, cqlmString& out);

private:
    bool WriteLine(const cqlmString& line);
    void Indent(cqlmString& line) const;
    bool LoadAll();
    int DataEnd() const;
    int FindByte(int from, unsigned char byte) const;
    void Bytes(int from, int to, cqlmString& out) const;
    void SplitTag(int from, int to, cqlmString& name);

    bool m_open = false;
    bool m_tooLarge = false;
    cqlmDynamicArrayTemplate<unsigned char> m_parseBuffer; // the text, then 8 zero bytes
    int m_parsePosition = 0;
    bool m_textCut = false;
    bool m_tagsUnpaired = false;
    std::vector<cqlmString> m_openTags; // the start tags read and not yet ended, outermost first
    std::vector<cqlmString> m_names;
    std::vector<bool> m_startWritten;
    int m_depth = -1;
    bool m_writeFailed = false;
    cqlmString m_line;
    cqlmString m_indented;
    cqlmString m_escaped;
    cqlmString m_raw;
    cqlmString m_number;
};
