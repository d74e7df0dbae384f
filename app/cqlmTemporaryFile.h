#pragma once

#include "cqlmString.h"

// A new, empty file of a unique name in the system's temporary folder
// ($TMPDIR, else /tmp), removed when the object goes.
class cqlmTemporaryFile {
public:
    cqlmTemporaryFile();
    cqlmTemporaryFile(const cqlmTemporaryFile&) = delete;
    cqlmTemporaryFile& operator=(const cqlmTemporaryFile&) = delete;
    virtual ~cqlmTemporaryFile();

    // False when no file could be made; Path() is then empty.
    bool IsValid() const { return !m_path.IsEmpty(); }
    const cqlmString& Path() const { return m_path; }

private:
    cqlmString m_path;
};
