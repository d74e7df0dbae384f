/*
 * Holds a growable block of strings and fills it from added texts, from delimiter or comma splits
 * of one text, or from the lines of a file. Count items are in use, and each Add keeps at least
 * one spare, growing by the growth step when it would not. Split, SplitCSV and LoadLines size the
 * block once from a counting pass and then fill it. Inputs that may alias the block's own items
 * are copied before the block is freed or regrown.
 */
#include "cqlmStringArray.h"

#include "cqlmFile.h"

#include <cstring>
#include <limits>
#include <string>

cqlmStringArray::cqlmStringArray() = default;

cqlmStringArray::cqlmStringArray(const cqlmStringArray& other) {
    *this = other;
}

// Copies into a block of the other's capacity; each item is assigned, so its text and tag come
// across.
cqlmStringArray& cqlmStringArray::operator=(const cqlmStringArray& other) {
    if (this == &other)
        return *this;
    FreeItems();
    if (other.m_capacity > 0) {
        m_items = new cqlmString[other.m_capacity];
        m_capacity = other.m_capacity;
        for (int i = 0; i < other.m_count; ++i)
            m_items[i] = other.m_items[i];
        m_count = other.m_count;
    }
    return *this;
}

cqlmStringArray::~cqlmStringArray() {
    delete[] m_items;
}

bool cqlmStringArray::SetCapacity(int n, bool keep) {
    if (n <= 0) {
        FreeItems();
        return true;
    }
    if (!keep) {
        FreeItems();
        m_items = new cqlmString[n];
        m_capacity = n;
        return true;
    }
    cqlmString* fresh = new cqlmString[n];
    // Growing from 25 items with 30 in use to n = 10 keeps only the first 10 and sets the count to
    // 10.
    int kept = m_count < n ? m_count : n;
    for (int i = 0; i < kept; ++i)
        fresh[i] = m_items[i];
    delete[] m_items;
    m_items = fresh;
    m_count = kept;
    m_capacity = n;
    return true;
}

void cqlmStringArray::FreeItems() {
    delete[] m_items;
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
}

void cqlmStringArray::Clear() {
    FreeItems();
}

void cqlmStringArray::Grow() {
    SetCapacity(m_capacity + m_growthStep, true);
}

void cqlmStringArray::Add(const char16_t* text) {
    // Growth happens one item early: with capacity 25 and count 24, the block becomes 50 before
    // item 24 is set, so a spare always remains.
    if (m_count + 1 >= m_capacity) {
        // The text may be one of our own items, which the growth replaces.
        cqlmString copy(text);
        Grow();
        m_items[m_count++].Set(copy.c_str());
        return;
    }
    m_items[m_count++].Set(text);
}

void cqlmStringArray::Add(const cqlmString& text) {
    if (m_count + 1 >= m_capacity) {
        cqlmString copy(text);
        Grow();
        m_items[m_count++] = copy;
        return;
    }
    m_items[m_count++] = text;
}

void cqlmStringArray::Add(const char* text) {
    if (m_count + 1 >= m_capacity)
        Grow();
    m_items[m_count++] = text;
}

// Copies `length` characters into the item, growing it to exactly length + 1 when too small.
void cqlmStringArray::SetItem(cqlmString& item, const char16_t* text, int length) {
    // A text of 5 characters needs 6 slots; a shorter buffer is replaced, without its content, by
    // one of exactly 6.
    if (item.Capacity() < length + 1)
        item.SetCapacity(length + 1, false);
    if (length)
        std::memcpy(item.Buffer(), text, sizeof(char16_t) * length);
    item.Buffer()[length] = 0;
}

void cqlmStringArray::Split(const char16_t* text, const char16_t* delimiter, bool mergeRepeats) {
    // Our own items may hold the arguments: work on copies.
    const cqlmString source(text), delim(delimiter);
    FreeItems();
    const int length = source.Length();
    const int step = delim.Length();
    if (step == 0) {
        SetCapacity(1, false);
        SetItem(m_items[0], source.c_str(), length);
        m_count = 1;
        return;
    }
    // The next delimiter from p on, -1 when there is none. The length is known: a text of many
    // fields (a long payload's "Data") is searched once, not measured again at every field.
    const char16_t* chars = source.c_str();
    // A match must fit entirely before the known length, so a delimiter is never compared past the
    // text's end.
    auto delimiterAt = [&](int i) {
        return i + step <= length && std::memcmp(chars + i, delim.c_str(), sizeof(char16_t) * step) == 0;
    };
    auto find = [&](int p) {
        for (int i = p; i + step <= length; ++i)
            if (delimiterAt(i))
                return i;
        return -1;
    };
    // Moves p past the delimiter found at d, and past repeats when merging.
    auto next = [&](int d) {
        int p = d + step;
        // With merging, each delimiter occurrence directly at p advances p by one character, not
        // by a whole delimiter.
        while (mergeRepeats && p < length && delimiterAt(p))
            ++p;
        return p;
    };
    // This counting pass and the filling pass below use the same find and next, so they agree on
    // the number of fields. For "a,,b" with "," this gives 2 delimiters without merging (3 fields)
    // and 1 with merging (2 fields).
    int delimiters = 0;
    for (int p = 0, d; (d = find(p)) >= 0; p = next(d))
        ++delimiters;
    SetCapacity(delimiters + 1, false);
    int p = 0;
    for (int field = 0; field <= delimiters; ++field) {
        int d = field < delimiters ? find(p) : length;
        SetItem(m_items[field], source.c_str() + p, d - p);
        if (field < delimiters)
            p = next(d);
    }
    m_count = delimiters + 1;
}

