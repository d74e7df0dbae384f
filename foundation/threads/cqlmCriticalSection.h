#pragma once

#include <mutex>

// A recursive lock: the holding thread may enter again and must leave as
// many times as it entered.
class cqlmCriticalSection {
public:
    cqlmCriticalSection() = default;
    cqlmCriticalSection(const cqlmCriticalSection&) = delete;
    cqlmCriticalSection& operator=(const cqlmCriticalSection&) = delete;
    ~cqlmCriticalSection() = default;

    // Waits until the calling thread holds the lock.
    void Enter() { m_lock.lock(); }
    // Takes the lock when it is free or already held by the calling thread;
    // false at once otherwise.
    bool TryEnter() { return m_lock.try_lock(); }
    // Releases one hold.
    void Leave() { m_lock.unlock(); }

private:
    std::recursive_mutex m_lock;
};
