/*
 * Stores a result field's text in one of two forms. A text of up to TextInline characters, each
 * one byte wide, sits in m_text with its length in byte TextTag. Any other text sits in
 * cqlmzyvFieldStore text memory; its pointer and length are kept in m_text, and the tag byte is
 * TagNarrow or TagWide. The same file keeps a row's fields as a linked list. Outside
 * address-sanitizer builds, each field is carved from a pooled run of 63 and carries its place in
 * that run, so that DeleteAllObjects can find the run and drop its count. A run returns to the
 * pool when its count reaches zero.
 */
#include "cqlmzyvWaveFormAnalysisResultSubItem.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Pointer and length of a text held outside the field, copied into and out of the first bytes of
// m_text with memcpy so the tag byte after them stays untouched.
struct Elsewhere {
    void* chars;
    std::int32_t length;
};
static_assert(sizeof(Elsewhere) <= cqlmzyvWaveFormAnalysisResultSubItem::TextInline);

} // namespace

// Compares character by character until the two differ or the held name ends; equal only when both
// end together, so held "ab" against "abc" stops at 0 versus 'c' and gives false.
bool cqlmzyvWaveFormAnalysisResultSubItem::NameIs(const char16_t* name) const {
    const char16_t* held = Name().c_str();
    while (*held == *name && *held != 0) {
        ++held;
        ++name;
    }
    return *held == *name;
}

cqlmString cqlmzyvWaveFormAnalysisResultSubItem::Key() const {
    cqlmString key;
    key = m_key;
    return key;
}

// A tag of 0 to TextInline means the bytes are m_text itself with no terminator, the tag giving
// their count; any larger tag means the Elsewhere record is read instead.
const void* cqlmzyvWaveFormAnalysisResultSubItem::TextChars(int& length, bool& narrow) const {
    const unsigned char tag = m_text[TextTag];
    if (tag <= TextInline) {
        length = tag;
        narrow = true;
        return m_text;
    }
    Elsewhere e;
    std::memcpy(&e, m_text, sizeof e);
    length = e.length;
    narrow = tag == TagNarrow;
    return e.chars;
}

void cqlmzyvWaveFormAnalysisResultSubItem::GetText(cqlmString& out) const {
    int length;
    bool narrow;
    const void* chars = TextChars(length, narrow);
    // Capacity is only ever grown, to the length plus the terminator written at the end.
    if (out.Capacity() < length + 1)
        out.SetCapacity(length + 1, false);
    char16_t* to = out.Buffer();
    if (narrow) {
        const auto* from = static_cast<const unsigned char*>(chars);
        for (int i = 0; i < length; ++i)
            to[i] = from[i];
    } else {
        std::memcpy(to, chars, sizeof(char16_t) * static_cast<size_t>(length));
    }
    to[length] = 0;
}

cqlmString cqlmzyvWaveFormAnalysisResultSubItem::Text() const {
    cqlmString text;
    GetText(text);
    return text;
}

// A null text is set as the empty text. The copy-while-measuring loop runs only when the current
// text is inline, since writing over m_text would otherwise lose the pointer to an elsewhere text.
// For example, "AB" gives bytes 'A','B' and tag 2, while a 25th character or one above 0xFF stops
// the loop.
void cqlmzyvWaveFormAnalysisResultSubItem::SetText(const char16_t* text) {
    if (text == nullptr)
        text = u"";
    int length = 0;
    if (m_text[TextTag] <= TextInline) {
        // Most texts are short and narrow: they are copied in while they are measured, over
        // a text that needs no giving back.
        for (; length < TextInline && text[length] != 0 && text[length] <= 0xFF; ++length)
            m_text[length] = static_cast<unsigned char>(text[length]);
        if (text[length] == 0) {
            m_text[TextTag] = static_cast<unsigned char>(length);
            return;
        }
        m_text[TextTag] = 0; // the bytes copied so far are no text
    }
    // Counting resumes where the inline loop stopped, giving the full length for SetTextElsewhere.
    while (text[length] != 0)
        ++length;
    SetTextElsewhere(text, length);
}