void cqlmStringArray::Split(const cqlmString& text, const cqlmString& delimiter, bool mergeRepeats) {
    Split(text.c_str(), delimiter.c_str(), mergeRepeats);
}

int cqlmStringArray::SplitCSV(const char16_t* text, int length) {
    if (!text || length < 0)
        length = 0;
    // The line may be one of our own items, which are reallocated or overwritten below.
    const std::u16string copy(text ? text : u"", static_cast<size_t>(length));
    const char16_t* line = copy.c_str();
    // Each comma adds one field, so "a,b,c" gives 3; quotes do not protect commas.
    int commas = 0;
    for (int i = 0; i < length; ++i)
        commas += line[i] == u',';
    const int n = commas + 1;
    // The block is reallocated only when it holds fewer than n items; otherwise existing items are
    // overwritten and any beyond n are left out of the count.
    if (n > m_count)
        SetCapacity(n, false);
    if (commas == 0) {
        if (m_count < 2)
            SetCapacity(1, false);
        m_items[0].SetCapacity(length + 1, false);
        SetItem(m_items[0], line, length);
        m_count = 1;
        return 1;
    }
    int start = 0;
    for (int field = 0; field < n; ++field) {
        int end = start;
        while (end < length && line[end] != u',')
            ++end;
        cqlmString& item = m_items[field];
        const int raw = end - start;
        if (item.Capacity() < raw + 1)
            item.SetCapacity(raw + 1, false);
        char16_t* out = item.Buffer();
        int k = 0;
        for (int i = start; i < end; ++i) {
            // Only a quote at a field's first or last position is dropped; for "\"x\"y" only the
            // opening quote goes.
            if (line[i] == u'"' && (i == start || i == end - 1))
                continue;
            out[k++] = line[i];
        }
        out[k] = 0;
        start = end + 1;
    }
    m_count = n;
    return n;
}

int cqlmStringArray::LoadLines(const cqlmString& path, bool) {
    cqlmFile file;
    if (!file.Open(path, false, false))
        return -1;
    // The byte buffer and the item count are int-sized.
    const uint64_t size64 = file.GetSize64();
    cqlmDynamicArrayTemplate<unsigned char> bytes;
    // Sizes of INT_MAX bytes or more are refused, because the buffer needs size + 1 bytes as an
    // int for the final terminator.
    bool read = size64 < static_cast<uint64_t>(std::numeric_limits<int>::max()) &&
                bytes.SetSize(static_cast<int>(size64) + 1, false);
    const int size = read ? static_cast<int>(size64) : 0;
    uint32_t wanted = static_cast<uint32_t>(size);
    read = read && (size == 0 || file.Read(bytes.data, &wanted));
    file.Close();
    if (!read)
        return -1;
    m_rawText = std::move(bytes);
    unsigned char* raw = m_rawText.data;

    auto isEnd = [](unsigned char b) { return b == 13 || b == 10; };
    int lines = 0;
    // Only a run of non-end bytes followed by a CR or LF is counted, so a CR LF pair or a blank
    // line adds nothing.
    for (int i = 0, run = 0; i < size; ++i) {
        if (!isEnd(raw[i])) {
            ++run;
        } else {
            lines += run > 0;
            run = 0;
        }
    }
    // Two spare items cover the last line when it has no line end, which the count misses. For
    // example, 3 ended lines plus one more gives capacity 5, and the fourth Add at count 3 still
    // leaves a spare, so no growth happens.
    SetCapacity(lines + 2, false);
    int start = 0;
    for (int i = 0; i < size; ++i) {
        if (!isEnd(raw[i]))
            continue;
        if (i > start) {
            // Each line is NUL-terminated in place at its end byte before being added.
            raw[i] = 0;
            Add(reinterpret_cast<const char*>(raw + start));
        }
        start = i + 1;
    }
    if (start < size) {
        // The last, unterminated line is closed in the extra byte reserved past the file's size.
        raw[size] = 0;
        Add(reinterpret_cast<const char*>(raw + start));
    }
    return 1;
}
