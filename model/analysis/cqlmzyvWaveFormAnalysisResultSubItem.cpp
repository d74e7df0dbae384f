#include "cqlmzyvWaveFormAnalysisResultSubItem.h"

#include "cqlmHexDigits.h"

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

using Field = cqlmzyvWaveFormAnalysisResultSubItem;

// A text held elsewhere: its length (characters, or bytes of a hexadecimal byte text), then
// its characters or bytes.
struct ElsewhereHead {
    std::int32_t length;
};
constexpr std::size_t kHeadBytes = sizeof(ElsewhereHead);

void* Elsewhere(const unsigned char* held) {
    void* block;
    std::memcpy(&block, held, sizeof block);
    return block;
}

// The value of an upper-case hexadecimal digit, or -1: a byte text is one the bytes write back.
int UpperHexDigit(char16_t c) {
    return c <= u'F' ? cqlmString::HexDigitValue(c) : -1;
}

// Whether text of length characters is a hexadecimal byte text ("0D DE 4A "): its bytes go to
// bytes when it is.
bool ReadHexBytes(const char16_t* text, int length, unsigned char* bytes) {
    if (length == 0 || length % 3 != 0 || text[2] != u' ')
        return false;
    for (int i = 0; i < length; i += 3) {
        const int high = UpperHexDigit(text[i]);
        const int low = UpperHexDigit(text[i + 1]);
        if ((high | low) < 0 || text[i + 2] != u' ')
            return false;
        if (bytes != nullptr)
            bytes[i / 3] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

void WriteHexBytes(const unsigned char* bytes, int count, char16_t* to) {
    for (int i = 0; i < count; ++i) {
        cqlmHexDigits::Write(to + 3 * i, bytes[i], 2);
        to[3 * i + 2] = u' ';
    }
}

char16_t* Room(cqlmString& out, int length) {
    if (out.Capacity() < length + 1)
        out.SetCapacity(length + 1, false);
    char16_t* to = out.Buffer();
    to[length] = 0;
    return to;
}

} // namespace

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

void cqlmzyvWaveFormAnalysisResultSubItem::GetText(cqlmString& out) const {
    const unsigned char form = m_held[0];
    if (form <= TextInline) {
        char16_t* to = Room(out, form);
        for (int i = 0; i < form; ++i)
            to[i] = Chars()[i];
        return;
    }
    if (form <= TagHexLast) {
        const int count = form - TagHex;
        WriteHexBytes(Chars(), count, Room(out, 3 * count));
        return;
    }
    const auto* block = static_cast<const unsigned char*>(Elsewhere(Chars()));
    ElsewhereHead head;
    std::memcpy(&head, block, sizeof head);
    const unsigned char* body = block + kHeadBytes;
    if (form == TagWide) {
        std::memcpy(Room(out, head.length), body, sizeof(char16_t) * static_cast<size_t>(head.length));
    } else if (form == TagNarrow) {
        char16_t* to = Room(out, head.length);
        for (int i = 0; i < head.length; ++i)
            to[i] = body[i];
    } else {
        WriteHexBytes(body, head.length, Room(out, 3 * head.length));
    }
}

cqlmString cqlmzyvWaveFormAnalysisResultSubItem::Text() const {
    cqlmString text;
    GetText(text);
    return text;
}

void cqlmzyvWaveFormAnalysisResultSubItem::SetText(const char16_t* text) {
    if (text == nullptr)
        text = u"";
    ReleaseText();
    // Most texts are short and narrow: they are copied in while they are measured.
    int length = 0;
    for (; length < TextInline && text[length] != 0 && text[length] <= 0xFF; ++length)
        Chars()[length] = static_cast<unsigned char>(text[length]);
    if (text[length] == 0) {
        m_held[0] = static_cast<unsigned char>(length);
        return;
    }
    while (text[length] != 0)
        ++length;
    SetTextOther(text, length);
}

void cqlmzyvWaveFormAnalysisResultSubItem::SetText(const cqlmString& text) {
#if defined(__SSE2__)
    // A string's buffer may be read to its capacity, so a short narrow text is measured, checked
    // and copied in eight characters at once.
    static_assert(TextInline == 8, "eight characters fill a field's text");
    const char16_t* chars = text.Buffer();
    if (chars != nullptr && text.Capacity() >= 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
        const __m128i zero = _mm_setzero_si128();
        const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(c, zero)));
        const unsigned wide =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(c, 8), zero))) ^ 0xFFFFu;
        const unsigned before = ends != 0 ? (ends & (0u - ends)) - 1 : 0xFFFFu;
        if ((wide & before) == 0 && (ends != 0 || (text.Capacity() > 8 && chars[8] == 0))) {
            ReleaseText();
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Chars()), _mm_packus_epi16(c, c));
            m_held[0] = static_cast<unsigned char>(ends != 0 ? __builtin_ctz(ends) / 2 : 8);
            return;
        }
        if (ends == 0) { // longer than what sits inside as it is
            int length = 8;
            while (chars[length] != 0)
                ++length;
            SetTextOther(chars, length);
            return;
        }
    }
