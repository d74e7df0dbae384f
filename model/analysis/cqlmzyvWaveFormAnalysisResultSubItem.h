#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "cqlmObjectPool.h"
#include "cqlmString.h"
#include "cqlmzyvFieldStore.h"

// Under the address sanitizer every field is an allocation of its own, so that the sanitizer
// sees each one's bounds.
#if defined(__SANITIZE_ADDRESS__)
#define CQLM_FIELD_RUNS_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CQLM_FIELD_RUNS_PLAIN 1
#endif
#endif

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

    // Bytes of a text as a field holds it inside itself: its form byte, then its bytes.
    static constexpr int Held = 9;

private:
    friend class cqlmzyvWaveFormAnalysisResultSubItem;

    cqlmString m_text;
    // The text as a field holds it inside itself (form byte first), or a form byte that says
    // the text does not fit.
    unsigned char m_held[Held] = {};
    int m_length = 0; // characters
};

// One named field of a result row; its name is the short name of one of the decoder's list
// columns. Fields come by the million, so a field is 48 bytes, carved with others of its thread
// from one run of memory (a row takes its fields from the run being carved): the name is
// the number of a name held once for the process, the key its number, and the text sits in
// the field itself or else in the shared text memory (cqlmzyvFieldStore). Inside the field
// sit texts of up to TextInline characters of one byte each, and the hexadecimal byte texts
// ("0D DE 4A ", two upper-case digits and a space a byte) of up to TextInline bytes, held as
// the bytes. The texts read back are exactly those that were set.
class cqlmzyvWaveFormAnalysisResultSubItem : public cqlmPooledObject<cqlmzyvWaveFormAnalysisResultSubItem> {
public:
    // Characters that a text of characters up to U+00FF may have and still sit inside the field.
    static constexpr int TextInline = 8;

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

    double Value = 0;

    cqlmString Text() const;
    void GetText(cqlmString& out) const;
    void SetText(const char16_t* text);
    void SetText(const cqlmString& text);
    void SetText(const cqlmzyvFieldText& text) {
        if (text.m_held[0] <= TagHexLast) {
            ReleaseText();
            std::memcpy(m_held, text.m_held, Held);
        } else {
            SetTextOther(text.m_text.c_str(), text.m_length);
        }
    }
    // The text of the bytes (the low eight bits of each of count values): two upper-case
    // hexadecimal digits and a blank a byte, "0D DE 4A ".
    void SetByteText(const std::uint32_t* bytes, int count);
    // The decimal text of value, as cqlmString's operator=(int) writes it.
    void SetDecimalText(int value) {
        ReleaseText();
        if (value >= 0 && value < 10) {
            m_held[0] = 1;
            m_held[1] = static_cast<unsigned char>('0' + value);
        } else {
            SetLongerDecimalText(value);
        }
    }

    double StartTime = 0; // microseconds
    double EndTime = 0;   // microseconds

    // The row's next field, or none.
    cqlmzyvWaveFormAnalysisResultSubItem* Next() const { return m_next; }

private:
    friend class cqlmzyvWaveFormAnalysisResultSubItems;
    friend class cqlmzyvFieldText;
    friend class cqlmzyvWaveFormAnalysisResult;

    // The form byte: 0 .. TextInline, the length of a text held in Chars() of one byte a character;
    // TagHex + n (n = 1 .. TextInline), a hexadecimal byte text of the n bytes in Chars();
    // TagNarrow, TagWide or TagHexElsewhere, a text elsewhere (Chars() hold where) of one byte,
    // of two bytes a character or of the bytes of a hexadecimal byte text.
    static constexpr unsigned char TagHex = 0x40;
    static constexpr unsigned char TagHexLast = TagHex + TextInline;
    static constexpr unsigned char TagNarrow = 0xFD;
    static constexpr unsigned char TagWide = 0xFE;
    static constexpr unsigned char TagHexElsewhere = 0xFF;
    static constexpr int Held = 1 + TextInline; // the form byte and the bytes

    cqlmzyvWaveFormAnalysisResultSubItem(cqlmzyvFieldStore::NameNumber name, int key, int place, double start,
                                         double end, double value)
        : Value(value), StartTime(start), EndTime(end), m_key(key), m_name(name),
          m_place(static_cast<unsigned char>(place)) {}

    unsigned char* Chars() { return m_held + 1; }
    const unsigned char* Chars() const { return m_held + 1; }

    void ReleaseText() {
        if (m_held[0] > TagHexLast)
            FreeElsewhere();
    }
    void FreeElsewhere();
    // A text of length characters that may not sit inside as it is.
    void SetTextOther(const char16_t* text, int length);
    void SetLongerDecimalText(int value);

    cqlmzyvWaveFormAnalysisResultSubItem* m_next = nullptr;
    int m_key = 0;
    cqlmzyvFieldStore::NameNumber m_name = cqlmzyvFieldStore::EmptyName;
    unsigned char m_place = 0; // the field's place in the run it was carved from
    // The text: its form byte (m_held[0]), then its bytes (Chars()).
    unsigned char m_held[Held] = {};
};

static_assert(sizeof(cqlmzyvWaveFormAnalysisResultSubItem) == 48, "a field is 48 bytes");

namespace cqlmzyvFieldRuns {
// The run of field memory this thread carves from: where the next field goes, and how many
// fields are left in it.
struct Carving {
    unsigned char* next;
    int left;
    int place;
    void* run;
};
extern constinit thread_local Carving t_carving;
// Moves this thread on to a new run, once the run being carved is used up.
void NewRun();
} // namespace cqlmzyvFieldRuns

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
    int NextKeyNumber() const { return m_count; }

    // A new empty field at the end, with the next key number.
    cqlmzyvWaveFormAnalysisResultSubItem* AddNew();
    // The same, with its name, times and value, and no text yet.
    cqlmzyvWaveFormAnalysisResultSubItem* AddNew(cqlmzyvFieldStore::NameNumber name, double start, double end,
                                                 double value) {
        int place;
        void* memory = Carve(place);
        auto* s =
            ::new (memory) cqlmzyvWaveFormAnalysisResultSubItem(name, m_count, place, start, end, value);
        if (m_last != nullptr)
            m_last->m_next = s;
        else
            m_first = s;
        m_last = s;
        ++m_count;
        return s;
    }
    void DeleteAllObjects();

    // Fields carved from one run of memory.
    static constexpr int RunFields = 84;
    // Runs of field memory held by fields or by threads carving them (for tests), and whether
    // fields are carved from runs at all (not in builds for the address sanitizer).
    static long RunCount();
    static bool UsesRuns();

private:
    // Memory for a field, and its place in the run it is carved from.
    static void* Carve(int& place) {
#ifdef CQLM_FIELD_RUNS_PLAIN
        place = 0;
        return cqlmzyvWaveFormAnalysisResultSubItem::operator new(
            sizeof(cqlmzyvWaveFormAnalysisResultSubItem));
#else
        cqlmzyvFieldRuns::Carving& c = cqlmzyvFieldRuns::t_carving;
        if (c.left == 0)
            cqlmzyvFieldRuns::NewRun();
        place = c.place++;
        --c.left;
        unsigned char* at = c.next;
        c.next = at + sizeof(cqlmzyvWaveFormAnalysisResultSubItem);
        return at;
#endif
    }

    cqlmzyvWaveFormAnalysisResultSubItem* m_first = nullptr;
    cqlmzyvWaveFormAnalysisResultSubItem* m_last = nullptr;
    // Fields are never taken out one by one, so the next key number is the count.
    int m_count = 0;
};
