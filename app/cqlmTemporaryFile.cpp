/*
 * Makes the file with mkstemp, which fills in the six X's and creates the file under a name no
 * other file holds, then closes the handle so only the path is kept until the destructor unlinks
 * it.
 */
#include "cqlmTemporaryFile.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

cqlmTemporaryFile::cqlmTemporaryFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = folder != nullptr && *folder != 0 ? folder : "/tmp";
    if (pattern.back() != '/')
        pattern += '/';
    pattern += "morvane-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return;
    close(fd);
    m_path.SetFromUtf8(pattern.c_str());
}

cqlmTemporaryFile::~cqlmTemporaryFile() {
    if (!m_path.IsEmpty())
        unlink(m_path.ToUtf8().c_str());
}
