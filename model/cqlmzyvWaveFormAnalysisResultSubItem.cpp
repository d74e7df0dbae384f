#include "cqlmzyvWaveFormAnalysisResultSubItem.h"

#include <climits>
#include <cstring>

namespace {

struct Elsewhere {
    void* chars;
    std::int32_t length;
};
static_assert(sizeof(Elsewhere) <= cqlmzyvWaveFormAnalysisResultSubItem::TextInline);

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
    bool narrow = true;
    for (length = 0; text[length] != 0; ++length)
        narrow = narrow && text[length] <= 0xFF;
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
    ReleaseText();
    std::memcpy(m_text, &e, sizeof e);
    m_text[TextTag] = narrow ? TagNarrow : TagWide;
}

void cqlmzyvWaveFormAnalysisResultSubItem::ReleaseText() {
    if (m_text[TextTag] > TextInline) {
        Elsewhere e;
        std::memcpy(&e, m_text, sizeof e);
        cqlmzyvFieldStore::FreeText(e.chars);
    }
    m_text[TextTag] = 0;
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

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResultSubItems::AddNew() {
    auto* s = new cqlmzyvWaveFormAnalysisResultSubItem();
    s->m_key = m_nextKey;
    m_nextKey = m_nextKey < INT_MAX ? m_nextKey + 1 : 0;
    if (m_last != nullptr)
        m_last->m_next = s;
    else
        m_first = s;
    m_last = s;
    ++m_count;
    return s;
}

void cqlmzyvWaveFormAnalysisResultSubItems::DeleteAllObjects() {
    cqlmzyvWaveFormAnalysisResultSubItem* s = m_first;
    while (s != nullptr) {
        cqlmzyvWaveFormAnalysisResultSubItem* next = s->m_next;
        delete s;
        s = next;
    }
    m_first = m_last = nullptr;
    m_count = 0;
    m_nextKey = 0;
}
