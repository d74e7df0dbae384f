#pragma once

#include <cstdint>

#include "cqlmObjectPool.h"
#include "cqlmString.h"
#include "cqlmzyvFieldStore.h"

class cqlmzyvWaveFormAnalysisResultSubItems;
class cqlmzyvWaveFormAnalysisResultSubItem;

// A text made ready once to be set into many fields (a number, a measurement met again): a
// text that fits inside a field is kept as the field holds it, and setting it is a copy.
class cqlmzyvFieldText {
public:
    cqlmzyvFieldText() = default;
    explicit cqlmzyvFieldText(const char16_t* text) { Set(text); }
    explicit cqlmzyvFieldText(const cqlmString& text) { Set(text); }

    void Set(const char16_t* text);
    void Set(const cqlmString& text);
    const cqlmString& Text() const { return m_text; }

    // Bytes of a text as a field holds it inside itself.
    static constexpr int Held = 25;

private:
    friend class cqlmzyvWaveFormAnalysisResultSubItem;

    cqlmString m_text;
    // The text as a field holds it inside itself (its last byte the length), or a last byte
    // above any length when the text does not fit.
    unsigned char m_held[Held] = {};
};

// One named field of a result row; its name is the short name of one of the decoder's list
// columns. Fields come by the million, so a field is 64 bytes, carved with others of its thread
// from one run of memory (a row takes its fields from the run being carved): the name is
// the number of a name held once for the process, the key its number, and the text sits in
// the field itself (up to TextInline characters of one byte each) or else in the shared text
// memory (cqlmzyvFieldStore). The texts read back are exactly those that were set.
class cqlmzyvWaveFormAnalysisResultSubItem : public cqlmPooledObject<cqlmzyvWaveFormAnalysisResultSubItem> {
public:
    // Characters that a text of characters up to U+00FF may have and still sit inside the field.
    static constexpr int TextInline = 24;

    cqlmzyvWaveFormAnalysisResultSubItem() = default;
    ~cqlmzyvWaveFormAnalysisResultSubItem() { ReleaseText(); }
    cqlmzyvWaveFormAnalysisResultSubItem(const cqlmzyvWaveFormAnalysisResultSubItem&) = delete;
    cqlmzyvWaveFormAnalysisResultSubItem& operator=(const cqlmzyvWaveFormAnalysisResultSubItem&) = delete;

    const cqlmString& Name() const { return cqlmzyvFieldStore::Name(m_name); }
    // The name with its letters upper-cased.
    const cqlmString& UpperName() const { return cqlmzyvFieldStore::UpperName(m_name); }
    void SetName(const char16_t* name) { m_name = cqlmzyvFieldStore::Intern(name); }
    void SetName(cqlmzyvFieldName name) { m_name = name.Number(); }
    bool NameIs(const char16_t* name) const;

    // The key: the decimal text of the field's key number within its row.
    cqlmString Key() const;
    int KeyNumber() const { return m_key; }

    double Value = 0;

    cqlmString Text() const;
    void GetText(cqlmString& out) const;
    void SetText(const char16_t* text);
    void SetText(const cqlmString& text);
    void SetText(const cqlmzyvFieldText& text);
    // The decimal text of value, as cqlmString's operator=(int) writes it.
    void SetDecimalText(int value);

    double StartTime = 0; // microseconds
    double EndTime = 0;   // microseconds

    // The row's next field, or none.
    cqlmzyvWaveFormAnalysisResultSubItem* Next() const { return m_next; }

private:
    friend class cqlmzyvWaveFormAnalysisResultSubItems;
    friend class cqlmzyvFieldText;
    friend class cqlmzyvWaveFormAnalysisResult;

    // m_text[TextTag]: 0 .. TextInline, the length of a text held in m_text of one byte a
    // character; TagNarrow or TagWide, a text elsewhere (pointer and length in m_text) of one
    // byte or of two bytes a character.
    static constexpr int TextTag = 24;
    static constexpr unsigned char TagNarrow = 0xFE;
    static constexpr unsigned char TagWide = 0xFF;

    void ReleaseText() {
        if (m_text[TextTag] > TextInline)
            FreeElsewhere();
    }
    void FreeElsewhere();
    // The text of length characters, not all of them one byte wide or too many to sit inside.
    void SetTextElsewhere(const char16_t* text, int length);
    // The text's characters: one byte each (narrow) or two; its length.
    const void* TextChars(int& length, bool& narrow) const;

    cqlmzyvWaveFormAnalysisResultSubItem* m_next = nullptr;
    int m_key = 0;
    cqlmzyvFieldStore::NameNumber m_name = cqlmzyvFieldStore::EmptyName;
    unsigned char m_place = 0; // the field's place in the run it was carved from
    unsigned char m_text[TextTag + 1] = {};
};

static_assert(sizeof(cqlmzyvWaveFormAnalysisResultSubItem) == 64, "a field is 64 bytes");

// The fields of one row, in the order they were added, each keyed with the next key number
// ("0", "1", ...). Key numbers only ever grow and cannot be set by hand, so every key is
// unique within its row.
class cqlmzyvWaveFormAnalysisResultSubItems {
public:
    cqlmzyvWaveFormAnalysisResultSubItems() = default;
    ~cqlmzyvWaveFormAnalysisResultSubItems() { DeleteAllObjects(); }
    cqlmzyvWaveFormAnalysisResultSubItems(const cqlmzyvWaveFormAnalysisResultSubItems&) = delete;
    cqlmzyvWaveFormAnalysisResultSubItems& operator=(const cqlmzyvWaveFormAnalysisResultSubItems&) = delete;

    int Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    // Field number index (walking the fields before it), or none outside 0 .. Count() - 1.
    cqlmzyvWaveFormAnalysisResultSubItem* Item(int index) const;
    cqlmzyvWaveFormAnalysisResultSubItem* First() const { return m_first; }
    int NextKeyNumber() const { return m_nextKey; }
    // Fields are linked, so no room is reserved ahead; the size hint is accepted and not needed.
    void SetGrowthStep(int) {}

    // A new empty field at the end, with the next key number.
    cqlmzyvWaveFormAnalysisResultSubItem* AddNew();
    // The same, with its name, times and value.
    cqlmzyvWaveFormAnalysisResultSubItem* AddNew(cqlmzyvFieldStore::NameNumber name, double start, double end,
                                                 double value);
    void DeleteAllObjects();

    // Runs of field memory held by fields or by threads carving them (for tests), and whether
    // fields are carved from runs at all (not in builds for the address sanitizer).
    static long RunCount();
    static bool UsesRuns();

private:
    cqlmzyvWaveFormAnalysisResultSubItem* m_first = nullptr;
    cqlmzyvWaveFormAnalysisResultSubItem* m_last = nullptr;
    int m_count = 0;
    int m_nextKey = 0;
};