void cqlmzyvWaveFormAnalysisResultSubItem::SetText(const cqlmString& text) {
#if defined(__SSE2__)
    // A string's buffer may be read to its capacity, so a short narrow text is measured, checked
    // and copied in eight characters at a time.
    const char16_t* chars = text.Buffer();
    const int capacity = text.Capacity();
    if (chars != nullptr) {
        // Released first because the runs below write over m_text.
        ReleaseText(); // a string's buffer is never a field's text
        static_assert(TextInline == 24 && TextTag == 24, "three runs of eight fill a field's text");
        const __m128i zero = _mm_setzero_si128();
        int n = 0;
        // Only whole runs of eight lying within the capacity are loaded; with a capacity under 8,
        // nothing is read and the plain path does the work.
        for (; n < 24 && n + 8 <= capacity; n += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + n));
            // Each character gives two mask bits: ends marks zero characters, wide marks
            // characters whose high byte is nonzero.
            const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(c, zero)));
            const unsigned wide =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(c, 8), zero))) ^
                0xFFFFu;
            // Bits below the first terminator (all 16 when there is none). For "Hi", character 2
            // is zero, ends is 0x30, and before is 0xF, covering characters 0 and 1.
            const unsigned before = ends != 0 ? (ends & (0u - ends)) - 1 : 0xFFFFu;
            if ((wide & before) != 0)
                break;
            // Packing writes eight bytes; those after the terminator are left over and lie beyond
            // the length the tag gives.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(m_text + n), _mm_packus_epi16(c, c));
            if (ends != 0) {
                // The lowest set bit of ends, halved, is the terminator's character index in the
                // run; "Hi" gives 0 + 4/2 = 2.
                m_text[TextTag] = static_cast<unsigned char>(n + __builtin_ctz(ends) / 2);
                return;
            }
        }
        // Three runs without a terminator, followed by a terminator at character 24, make a text
        // of exactly TextInline characters.
        if (n == 24 && chars[24] == 0) { // the terminator lies within the capacity
            m_text[TextTag] = 24;
            return;
        }
        m_text[TextTag] = 0; // the bytes copied so far are no text
    }
#endif
    SetText(text.c_str());
}

// A held last byte of at most TextInline means the prepared bytes are the field's form, and all
// Held bytes, tag included, are copied as they are.
void cqlmzyvWaveFormAnalysisResultSubItem::SetText(const cqlmzyvFieldText& text) {
    if (text.m_held[TextTag] <= TextInline) {
        ReleaseText();
        std::memcpy(m_text, text.m_held, sizeof m_text);
    } else {
        SetText(text.m_text);
    }
}

namespace {

// The texts of the small numbers as a field holds them: digits, then the length in the last byte.
constexpr int kSmallNumbers = 256;
// Built at compile time, with digits written right to left: 42 gives '4','2' in bytes 0 and 1 and
// 2 in the last byte.
struct SmallDecimals {
    unsigned char held[kSmallNumbers][cqlmzyvFieldText::Held] = {};
    constexpr SmallDecimals() {
        for (int v = 0; v < kSmallNumbers; ++v) {
            const int digits = v < 10 ? 1 : v < 100 ? 2 : 3;
            for (int d = digits - 1, rest = v; d >= 0; --d, rest /= 10)
                held[v][d] = static_cast<unsigned char>('0' + rest % 10);
            held[v][cqlmzyvFieldText::Held - 1] = static_cast<unsigned char>(digits);
        }
    }
};
constexpr SmallDecimals kSmallDecimals;

} // namespace

void cqlmzyvWaveFormAnalysisResultSubItem::SetDecimalText(int value) {
    ReleaseText();
    if (value >= 0 && value < kSmallNumbers) {
        std::memcpy(m_text, kSmallDecimals.held[value], sizeof m_text);
        return;
    }
    char* to = reinterpret_cast<char*>(m_text);
    // Any int takes at most 11 characters, such as "-2147483648", so the text always fits inline
    // and its length is the tag.
    char* end = std::to_chars(to, to + TextInline, value).ptr; // at most 11 characters
    m_text[TextTag] = static_cast<unsigned char>(end - to);
}

