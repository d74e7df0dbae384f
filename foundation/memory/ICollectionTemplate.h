#pragma once

class cqlmString;

// The operations of a keyed collection of owned items (see
// cqlmCollectionTemplate). Collections are destroyed through their own type.
template <class T> class ICollectionTemplate {
public:
    virtual int Count() const = 0;
    virtual bool IsEmpty() const = 0;
    virtual T* Item(int index) const = 0;
    virtual const cqlmString& ItemKey(int index) const = 0;
    virtual int ReturnIndexFromKey(const cqlmString& key) const = 0;
    virtual bool DeleteAllObjects() = 0;
    virtual int Remove(int index) = 0;
    virtual T* AddItem(T* item) = 0;
    virtual void RecomputeNextKey() = 0;
    virtual T* Detach(int index) = 0;
    virtual T* InsertAt(T* item, int index) = 0;

protected:
    ~ICollectionTemplate() = default;
};
