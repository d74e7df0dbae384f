#pragma once

#include <new>
#include <utility>

// An exact-size array of values that it owns. It never grows on its own:
// owners resize it with SetSize and read and write the elements through
// `data` (or operator[]) within `count`.
//
// Elements of plain types in a freshly sized array are not initialised;
// elements of class types are default-constructed.
template <class T> class cqlmDynamicArrayTemplate {
public:
    int count = 0;     // elements allocated
    T* data = nullptr; // owned; null when count is 0

    cqlmDynamicArrayTemplate() = default;
    cqlmDynamicArrayTemplate(const cqlmDynamicArrayTemplate&) = delete;
    cqlmDynamicArrayTemplate& operator=(const cqlmDynamicArrayTemplate&) = delete;
    cqlmDynamicArrayTemplate(cqlmDynamicArrayTemplate&& other) noexcept
        : count(std::exchange(other.count, 0)), data(std::exchange(other.data, nullptr)) {}
    cqlmDynamicArrayTemplate& operator=(cqlmDynamicArrayTemplate&& other) noexcept {
        if (this != &other) {
            Clear();
            count = std::exchange(other.count, 0);
            data = std::exchange(other.data, nullptr);
        }
        return *this;
    }
    ~cqlmDynamicArrayTemplate() { delete[] data; }

    int GetCount() const { return count; }

    // Resizes to n elements. With keep, the first min(count, n) elements move
    // into the new array; without it the old elements are destroyed before
    // the new array is made (so two large buffers never coexist). n <= 0
    // frees everything. False only when the memory cannot be had; the array
    // is then empty, or unchanged when keep was asked.
    bool SetSize(int n, bool keep) {
        if (n <= 0) {
            Clear();
            return true;
        }
        if (!keep) {
            Clear();
            data = new (std::nothrow) T[n];
            if (data == nullptr)
                return false;
            count = n;
            return true;
        }
        T* fresh = new (std::nothrow) T[n];
        if (fresh == nullptr)
            return false;
        const int kept = count < n ? count : n;
        for (int i = 0; i < kept; ++i)
            fresh[i] = std::move(data[i]);
        delete[] data;
        data = fresh;
        count = n;
        return true;
    }

    bool Clear() {
        delete[] data;
        data = nullptr;
        count = 0;
        return true;
    }

    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }
};
