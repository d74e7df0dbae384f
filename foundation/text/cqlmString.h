#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The system's text type: an owned, NUL-terminated buffer of UTF-16 code units with a
// capacity (characters, terminator included), a growth step and a caller's tag that
// travels with copies. There is no length field; the length is found by scanning.
//
// Growth rules (callers that size buffers themselves rely on them):
//  - Set / operator=(const char16_t*) grows to length + growth step + 1, dropping the content;
//  - operator=(const cqlmString&), operator=(const char*), SetFromAnsi and Fill grow to
//    exactly length + 1, dropping the content;
//  - Append / operator+= grows to combined length + growth step + 1, keeping the content.
// A buffer never shrinks except through SetCapacity and FreeBuffer.
//
// Narrow C strings are widened byte by byte with sign extension (0x80-0xFF become
// U+FF80-U+FFFF), so that writing the low byte of each character gives the bytes back.
// SetFromAnsi / SetFromUtf8 and ToUtf8 convert properly between UTF-8 and UTF-16 and are
// meant for text that meets the operating system (paths, environment).
//
// Every number format is independent of the process locale.
class cqlmString {
public:
    static constexpr int DefaultGrowthStep = 50;
    // Buffers of up to this many characters (a default string has 8) are held inside the object,
    // so that the many short texts (keys, field names, numbers) cost no allocation.
    static constexpr int InlineCapacity = 10;

    cqlmString();
    cqlmString(int capacity, int growthStep);
    cqlmString(const char16_t* text);
    cqlmString(const char* text);
    cqlmString(const cqlmString& other);
    virtual ~cqlmString();

    // A string that is always empty; lives from first use until the process exits.
    static const cqlmString& Empty();

    // --- capacity and raw access
    bool SetCapacity(int chars, bool keep);
    void FreeBuffer();
    void Truncate(int length);
    int Length() const;
    bool IsEmpty() const;

    // The buffer may be written directly, always within Capacity() characters.
    char16_t* Buffer() { return m_buffer; }
    const char16_t* Buffer() const { return m_buffer; }
    // Never null: an object without a buffer gives an empty text.
    const char16_t* c_str() const { return m_buffer ? m_buffer : u""; }
    int Capacity() const { return m_capacity; }
    int GrowthStep() const { return m_growthStep; }
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }

    // --- setting and appending
    void Set(const char16_t* text);
    cqlmString& operator=(const char16_t* text);
    cqlmString& operator=(const cqlmString& other);
    cqlmString& operator=(const char* text);
    void SetFromAnsi(const char* text);
    void SetFromUtf8(const char* text);
    void SetFromUtf8(const char* text, size_t bytes);
    std::string ToUtf8() const;

    void Append(const char16_t* text);
    cqlmString& operator+=(const char16_t* text);
    cqlmString& operator+=(const cqlmString& other);
    cqlmString& operator+=(const char* text);
    cqlmString operator+(const cqlmString& other) const;
    cqlmString operator+(const char16_t* text) const;

    // --- comparison and search
    static int Compare(const char16_t* a, const char16_t* b);
    bool operator==(const char16_t* text) const;
    bool operator==(const cqlmString& other) const;
    bool operator==(const char* text) const;
    int Find(int start, const char16_t* text) const;
    int Find(int start, const cqlmString& text) const;
    bool HasWildcard() const;
    bool CompareAt(const char16_t* text, int position, bool caseSensitive) const;
    bool StartsWith(const char16_t* text, bool caseSensitive) const;

    // --- editing in place
    void ToLower();
    cqlmString& ToUpper();
    void Left(int count);
    void Right(int count);
    void Mid(int start, int count);
    void Trim();
    cqlmString& RemoveChar(char16_t ch);
    void Fill(int count, const char16_t* ch);
    void MakeWildcardPattern();

    // --- parsing (the text is not changed)
    int32_t ToInt() const;
    int32_t ToLong(bool hex) const;
    uint32_t ToULong(bool hex) const;
    uint32_t HexToUInt() const;
    // The value of c as a hexadecimal digit (0-9, a-f, A-F); -1 when it is none.
    static constexpr int HexDigitValue(char16_t c) {
        return c >= u'0' && c <= u'9'   ? c - u'0'
               : c >= u'a' && c <= u'f' ? c - u'a' + 10
               : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                        : -1;
    }
    double ToDouble() const;
    bool ToBool() const;
    bool WildcardMatch(const cqlmString& pattern) const;

    // --- clipboard, through the installed cqlmClipboard; false when it cannot be opened
    bool CopyToClipboard() const;
    bool PasteFromClipboard();

    // --- value formatting (the tag is left unchanged)
    cqlmString& operator=(int value);
    cqlmString& operator=(bool value);
    cqlmString& operator=(double value);
    cqlmString& operator+=(int value);
    cqlmString& operator+=(double value);
    // Single characters would silently become their code as a number.
    cqlmString& operator=(char) = delete;
    cqlmString& operator=(char16_t) = delete;
    cqlmString& operator+=(char) = delete;
    cqlmString& operator+=(char16_t) = delete;

    void SetHex(uint32_t value);
    void SetHex2(uint32_t value);
    cqlmString& FormatHex(uint32_t value, int digits);
    void FormatDouble(double value, bool exponential, int decimals);
    void FormatDoubleLike(double value, const cqlmString& pattern);
    void FormatEngineering(double value, const cqlmString& pattern, const cqlmString& unit,
                           bool longPrefixes);
    void FormatDuration(double seconds);
    void FormatNow(unsigned style);

    // The local time FormatNow reads; tests install a fixed clock. Null restores the system clock.
    using LocalTimeSource = void (*)(std::tm& out);
    static void SetLocalTimeSource(LocalTimeSource source);

    // Sign-extending widening of one narrow byte.
    static char16_t WidenByte(char byte) { return static_cast<char16_t>(static_cast<signed char>(byte)); }

private:
    char16_t* NewBuffer(int chars);
    void ReleaseBuffer();
    void Allocate(int chars);
    void AppendCounted(const char16_t* text, int count);
    void WriteAscii(const char* text, bool zeroExtend);
    void SetDigits(const char* text, int length);

    int m_growthStep;
    int m_tag = 0;
    char16_t* m_buffer = nullptr;
    int m_capacity = 0;
    char16_t m_inline[InlineCapacity]; // the buffer when m_buffer points here
};
