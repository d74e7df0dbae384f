#pragma once

#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"

// An ordered list of strings. Items are allocated in blocks of default strings; the items
// from Count() to Capacity() are allocated but hold nothing of meaning. Growth is by 25 items,
// and an Add always leaves at least one spare item. Split and SplitCSV allocate the exact
// number of items once.
class cqlmStringArray {
public:
    static constexpr int DefaultGrowthStep = 25;

    cqlmStringArray();
    cqlmStringArray(const cqlmStringArray& other);
    cqlmStringArray& operator=(const cqlmStringArray& other);
    virtual ~cqlmStringArray();

    // n = 0 frees every item. With keep, the text and tag of the first min(count, n) items
    // are kept and the count becomes min(count, n); without it the count becomes 0.
    bool SetCapacity(int n, bool keep);
    void FreeItems();
    void Clear();

    int Count() const { return m_count; }
    int Capacity() const { return m_capacity; }

    // The item at index, which must be below Count().
    cqlmString* Get(int index) { return &m_items[index]; }
    const cqlmString* Get(int index) const { return &m_items[index]; }

    void Add(const char16_t* text);
    void Add(const cqlmString& text); // text and tag
    void Add(const char* text);       // bytes widened by sign extension

    // Replaces the content with the fields of text between the delimiters. With
    // mergeRepeats, each occurrence of the delimiter right after one skips one character.
    // An empty delimiter gives the whole text as the one item.
    void Split(const char16_t* text, const char16_t* delimiter, bool mergeRepeats);
    void Split(const cqlmString& text, const cqlmString& delimiter, bool mergeRepeats);

    // Splits the first `length` characters of one comma-separated line into fields, dropping
    // a '"' at a field's first or last position; a line without a comma is kept whole.
    // Returns the number of fields.
    int SplitCSV(const char16_t* line, int length);

    // Loads the non-empty lines of a text file (CR, LF or CR LF line ends; bytes widened by
    // sign extension). 1 when the file was read, -1 (list unchanged) when it cannot be opened
    // or read. The second argument has no effect.
    int LoadLines(const cqlmString& path, bool unused = false);

private:
    void Grow();
    static void SetItem(cqlmString& item, const char16_t* text, int length);

    cqlmDynamicArrayTemplate<unsigned char> m_rawText; // bytes of the last file loaded
    cqlmString* m_items = nullptr;
    int m_count = 0;
    int m_capacity = 0;
    int m_growthStep = DefaultGrowthStep;
};