// Reached with the full length from the slow paths, so narrowness is checked again: a narrow text
// of at most TextInline characters still goes inline. Otherwise narrow texts take length bytes and
// wide ones twice that.
void cqlmzyvWaveFormAnalysisResultSubItem::SetTextElsewhere(const char16_t* text, int length) {
    bool narrow = true;
    for (int i = 0; i < length; ++i)
        narrow = narrow && text[i] <= 0xFF;
    if (narrow && length <= TextInline) {
        ReleaseText();
        for (int i = 0; i < length; ++i)
            m_text[i] = static_cast<unsigned char>(text[i]);
        m_text[TextTag] = static_cast<unsigned char>(length);
        return;
    }
    const size_t bytes = static_cast<size_t>(length) * (narrow ? 1 : sizeof(char16_t));
    Elsewhere e{cqlmzyvFieldStore::AllocateText(bytes), length};
    if (narrow) {
        auto* to = static_cast<unsigned char*>(e.chars);
        for (int i = 0; i < length; ++i)
            to[i] = static_cast<unsigned char>(text[i]);
    } else {
        std::memcpy(e.chars, text, bytes);
    }
    // The old text is released only after the copy, so a source lying in the field's old elsewhere
    // text is still readable.
    ReleaseText();
    std::memcpy(m_text, &e, sizeof e);
    m_text[TextTag] = narrow ? TagNarrow : TagWide;
}

void cqlmzyvWaveFormAnalysisResultSubItem::FreeElsewhere() {
    Elsewhere e;
    std::memcpy(&e, m_text, sizeof e);
    cqlmzyvFieldStore::FreeText(e.chars);
    // Tag 0 leaves the field holding the empty inline text, so a later ReleaseText frees nothing.
    m_text[TextTag] = 0;
}

// ---- texts made ready

void cqlmzyvFieldText::Set(const cqlmString& text) {
    Set(text.c_str());
}

void cqlmzyvFieldText::Set(const char16_t* text) {
    static_assert(Held == cqlmzyvWaveFormAnalysisResultSubItem::TextTag + 1, "held as a field holds it");
    m_text = text != nullptr ? text : u"";
    const char16_t* chars = m_text.c_str();
    int length = 0;
    while (length < Held - 1 && chars[length] != 0 && chars[length] <= 0xFF) {
        m_held[length] = static_cast<unsigned char>(chars[length]);
        ++length;
    }
    // A text that did not fit, such as 25 narrow characters or any with one above 0xFF, gets 0xFF,
    // which makes the field's SetText take the string instead.
    m_held[Held - 1] = chars[length] == 0 ? static_cast<unsigned char>(length) : 0xFF;
}

// ---- the fields of a row

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResultSubItems::Item(int index) const {
    if (index < 0 || index >= m_count)
        return nullptr;
    // The last field is reached through m_last; every other index walks the links from the first.
    if (index == m_count - 1)
        return m_last;
    cqlmzyvWaveFormAnalysisResultSubItem* s = m_first;
    while (index-- > 0)
        s = s->m_next;
    return s;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define CQLM_FIELD_RUNS_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CQLM_FIELD_RUNS_PLAIN 1
#endif
#endif

using Field = cqlmzyvWaveFormAnalysisResultSubItem;

// Count of live runs, read only by RunCount, so relaxed order is enough.
std::atomic<long> g_runs{0};

// Fields are carved in turn from runs of memory, one pool object for many fields, so that a
// field costs no pool call of its own. A run goes back once every field carved from it has been
// destroyed and its thread has moved on to another run (or ended).
struct FieldRun {
    static constexpr int Fields = 63;
    // The fields not yet destroyed, those not yet carved counted in, and 1 while a thread carves.
    std::atomic<int> refs{Fields + 1};
    alignas(Field) unsigned char memory[Fields * sizeof(Field)];

    static cqlmObjectPool& Pool() {
        static cqlmObjectPool& pool = cqlmPoolOf<FieldRun>();
        return pool;
    }
    static FieldRun* Make() {
        FieldRun* run = ::new (Pool().Allocate()) FieldRun;
        g_runs.fetch_add(1, std::memory_order_relaxed);
        return run;
    }
    static void Destroy(FieldRun* run) {
        run->~FieldRun();
        Pool().Free(run);
        g_runs.fetch_sub(1, std::memory_order_relaxed);
    }

    static FieldRun* Of(const Field* field, int place) {
        // Stepping back place fields reaches the start of memory, and stepping back its offset
        // reaches the run; this needs the standard layout asserted below.
        const auto* at = reinterpret_cast<const unsigned char*>(field) - place * sizeof(Field);
        return reinterpret_cast<FieldRun*>(const_cast<unsigned char*>(at) - offsetof(FieldRun, memory));
    }
};
static_assert(FieldRun::Fields <= 255, "a field's place fits in a byte");
static_assert(std::is_standard_layout_v<FieldRun>, "a field finds its run by the run's layout");

void Drop(FieldRun* run, int count) {
    // fetch_sub returns the count before the drop, so equality means the count is now zero.
    // Acquire-release makes every other thread's use of the run visible before it is destroyed.
    if (run->refs.fetch_sub(count, std::memory_order_acq_rel) == count)
        FieldRun::Destroy(run);
}

// The run this thread carves from.
struct Carver {
    FieldRun* run = nullptr;
    int next = FieldRun::Fields;
    ~Carver() { Leave(); }
    void Leave() {
        if (run != nullptr)
            Drop(run, FieldRun::Fields - next + 1);
        run = nullptr;
        next = FieldRun::Fields;
    }
};
// Per thread; its destructor at thread exit lets go of the run being carved.
thread_local Carver t_carver;

} // namespace

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResultSubItems::AddNew() {
    return AddNew(cqlmzyvFieldStore::EmptyName, 0, 0, 0);
}

