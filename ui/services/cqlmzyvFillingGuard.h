#pragma once

// Sets a filling flag for its lifetime and puts back the state it found, so a
// fill that runs inside another fill does not end the outer one.
class cqlmzyvFillingGuard {
public:
    explicit cqlmzyvFillingGuard(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~cqlmzyvFillingGuard() { m_flag = m_previous; }
    cqlmzyvFillingGuard(const cqlmzyvFillingGuard&) = delete;
    cqlmzyvFillingGuard& operator=(const cqlmzyvFillingGuard&) = delete;

private:
    bool& m_flag;
    bool m_previous;
};