#endif
    SetText(text.c_str());
}

void cqlmzyvWaveFormAnalysisResultSubItem::SetLongerDecimalText(int value) {
    char digits[12];
    const int length = static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (length <= TextInline) {
        std::memcpy(Chars(), digits, static_cast<size_t>(length));
        m_held[0] = static_cast<unsigned char>(length);
        return;
    }
    char16_t wide[12];
    for (int i = 0; i < length; ++i)
        wide[i] = static_cast<char16_t>(digits[i]);
    SetTextOther(wide, length);
}

void cqlmzyvWaveFormAnalysisResultSubItem::SetByteText(const std::uint32_t* bytes, int count) {
    ReleaseText();
    if (count <= 0) {
        m_held[0] = 0;
        return;
    }
    unsigned char* to = Chars();
    if (count > TextInline) {
        auto* block = static_cast<unsigned char*>(
            cqlmzyvFieldStore::AllocateText(kHeadBytes + static_cast<size_t>(count)));
        const ElsewhereHead head{count};
        std::memcpy(block, &head, sizeof head);
        std::memcpy(to, &block, sizeof block);
        to = block + kHeadBytes;
    }
    for (int i = 0; i < count; ++i)
        to[i] = static_cast<unsigned char>(bytes[i]);
    m_held[0] = count > TextInline ? TagHexElsewhere : static_cast<unsigned char>(TagHex + count);
}

void cqlmzyvWaveFormAnalysisResultSubItem::SetTextOther(const char16_t* text, int length) {
    ReleaseText();
    unsigned char bytes[TextInline];
    if (length <= 3 * TextInline && ReadHexBytes(text, length, bytes)) {
        std::memcpy(Chars(), bytes, sizeof bytes);
        m_held[0] = static_cast<unsigned char>(TagHex + length / 3);
        return;
    }
    // A text of up to Narrowed characters is narrowed while it is measured, in one pass.
    constexpr int Narrowed = 64;
    unsigned char narrowed[Narrowed];
    const bool short_ = length <= Narrowed;
    unsigned any = 0;
    if (short_) {
        for (int i = 0; i < length; ++i) {
            any |= text[i];
            narrowed[i] = static_cast<unsigned char>(text[i]);
        }
    } else {
        for (int i = 0; i < length; ++i)
            any |= text[i];
    }
    const bool narrow = any <= 0xFF;
    if (narrow && length <= TextInline) {
        std::memcpy(Chars(), narrowed, static_cast<size_t>(length));
        m_held[0] = static_cast<unsigned char>(length);
        return;
    }
    // A text short enough to sit inside as bytes was found no byte text above.
    const bool hex = narrow && length > 3 * TextInline && ReadHexBytes(text, length, nullptr);
    const int count = hex ? length / 3 : length;
    const size_t bytesHeld = static_cast<size_t>(count) * (narrow ? 1 : sizeof(char16_t));
    auto* block = static_cast<unsigned char*>(cqlmzyvFieldStore::AllocateText(kHeadBytes + bytesHeld));
    const ElsewhereHead head{count};
    std::memcpy(block, &head, sizeof head);
    unsigned char* body = block + kHeadBytes;
    if (hex)
        ReadHexBytes(text, length, body);
    else if (narrow && short_)
        std::memcpy(body, narrowed, static_cast<size_t>(length));
    else if (narrow)
        for (int i = 0; i < length; ++i)
            body[i] = static_cast<unsigned char>(text[i]);
    else
        std::memcpy(body, text, bytesHeld);
    std::memcpy(Chars(), &block, sizeof block);
    m_held[0] = hex ? TagHexElsewhere : narrow ? TagNarrow : TagWide;
}

