#pragma once

#include "ICollectionTemplate.h"
#include "cqlmHugeBlocks.h"
#include "cqlmString.h"

#include <climits>
#include <new>

// Where an item keeps its collection key: the `Key` field unless the item
// class specialises this, for example
//   template <> struct cqlmCollectionKey<cqlmzyvWaveForm> {
//       static cqlmString& Of(cqlmzyvWaveForm& item) { return item.Name; }
//   };
template <class T> struct cqlmCollectionKey {
    static cqlmString& Of(T& item) { return item.Key; }
};

// A keyed collection of items that it owns and deletes. Every item gets a
// text key, the decimal text of a running number ("0", "1", ...), when it
// enters; the generated key differs from every key held at that moment.
// Keys are compared exactly. Owners may overwrite an item's key afterwards.
//
// Indexes outside 0 .. Count() - 1 are refused: Item and Detach give null,
// ItemKey an empty text, Remove -1; InsertAt clamps the index.
template <class T> class cqlmCollectionTemplate : public ICollectionTemplate<T> {
public:
    cqlmCollectionTemplate() = default;
    cqlmCollectionTemplate(const cqlmCollectionTemplate&) = delete;
    cqlmCollectionTemplate& operator=(const cqlmCollectionTemplate&) = delete;
    virtual ~cqlmCollectionTemplate() { DeleteAllObjects(); }

    int Count() const override { return m_count; }
    bool IsEmpty() const override { return m_count == 0; }
    T* Item(int index) const override { return Valid(index) ? m_items[index] : nullptr; }
    const cqlmString& ItemKey(int index) const override {
        return Valid(index) ? cqlmCollectionKey<T>::Of(*m_items[index]) : cqlmString::Empty();
    }

    int ReturnIndexFromKey(const cqlmString& key) const override { return ReturnIndexFromKey(key.c_str()); }
    int ReturnIndexFromKey(const char16_t* key) const {
        if (key == nullptr) // no text equals a null one
            return -1;
        for (int i = 0; i < m_count; ++i) {
            // The comparison inline: keys are searched by the million while rows fill.
            const char16_t* held = cqlmCollectionKey<T>::Of(*m_items[i]).c_str();
            const char16_t* wanted = key;
            while (*held == *wanted && *held != 0) {
                ++held;
                ++wanted;
            }
            if (*held == *wanted)
                return i;
        }
        return -1;
    }
    bool KeyExists(const cqlmString& key) const { return ReturnIndexFromKey(key.c_str()) >= 0; }

    bool DeleteAllObjects() override {
        for (int i = 0; i < m_capacity; ++i)
            delete m_items[i];
        FreeItems(m_items, m_capacity);
        m_items = nullptr;
        m_count = 0;
        m_capacity = 0;
        m_nextKey = 0;
        return true;
    }

    int Remove(int index) override {
        T* item = Detach(index);
        if (item == nullptr)
            return -1;
        delete item;
        return 0;
    }

    T* AddItem(T* item) override { return Store(item, m_count, true); }
    T* AddNew() { return Store(new T(), m_count, true); }
    // The key is the next number, without making sure that no item holds it.
    T* AddNewUnchecked() { return Store(new T(), m_count, false); }
    T* InsertAt(T* item, int index) override { return Store(item, index, true); }
    // Every item moves to the end of to, keyed there as AddNewUnchecked keys the items it makes;
    // this collection is left empty.
    void MoveAllTo(cqlmCollectionTemplate& to) {
        if (&to == this || m_count == 0)
            return;
        if (to.m_count + m_count > to.m_capacity) {
            const int grown = to.GrownCapacity();
            const long long needed = static_cast<long long>(to.m_count) + m_count;
            to.SetCapacity(needed > grown ? static_cast<int>(needed) : grown, true);
        }
        for (int i = 0; i < m_count; ++i) {
            to.Store(m_items[i], to.m_count, false);
            m_items[i] = nullptr;
        }
        m_count = 0;
    }

    // The next key number becomes one more than the largest number held as
    // a key (keys read as decimal integers; at least 1).
    void RecomputeNextKey() override {
        long long largest = 0;
        for (int i = 0; i < m_count; ++i) {
            const long long number = cqlmCollectionKey<T>::Of(*m_items[i]).ToInt();
            if (number > largest)
                largest = number;
        }
        // After the largest number the keys start again from 0; generating
        // one still skips the keys held.
        m_nextKey = largest < INT_MAX ? static_cast<int>(largest + 1) : 0;
    }

    T* Detach(int index) override {
        if (!Valid(index))
            return nullptr;
        T* item = m_items[index];
        for (int i = index; i + 1 < m_count; ++i)
            m_items[i] = m_items[i + 1];
        m_items[--m_count] = nullptr;
        return item;
    }

    // n = 0 deletes every item and gives false. With keep the items stay (a
    // smaller n deletes those beyond it); without, every item is deleted
    // first.
    bool SetCapacity(int n, bool keep) {
        if (n <= 0) {
            DeleteAllObjects();
            return false;
        }
        if (!keep) {
            DeleteAllObjects();
            m_items = NewItems(n);
            m_capacity = n;
            return true;
        }
        T** fresh = NewItems(n);
        while (m_count > n)
            delete m_items[--m_count];
        for (int i = 0; i < m_count; ++i)
            fresh[i] = m_items[i];
        FreeItems(m_items, m_capacity);
        m_items = fresh;
        m_capacity = n;
        return true;
    }

    int GetCapacity() const { return m_capacity; }
    // The capacity a full collection grows to: by the growth step, or by half when that is more,
    // so that a collection of a million rows is not copied a thousand times over as it fills.
    int GrownCapacity() const {
        const long long grown =
            m_capacity + 1LL + (m_growthStep > m_capacity / 2 ? m_growthStep : m_capacity / 2);
        return grown < INT_MAX ? int(grown) : INT_MAX;
    }
    int NextKeyNumber() const { return m_nextKey; }
    // Slots added at least beyond the need when the collection is full (100; a
    // collection that receives thousands of items raises it).
    int GrowthStep() const { return m_growthStep; }
    void SetGrowthStep(int step) { m_growthStep = step < 0 ? 0 : step; }

private:
    // The array of item pointers, all null: a large one is huge pages kept for the next collection.
    static T** NewItems(int n) {
        T** items = static_cast<T**>(cqlmHugeBlocks::TakeArray(std::size_t(n) * sizeof(T*)));
        for (int i = 0; i < n; ++i)
            items[i] = nullptr;
        return items;
    }
    static void FreeItems(T** items, int n) { cqlmHugeBlocks::GiveArray(items, std::size_t(n) * sizeof(T*)); }

    bool Valid(int index) const { return index >= 0 && index < m_count; }

    void NextKey() {
        m_scratchKey = m_nextKey;
        m_nextKey = m_nextKey < INT_MAX ? m_nextKey + 1 : 0;
    }

    T* Store(T* item, int index, bool unique) {
        if (item == nullptr)
            return nullptr;
        NextKey();
        while (unique && ReturnIndexFromKey(m_scratchKey.c_str()) >= 0)
            NextKey();
        if (m_count + 1 > m_capacity)
            SetCapacity(GrownCapacity(), true);
        if (index < 0)
            index = 0;
        if (index > m_count)
            index = m_count;
        for (int i = m_count; i > index; --i)
            m_items[i] = m_items[i - 1];
        m_items[index] = item;
        cqlmCollectionKey<T>::Of(*item).Set(m_scratchKey.c_str());
        ++m_count;
        return item;
    }

    int m_capacity = 0;
    cqlmString m_scratchKey;
    T** m_items = nullptr;
    int m_count = 0;
    int m_nextKey = 0;
    int m_growthStep = 100;
};