cqlmzyvWaveFormAnalysisResultSubItem*
cqlmzyvWaveFormAnalysisResultSubItems::AddNew(cqlmzyvFieldStore::NameNumber name, double start, double end,
                                              double value) {
#ifdef CQLM_FIELD_RUNS_PLAIN
    // Every field an allocation of its own, so that the sanitizer sees each one's bounds.
    auto* s = new cqlmzyvWaveFormAnalysisResultSubItem();
#else
    Carver& c = t_carver;
    // Also true at the start, since next begins at Fields.
    if (c.next == FieldRun::Fields) {
        c.Leave();
        c.run = FieldRun::Make();
        c.next = 0;
    }
    auto* s = ::new (c.run->memory + c.next * sizeof(Field)) cqlmzyvWaveFormAnalysisResultSubItem();
    // The place lets DeleteAllObjects find the run from the field alone.
    s->m_place = static_cast<unsigned char>(c.next++);
#endif
    s->m_key = m_nextKey;
    s->m_name = name;
    s->StartTime = start;
    s->EndTime = end;
    s->Value = value;
    m_nextKey = m_nextKey < INT_MAX ? m_nextKey + 1 : 0;
    if (m_last != nullptr)
        m_last->m_next = s;
    else
        m_first = s;
    m_last = s;
    ++m_count;
    return s;
}

// The next pointer is read before each field is destroyed. Each stretch of fields lying in one run
// is counted and dropped once, after its destructors have run.
void cqlmzyvWaveFormAnalysisResultSubItems::DeleteAllObjects() {
    cqlmzyvWaveFormAnalysisResultSubItem* s = m_first;
#ifdef CQLM_FIELD_RUNS_PLAIN
    while (s != nullptr) {
        cqlmzyvWaveFormAnalysisResultSubItem* next = s->m_next;
        delete s;
        s = next;
    }
#else
    // A row's fields mostly lie side by side in one run: each run is given its count once.
    FieldRun* run = nullptr;
    int count = 0;
    while (s != nullptr) {
        cqlmzyvWaveFormAnalysisResultSubItem* next = s->m_next;
        FieldRun* of = FieldRun::Of(s, s->m_place);
        s->~cqlmzyvWaveFormAnalysisResultSubItem();
        if (of != run) {
            if (run != nullptr)
                Drop(run, count);
            run = of;
            count = 0;
        }
        ++count;
        s = next;
    }
    if (run != nullptr)
        Drop(run, count);
#endif
    m_first = m_last = nullptr;
    m_count = 0;
    // Key numbers start again from 0 for the fields added next.
    m_nextKey = 0;
}

long cqlmzyvWaveFormAnalysisResultSubItems::RunCount() {
    return g_runs.load(std::memory_order_relaxed);
}

bool cqlmzyvWaveFormAnalysisResultSubItems::UsesRuns() {
#ifdef CQLM_FIELD_RUNS_PLAIN
    return false;
#else
    return true;
#endif
}