void cqlmzyvWaveFormAnalysisResultSubItem::FreeElsewhere() {
    cqlmzyvFieldStore::FreeText(Elsewhere(Chars()));
    m_held[0] = 0;
}

// ---- texts made ready

void cqlmzyvFieldText::Set(const cqlmString& text) {
    Set(text.c_str());
}

void cqlmzyvFieldText::Set(const char16_t* text) {
    static_assert(Held == cqlmzyvWaveFormAnalysisResultSubItem::Held, "held as a field holds it");
    m_text = text != nullptr ? text : u"";
    // Held exactly as a field holds it, by a field that holds it.
    const char16_t* chars = m_text.c_str();
    cqlmzyvWaveFormAnalysisResultSubItem field;
    field.SetText(chars);
    if (field.m_held[0] <= cqlmzyvWaveFormAnalysisResultSubItem::TagHexLast)
        std::memcpy(m_held, field.m_held, Held);
    else
        m_held[0] = 0xFF;
    m_length = 0;
    while (chars[m_length] != 0)
        ++m_length;
}

// ---- the fields of a row

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResultSubItems::Item(int index) const {
    if (index < 0 || index >= m_count)
        return nullptr;
    if (index == m_count - 1)
        return m_last;
    cqlmzyvWaveFormAnalysisResultSubItem* s = m_first;
    while (index-- > 0)
        s = s->m_next;
    return s;
}

namespace {

std::atomic<long> g_runs{0};

// Fields are carved in turn from runs of memory, one pool object for many fields, so that a
// field costs no pool call of its own. A run goes back once every field carved from it has been
// destroyed and its thread has moved on to another run (or ended).
struct FieldRun {
    static constexpr int Fields = cqlmzyvWaveFormAnalysisResultSubItems::RunFields;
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
        const auto* at = reinterpret_cast<const unsigned char*>(field) - place * sizeof(Field);
        return reinterpret_cast<FieldRun*>(const_cast<unsigned char*>(at) - offsetof(FieldRun, memory));
    }
};
static_assert(FieldRun::Fields <= 255, "a field's place fits in a byte");
static_assert(std::is_standard_layout_v<FieldRun>, "a field finds its run by the run's layout");

void Drop(FieldRun* run, int count) {
    if (run->refs.fetch_sub(count, std::memory_order_acq_rel) == count)
        FieldRun::Destroy(run);
}

// Lets go of the run this thread carves from, if any.
void Leave() {
    cqlmzyvFieldRuns::Carving& c = cqlmzyvFieldRuns::t_carving;
    if (c.run != nullptr)
        Drop(static_cast<FieldRun*>(c.run), c.left + 1);
    c = cqlmzyvFieldRuns::Carving{nullptr, 0, 0, nullptr};
}

// Lets go of the thread's run when the thread ends.
struct Leaver {
    bool armed = false;
    ~Leaver() { Leave(); }
};
thread_local Leaver t_leaver;

} // namespace

namespace cqlmzyvFieldRuns {

constinit thread_local Carving t_carving{nullptr, 0, 0, nullptr};

void NewRun() {
    t_leaver.armed = true;
    Leave();
    FieldRun* run = FieldRun::Make();
    t_carving = Carving{run->memory, FieldRun::Fields, 0, run};
}

} // namespace cqlmzyvFieldRuns

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResultSubItems::AddNew() {
    return AddNew(cqlmzyvFieldStore::EmptyName, 0, 0, 0);
}

void cqlmzyvWaveFormAnalysisResultSubItems::DeleteAllObjects() {
    cqlmzyvWaveFormAnalysisResultSubItem* s = m_first;
#ifdef CQLM_FIELD_RUNS_PLAIN
    // Every field an allocation of its own (Carve).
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
